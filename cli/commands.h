// SPDX-License-Identifier: GPL-2.0-or-later
// The tool's commands. Each takes its own arguments (after the command name)
// and the add-on's path, and returns the exit status: 0, or 1 after printing
// one line on stderr for each failure.
#ifndef PDFFOLDER_CLI_COMMANDS_H_
#define PDFFOLDER_CLI_COMMANDS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <getopt.h>

#include "cli/session.h"

namespace pdffolder {
namespace cli {

// The command line of one command, parsed the GNU way with getopt_long:
// options and operands in any order, "--opt=VALUE" or "--opt VALUE", "--"
// ends the options, "-" is an operand. Every command also takes the
// tool's global options (--addon, --verbose) and -h/--help.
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

// Why getopt_long refused an option, in the words the user typed: code is
// what it returned (':' a missing value, '?' otherwise), word the argument
// before optind, longs the long options it was given. Reads optopt.
std::string OptionRefusal(int code, const std::string& word, const struct option* longs);

// poppler's own diagnostics are shown only when this is set.
void SetVerbose(bool verbose);
bool Verbose();

// The start of every command but mount: parses args against specs, prints
// usage on --help and checks for min to max operands. Returns -1 to go on,
// else the exit status: 0 after the help, 1 after one line on stderr.
int ParseCommand(const char* command, const char* usage, const std::vector<std::string>& args,
                 const std::vector<OptionSpec>& specs, size_t min, size_t max,
                 std::string* addon_path, Arguments* arguments);

// Resolves the PDF file the user typed and starts a session that serves it
// under that name. Null after one line on stderr.
std::unique_ptr<Session> StartCommand(const std::string& typed, const std::string& addon_path,
                                      Input* input);

// "2024-05-01 12:00:00" in local time, for the time values of the local host.
std::string FormatTime(int64_t seconds);

// size in bytes as ls -h shows it: "1023", "1.0K", "9.9K", "10K", "1.5M",
// powers of 1024 rounded up, one decimal below 10.
std::string HumanReadableSize(int64_t size);

int RunLs(const std::vector<std::string>& args, const std::string& addon_path);
int RunStat(const std::vector<std::string>& args, const std::string& addon_path);
int RunCat(const std::vector<std::string>& args, const std::string& addon_path);
int RunExtract(const std::vector<std::string>& args, const std::string& addon_path);

extern const char kLsUsage[];
extern const char kStatUsage[];
extern const char kCatUsage[];
extern const char kExtractUsage[];

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_COMMANDS_H_
