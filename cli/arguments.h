// The command line of one command, parsed the GNU way with getopt_long:
// options and operands in any order, "--opt=VALUE" or "--opt VALUE", "--"
// ends the options, "-" is an operand. Every command also takes the
// tool's global options (--addon, --verbose) and -h/--help.
#ifndef PDFFOLDER_CLI_ARGUMENTS_H_
#define PDFFOLDER_CLI_ARGUMENTS_H_

#include <map>
#include <set>
#include <string>
#include <vector>

namespace pdffolder {
namespace cli {

struct OptionSpec {
  const char* name;    // long name without "--"
  bool takes_value;
  char short_name;     // 0 for none
};

struct Arguments {
  std::vector<std::string> operands;
  std::map<std::string, std::string> values;  // by long name
  std::set<std::string> flags;                // by long name
  bool help = false;
};

// Parses args (the words after the command) for command. Global options
// found there set the add-on path and the verbosity. On a bad option prints
// one line with a hint and returns false.
bool ParseArguments(const char* command, const std::vector<std::string>& args,
                    const std::vector<OptionSpec>& specs, std::string* addon_path,
                    Arguments* out);

// poppler's own diagnostics are shown only when this is set.
void SetVerbose(bool verbose);
bool Verbose();

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_ARGUMENTS_H_
