// The tool's commands. Each takes its own arguments (after the command name)
// and the add-on's path, and returns the exit status: 0, or 1 after printing
// one line on stderr.
#ifndef PDFFOLDER_CLI_COMMANDS_H_
#define PDFFOLDER_CLI_COMMANDS_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace pdffolder {
namespace cli {

struct Options {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // "--pages 1-3" or "--pages=1-3"
  std::set<std::string> flags;                // "--long"
};

// Splits args into positional arguments and the known options; "--" ends the
// options. On failure stores a reason in *error.
bool ParseOptions(const std::vector<std::string>& args, const std::set<std::string>& value_names,
                  const std::set<std::string>& flag_names, Options* options, std::string* error);

// "2024-05-01 12:00:00" in local time, for the time values of the local host.
std::string FormatTime(int64_t seconds);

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
