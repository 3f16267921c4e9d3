// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/common/arguments.h"

#include <algorithm>
#include <atomic>

#include "cli/common/output.h"

namespace pdffolder {
namespace cli {

namespace {

std::atomic<bool> verbose{false};

// getopt_long's codes for the long options: kFirstCode + the option's index.
constexpr int kFirstCode = 256;

std::string Hint(const char* command) {
  return std::string(" (see pdffolder ") + command + " --help)";
}

}  // namespace

void SetVerbose(bool value) { verbose = value; }
bool Verbose() { return verbose; }

bool ParseArguments(const char* command, const std::vector<std::string>& args,
                    const std::vector<OptionSpec>& command_specs, std::string* addon_path,
                    Arguments* out) {
  std::vector<OptionSpec> specs = command_specs;
  specs.push_back({"addon", true, 0});
  specs.push_back({"verbose", false, 0});
  // -h is help unless the command gives it a meaning of its own, as ls does
  // (-h for sizes, as in ls(1)); --help is help everywhere.
  const bool own_h = std::any_of(command_specs.begin(), command_specs.end(),
                                 [](const OptionSpec& spec) { return spec.short_name == 'h'; });
  specs.push_back({"help", false, own_h ? '\0' : 'h'});
  // The leading ':' tells a missing value apart from an unknown option.
  std::string shorts = ":";
  std::vector<struct option> longs;
  for (size_t i = 0; i < specs.size(); ++i) {
    const int code = kFirstCode + static_cast<int>(i);
    longs.push_back({specs[i].name, specs[i].takes_value ? required_argument : no_argument,
                     nullptr, code});
    if (specs[i].short_name != 0) {
      shorts += specs[i].short_name;
      if (specs[i].takes_value) shorts += ':';
    }
  }
  longs.push_back({nullptr, 0, nullptr, 0});

  std::vector<std::string> words = args;
  std::string program = std::string("pdffolder ") + command;
  std::vector<char*> argv{&program[0]};
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;

  optind = 0;  // a full restart of getopt's scan, as for a new program
  opterr = 0;  // its messages would not have the tool's shape
  int code;
  while ((code = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), nullptr)) != -1) {
    if (code == '?' || code == ':') {
      PrintError(std::string(command) + ": " + OptionRefusal(code, argv[optind - 1], longs.data()) +
                 Hint(command));
      return false;
    }
    int index = code - kFirstCode;
    if (index < 0) {
      for (size_t i = 0; i < specs.size(); ++i) {
        if (specs[i].short_name == code) index = static_cast<int>(i);
      }
    }
    const OptionSpec& spec = specs[static_cast<size_t>(index)];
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
  if (count < min || count > max) {
    PrintError(std::string(command) + ": " + (count < min ? "missing" : "too many") +
               " arguments (see pdffolder " + command + " --help)");
    return 1;
  }
  return -1;
}

}  // namespace cli
}  // namespace pdffolder
