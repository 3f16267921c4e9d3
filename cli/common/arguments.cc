// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/common/arguments.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <sstream>

#include "cli/common/output.h"

namespace pdffolder {
namespace cli {

namespace {

std::atomic<bool> verbose{false};
std::vector<std::string> command_line;

// Whether the one edit that turns a into b is at most one letter added, left
// out, changed, or two neighbours swapped.
bool OneSlipApart(const std::string& a, const std::string& b) {
  if (a == b) return false;
  const size_t n = a.size(), m = b.size();
  if (n == m) {
    std::vector<size_t> diff;
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) diff.push_back(i);
    }
    return diff.size() == 1 || (diff.size() == 2 && diff[1] == diff[0] + 1 &&
                                a[diff[0]] == b[diff[1]] && a[diff[1]] == b[diff[0]]);
  }
  const std::string& longer = n > m ? a : b;
  const std::string& shorter = n > m ? b : a;
  if (longer.size() != shorter.size() + 1) return false;
  size_t i = 0;
  while (i < shorter.size() && shorter[i] == longer[i]) ++i;
  return shorter.compare(i, std::string::npos, longer, i + 1, std::string::npos) == 0;
}

// getopt_long's codes for the long options: kFirstCode + the option's index.
constexpr int kFirstCode = 256;

std::string Hint(const char* command) {
  return std::string(" (see pdffolder ") + command + " --help)";
}

// What getopt_long is given for a command's options and the tool's global
// ones: the specs in order, each long option coded by its place.
struct GetoptTables {
  explicit GetoptTables(const std::vector<OptionSpec>& command_specs) : specs(command_specs) {
    specs.push_back({"addon", true, 0});
    specs.push_back({"verbose", false, 0});
    // -h is help unless the command gives it a meaning of its own, as ls does
    // (-h for sizes, as in ls(1)); --help is help everywhere.
    const bool own_h = std::any_of(command_specs.begin(), command_specs.end(),
                                   [](const OptionSpec& spec) { return spec.short_name == 'h'; });
    specs.push_back({"help", false, own_h ? '\0' : 'h'});
    for (size_t i = 0; i < specs.size(); ++i) {
      const int code = kFirstCode + static_cast<int>(i);
      longs.push_back(
          {specs[i].name, specs[i].takes_value ? required_argument : no_argument, nullptr, code});
      if (specs[i].short_name != 0) {
        shorts += specs[i].short_name;
        if (specs[i].takes_value) shorts += ':';
      }
    }
    longs.push_back({nullptr, 0, nullptr, 0});
  }

  // The spec of what getopt_long returned for an option it took.
  const OptionSpec& SpecOf(int code) const {
    int index = code - kFirstCode;
    if (index < 0) {
      for (size_t i = 0; i < specs.size(); ++i) {
        if (specs[i].short_name == code) index = static_cast<int>(i);
      }
    }
    return specs[static_cast<size_t>(index)];
  }

  std::vector<OptionSpec> specs;
  std::string shorts = ":";  // the leading ':' tells a missing value apart from an unknown option
  std::vector<struct option> longs;
};

// Says why command refused an option (code as getopt_long returned it, argv
// as it scanned it): with the way to name a file whose name begins with "-"
// read as options ("ls -odd.pdf"), else with the hint to the command's help.
void PrintRefusal(const char* command, int code, int argc, char* const* argv,
                  const struct option* longs) {
  std::string file;
  for (int i : {optind - 1, optind}) {
    if (i < 1 || i >= argc) continue;
    const std::string word = argv[i];
    struct stat st;
    if (word.size() > 1 && word[0] == '-' && word[1] != '-' &&
        (stat(word.c_str(), &st) == 0 ||
         (word.size() > 4 && strcasecmp(word.c_str() + word.size() - 4, ".pdf") == 0))) {
      file = word;
    }
  }
  PrintError(std::string(command) + ": " + OptionRefusal(code, argv[optind - 1], longs) +
             (file.empty() ? Hint(command)
                           : "; a file whose name begins with \"-\" comes after \"--\": "
                             "pdffolder " +
                                 std::string(command) + " -- " + file + " (or ./" + file + ")"));
}

}  // namespace

std::string ShellQuoted(const std::string& word) {
  if (!word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                              "0123456789_./+,:=@%-") == std::string::npos) {
    return word;
  }
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void SetCommandLine(const std::vector<std::string>& words) { command_line = words; }

std::string CommandReadingStdin(const std::string& file) {
  const std::string program =
      command_line.empty() ? std::string("pdffolder") : ShellQuoted(command_line[0]);
  const std::string fallback = program + " extract - pages/";
  if (command_line.empty()) return "pdffolder ls -";
  // The command word: the first operand after the tool's own options.
  size_t command = 1;
  while (command < command_line.size() && command_line[command][0] == '-') {
    if (command_line[command] == "--addon") ++command;
    ++command;
  }
  if (command >= command_line.size()) return fallback;
  const std::string& name = command_line[command];
  if (name != "ls" && name != "stat" && name != "cat" && name != "extract") return fallback;
  std::string text = program;
  bool replaced = false;
  for (size_t i = 1; i < command_line.size(); ++i) {
    const bool value_of_addon = command_line[i - 1] == "--addon";
    if (!replaced && i > command && !value_of_addon && command_line[i] == file) {
      text += " -";
      replaced = true;
    } else {
      text += " " + ShellQuoted(command_line[i]);
    }
  }
  return replaced ? text : fallback;
}

std::string NearestCommand(const std::string& word, const std::vector<std::string>& commands) {
  for (const std::string& command : commands) {
    if (OneSlipApart(word, command)) return command;
  }
  return "";
}

void SetVerbose(bool value) { verbose = value; }
bool Verbose() { return verbose; }

bool ParseArguments(const char* command, const std::vector<std::string>& args,
                    const std::vector<OptionSpec>& command_specs, std::string* addon_path,
                    Arguments* out) {
  const GetoptTables tables(command_specs);
  std::vector<std::string> words = args;
  std::string program = std::string("pdffolder ") + command;
  std::vector<char*> argv{&program[0]};
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;

  optind = 0;  // a full restart of getopt's scan, as for a new program
  opterr = 0;  // its messages would not have the tool's shape
  int code;
  while ((code = getopt_long(argc, argv.data(), tables.shorts.c_str(), tables.longs.data(),
                             nullptr)) != -1) {
    if (code == '?' || code == ':') {
      PrintRefusal(command, code, argc, argv.data(), tables.longs.data());
      return false;
    }
    const OptionSpec& spec = tables.SpecOf(code);
    const std::string name = spec.name;
    if (name == "addon") {
      *addon_path = optarg;
    } else if (name == "verbose") {
      SetVerbose(true);
    } else if (name == "help") {
      out->help = true;
    } else if (spec.takes_value) {
      out->values[name] = optarg;
    } else {
      out->flags.insert(name);
    }
  }
  for (int i = optind; i < argc; ++i) out->operands.push_back(argv[static_cast<size_t>(i)]);
  return true;
}

std::string OptionRefusal(int code, const std::string& word, const struct option* longs) {
  if (optopt == 0) return "unknown option " + word;  // no long option of that name
  // optopt is the code of the option refused. word names it when it is a
  // long one ("--jobs" without its value, "--long=yes"); a short one may sit
  // inside a word of several ("-lx"), which getopt has not stepped past yet.
  if (word.rfind("--", 0) == 0) {
    const std::string typed = word.substr(0, word.find('='));
    const std::string name = typed.substr(2);  // or an abbreviation of it
    for (; longs->name != nullptr; ++longs) {
      if (longs->val == optopt && std::string(longs->name).compare(0, name.size(), name) == 0) {
        return typed + (code == ':' ? " needs a value" : " takes no value");
      }
    }
  }
  const std::string shown = std::string("-") + static_cast<char>(optopt);
  return code == ':' ? shown + " needs a value" : "unknown option " + shown;
}

int ParseCommand(const char* command, const char* usage, const std::vector<std::string>& args,
                 const std::vector<OptionSpec>& specs, size_t min, size_t max,
                 std::string* addon_path, Arguments* arguments) {
  if (!ParseArguments(command, args, specs, addon_path, arguments)) return 1;
  if (arguments->help) {
    PrintOut("%s", usage);
    return FinishOutput() ? 0 : 1;
  }
  const size_t count = arguments->operands.size();
  if (count < min) {
    // Named as the usage names it: "usage: pdffolder cat FILE.pdf ENTRY".
    std::vector<std::string> operands;
    std::istringstream words(std::string(usage).substr(0, std::string(usage).find('\n')));
    // Words in brackets are optional: an option's value ("[--jobs N]") is
    // none of the operands.
    int depth = 0;
    for (std::string word; words >> word;) {
      if (word[0] == '[') ++depth;
      if (depth == 0 && std::isupper(static_cast<unsigned char>(word[0]))) {
        operands.push_back(word);
      }
      if (word.back() == ']') --depth;
    }
    const std::string missing = count < operands.size() ? operands[count] : "arguments";
    PrintError(std::string(command) + ": missing " + missing +
               (missing == "ENTRY" ? ", a page entry such as 0001.jpg" : std::string()) +
               Hint(command));
    return 1;
  }
  if (count > max) {
    PrintError(std::string(command) + ": too many arguments (" + arguments->operands[max] +
               " is one too many; see pdffolder " + command + " --help)");
    return 1;
  }
  return -1;
}

}  // namespace cli
}  // namespace pdffolder
