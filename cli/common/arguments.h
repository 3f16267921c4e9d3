// SPDX-License-Identifier: GPL-2.0-or-later
// The command line of one command, parsed the GNU way with getopt_long:
// options and operands in any order, "--opt=VALUE" or "--opt VALUE", "--"
// ends the options, "-" is an operand. Every command also takes the tool's
// global options (--addon, --verbose) and -h/--help.
#ifndef PDFFOLDER_CLI_COMMON_ARGUMENTS_H_
#define PDFFOLDER_CLI_COMMON_ARGUMENTS_H_

#include <getopt.h>

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace pdffolder {
namespace cli {

struct OptionSpec {
  const char* name;  // long name without "--"
  bool takes_value;
  char short_name;  // 0 for none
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
                    const std::vector<OptionSpec>& specs, std::string* addon_path, Arguments* out);

// Why getopt_long refused an option, in the words the user typed: code is
// what it returned (':' a missing value, '?' otherwise), word the argument
// before optind, longs the long options it was given. Reads optopt.
std::string OptionRefusal(int code, const std::string& word, const struct option* longs);

// word as the shell reads it back: quoted where it would split or expand.
std::string ShellQuoted(const std::string& word);

// The command line as typed, program first, for the hints that show a
// command to run instead: set once, before any thread.
void SetCommandLine(const std::vector<std::string>& words);
// That command line, as shell words, reading the PDF file typed as file from
// standard input instead ("build/pdffolder extract - out/"); for a command
// that reads no PDF from standard input (mount, open), or none set, its
// program's extract of standard input into pages/.
std::string CommandReadingStdin(const std::string& file);

// The name of a command of commands that word is a slip of the keys for
// (one letter added, left out, changed or two swapped), or empty.
std::string NearestCommand(const std::string& word, const std::vector<std::string>& commands);

// poppler's own diagnostics are shown only when this is set.
void SetVerbose(bool verbose);
bool Verbose();

// The start of every command but mount: parses args against specs, prints
// usage on --help and checks for min to max operands. Returns -1 to go on,
// else the exit status: 0 after the help, 1 after one line on stderr.
int ParseCommand(const char* command, const char* usage, const std::vector<std::string>& args,
                 const std::vector<OptionSpec>& specs, size_t min, size_t max,
                 std::string* addon_path, Arguments* arguments);

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_COMMON_ARGUMENTS_H_
