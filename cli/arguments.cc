/*
 * Turns the words after a command into values, flags and operands. The command's specs and three
 * global ones form one list, from which getopt_long's tables are built, and each code it returns
 * leads back to a spec by index. getopt_long keeps its scan in globals, so two parses must not
 * overlap.
 */
#include "cli/arguments.h"

#include <getopt.h>

#include <atomic>

#include "cli/session.h"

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
  specs.push_back({"help", false, 'h'});
  // The leading ':' tells a missing value apart from an unknown option.
  std::string shorts = ":";
  std::vector<struct option> longs;
  // With two command options, --addon gets code 258, --verbose 259 and --help 260, all above any
  // short option's letter.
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

  // getopt_long takes writable strings and reorders the pointers, so argv points into these
  // copies; words must not grow afterwards.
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
    const std::string word = argv[optind - 1];
    if (code == '?' || code == ':') {
      // For a bad long option optopt is 0 or a code from 256 up, so the word itself is shown
      // instead of a letter.
      std::string shown = optopt > 0 && optopt < kFirstCode ? std::string("-") + char(optopt) : word;
      std::string why = code == ':' ? shown + " needs a value" : "unknown option " + shown;
      const size_t equals = shown.find('=');
      if (code == '?' && equals != std::string::npos && shown.rfind("--", 0) == 0) {
        // "--verbose=1" also yields '?', though its name is known; comparing the part before '='
        // finds that case.
        for (const OptionSpec& spec : specs) {
          if (shown.compare(0, equals, std::string("--") + spec.name) == 0 && !spec.takes_value) {
            why = shown.substr(0, equals) + " takes no value";
          }
        }
      }
      PrintError(std::string(command) + ": " + why + Hint(command));
      return false;
    }
    int index = code - kFirstCode;
    // -h comes back as 'h', 104, which makes the index -152, so the spec is found by its letter.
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
      // The scan goes on, so a bad option after --help still fails the parse.
      out->help = true;
    } else if (spec.takes_value) {
      // A repeated option keeps its last value.
      out->values[name] = optarg;
    } else {
      out->flags.insert(name);
    }
  }
  for (int i = optind; i < argc; ++i) out->operands.push_back(argv[static_cast<size_t>(i)]);
  return true;
}

}  // namespace cli
}  // namespace pdffolder
