// SPDX-License-Identifier: GPL-2.0-or-later
// The commands' command lines, and ls, stat and cat: the folder as the host
// sees it, one request at a time.

#include "cli/commands.h"

#include "cli/cache/tool_cache.h"

#include <getopt.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace pdffolder {
namespace cli {

const char kLsUsage[] =
    "usage: pdffolder ls [-l|--long] [-h|--human-readable] FILE.pdf\n"
    "\n"
    "Lists the page entries of FILE.pdf seen as a folder: name, size and time.\n"
    "The size shows \"?\" until a page has been rendered; --long asks for the\n"
    "status of every page, which renders each of them that the page cache does\n"
    "not hold. FILE.pdf \"-\" is read from standard input.\n"
    "\n"
    "  -l, --long              the true size of every page (renders each)\n"
    "  -h, --human-readable    sizes as 1.5M, 704K, as ls -h shows them\n"
    "  --help                  this text\n" PDFFOLDER_CACHE_OPTIONS_USAGE;

const char kStatUsage[] =
    "usage: pdffolder stat FILE.pdf [ENTRY]\n"
    "\n"
    "Shows the status of the folder FILE.pdf (with its number of pages), or of\n"
    "one page entry such as 0001.jpg (rendering it to learn its size, unless the\n"
    "page cache holds it). FILE.pdf \"-\" is read from standard input.\n"
    "\n" PDFFOLDER_CACHE_OPTIONS_USAGE;

const char kCatUsage[] =
    "usage: pdffolder cat FILE.pdf ENTRY > page.jpg\n"
    "\n"
    "Writes the JPEG file of one page entry, such as 0001.jpg, to standard\n"
    "output. Refuses to write it to a terminal. FILE.pdf \"-\" is read from\n"
    "standard input.\n"
    "\n" PDFFOLDER_CACHE_OPTIONS_USAGE;

namespace {

std::atomic<bool> verbose{false};

// getopt_long's codes for the long options: kFirstCode + the option's index.
constexpr int kFirstCode = 256;

std::string Hint(const char* command) {
  return std::string(" (see pdffolder ") + command + " --help)";
}

// The page number that name spells ("3", "3.jpg", "003.JPG", "0003.jpg"),
// or 0 when it spells none.
uint64_t PageNumberIn(std::string name) {
  if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".jpg") == 0) {
    name.resize(name.size() - 4);
  }
  if (name.empty() || name.size() > 12 ||
      name.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  return std::stoull(name);
}

// "FILE: no entry ENTRY", and the page entry the user may have meant when
// ENTRY names a page by its number in another spelling.
std::string NoEntry(Session& session, const std::string& pdf, const std::string& entry) {
  std::string text = pdf + ": no entry " + entry;
  const uint64_t number = PageNumberIn(entry);
  if (number == 0) return text;
  // Listing renders nothing, and the document is loaded already.
  const auto entries = session.vfs().GetDirectory(host::MakeLocation(pdf));
  if (!entries) return text;
  for (const host::Entry& listed : *entries) {
    if (listed.name != entry && PageNumberIn(listed.name) == number) {
      return text + "; did you mean " + listed.name + "?";
    }
  }
  return text;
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

std::unique_ptr<Session> StartCommand(const std::string& typed, const std::string& addon_path,
                                      Input* input) {
  if (!ResolveInput(typed, input)) return nullptr;
  std::unique_ptr<Session> session = Session::Start(addon_path);
  if (session) session->Serve(*input, typed);
  return session;
}

std::string FormatTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm parts;
  char text[32];
  if (localtime_r(&t, &parts) == nullptr ||
      std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts) == 0) {
    return std::to_string(seconds);
  }
  return text;
}

std::string HumanReadableSize(int64_t size) {
  if (size < 1024) return std::to_string(size);
  static const char kUnits[] = "KMGTPE";
  double value = static_cast<double>(size) / 1024;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < sizeof(kUnits) - 1) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  const double tenths = std::ceil(value * 10);
  if (tenths < 100) {
    std::snprintf(text, sizeof(text), "%.1f%c", tenths / 10, kUnits[unit]);
  } else if (std::ceil(value) < 1024 || unit + 1 == sizeof(kUnits) - 1) {
    std::snprintf(text, sizeof(text), "%.0f%c", std::ceil(value), kUnits[unit]);
  } else {
    std::snprintf(text, sizeof(text), "1.0%c", kUnits[unit + 1]);
  }
  return text;
}

int RunLs(const std::vector<std::string>& args, const std::string& default_addon) {
  std::string addon_path = default_addon;
  Arguments arguments;
  std::vector<OptionSpec> specs = {{"long", false, 'l'}, {"human-readable", false, 'h'}};
  specs.insert(specs.end(), kCacheOptions.begin(), kCacheOptions.end());
  const int parsed = ParseCommand("ls", kLsUsage, args, specs, 1, 1, &addon_path, &arguments);
  if (parsed >= 0) return parsed;
  cache::CacheSettings cache_settings;
  if (!ToolCache::SettingsOf("ls", arguments, &cache_settings)) return 1;
  const std::string& pdf = arguments.operands[0];
  Input input;
  std::unique_ptr<Session> session = StartCommand(pdf, addon_path, &input);
  if (!session) return 1;
  const int mark = session->Mark();
  const auto entries = session->vfs().GetDirectory(host::MakeLocation(pdf));
  if (!entries) return session->Fail(mark, pdf + ": cannot be shown as a folder of pages");
  const bool long_format = arguments.flags.count("long") != 0;
  const bool human = arguments.flags.count("human-readable") != 0;
  // A page the cache holds is not rendered to learn its size.
  const std::unique_ptr<ToolCache> cache =
      long_format ? ToolCache::Start(cache_settings, pdf, input, addon_path) : nullptr;
  int status = 0;
  for (const host::Entry& entry : *entries) {
    int64_t size = entry.size;
    int64_t time = entry.time;
    const int64_t kept = cache ? cache->Size(entry.name) : -1;
    if (kept >= 0) {
      size = kept;
    } else if (long_format) {
      STAT_STRUCTURE st{};
      const int page_mark = session->Mark();
      if (session->vfs().Stat(host::MakeLocation(pdf, entry.name), &st) == 0) {
        size = static_cast<int64_t>(st.size);
        time = st.modificationTime;
      } else {
        status = session->Fail(page_mark, pdf + ": " + entry.name + " has no status");
      }
    }
    const std::string shown = size < 0  ? "?"
                              : human ? HumanReadableSize(size)
                                      : std::to_string(size);
    // Nobody reads the rest: rendering it for --long would be wasted.
    if (!PrintOut("%-9s %10s  %s\n", entry.name.c_str(), shown.c_str(), FormatTime(time).c_str())) {
      break;
    }
  }
  return FinishOutput() ? status : 1;
}

int RunStat(const std::vector<std::string>& args, const std::string& default_addon) {
  std::string addon_path = default_addon;
  Arguments arguments;
  const int parsed =
      ParseCommand("stat", kStatUsage, args, kCacheOptions, 1, 2, &addon_path, &arguments);
  if (parsed >= 0) return parsed;
  cache::CacheSettings cache_settings;
  if (!ToolCache::SettingsOf("stat", arguments, &cache_settings)) return 1;
  const std::string& pdf = arguments.operands[0];
  const std::string entry = arguments.operands.size() > 1 ? arguments.operands[1] : "";
  Input input;
  std::unique_ptr<Session> session = StartCommand(pdf, addon_path, &input);
  if (!session) return 1;
  const host::Location location = host::MakeLocation(pdf, entry);
  const int mark = session->Mark();
  STAT_STRUCTURE st{};
  // A page the cache holds is not rendered to learn its size: the folder's
  // status gives the time.
  const std::unique_ptr<ToolCache> cache =
      entry.empty() ? nullptr : ToolCache::Start(cache_settings, pdf, input, addon_path);
  const int64_t kept = cache ? cache->Size(entry) : -1;
  if (kept >= 0 && session->vfs().Stat(host::MakeLocation(pdf), &st) == 0) {
    st.size = static_cast<uint64_t>(kept);
  } else if (session->vfs().Stat(location, &st) != 0) {
    if (session->Mark() != mark) return 1;  // the add-on has said why
    return session->Fail(mark, entry.empty() ? pdf + ": no status" : NoEntry(*session, pdf, entry));
  }
  // Nothing is printed before the status is complete: a failure leaves
  // standard output empty.
  std::string text = "file: " + pdf + "\n";
  if (entry.empty()) {
    // A folder status needs no loadable PDF; the user wants to know if it is one.
    const auto entries = session->vfs().GetDirectory(location);
    if (!entries) return session->Fail(mark, pdf + ": cannot be shown as a folder of pages");
    text += "type: folder\npages: " + std::to_string(entries->size()) + "\n";
  } else {
    text += "entry: " + entry + "\ntype: file\nsize: " + std::to_string(st.size) + "\n";
  }
  text += "modified: " + FormatTime(st.modificationTime) + "\n";
  PrintOut("%s", text.c_str());
  return FinishOutput() ? 0 : 1;
}

int RunCat(const std::vector<std::string>& args, const std::string& default_addon) {
  std::string addon_path = default_addon;
  Arguments arguments;
  const int parsed =
      ParseCommand("cat", kCatUsage, args, kCacheOptions, 2, 2, &addon_path, &arguments);
  if (parsed >= 0) return parsed;
  cache::CacheSettings cache_settings;
  if (!ToolCache::SettingsOf("cat", arguments, &cache_settings)) return 1;
  if (isatty(STDOUT_FILENO)) {
    PrintError("cat: will not write JPEG data to a terminal; redirect it to a file or a pipe");
    return 1;
  }
  const std::string& pdf = arguments.operands[0];
  const std::string& entry = arguments.operands[1];
  Input input;
  std::unique_ptr<Session> session = StartCommand(pdf, addon_path, &input);
  if (!session) return 1;
  const std::unique_ptr<ToolCache> cache = ToolCache::Start(cache_settings, pdf, input, addon_path);
  std::string kept;
  if (cache && cache->Get(entry, &kept)) {
    if (!WriteAll(STDOUT_FILENO, kept.data(), kept.size())) {
      PrintError(std::string("standard output: ") + std::strerror(errno));
      return 1;
    }
    return 0;
  }
  const int mark = session->Mark();
  void* handle = session->vfs().Open(host::MakeLocation(pdf, entry));
  if (handle == nullptr) {
    if (session->Mark() != mark) return 1;  // the add-on has said why
    return session->Fail(mark, NoEntry(*session, pdf, entry));
  }
  std::vector<uint8_t> buffer(1 << 20);
  int write_error = 0;
  int64_t count;
  while ((count = session->vfs().Read(handle, buffer.data(), buffer.size())) > 0) {
    // Straight to the descriptor: nothing else goes to standard output, and
    // the write's own error is the one to report.
    if (!WriteAll(STDOUT_FILENO, buffer.data(), static_cast<size_t>(count))) {
      write_error = errno;
      break;
    }
    if (cache) kept.append(reinterpret_cast<const char*>(buffer.data()), count);
  }
  session->vfs().Close(handle);
  if (write_error != 0) {
    PrintError(std::string("standard output: ") + std::strerror(write_error));
    return 1;
  }
  if (count < 0) return session->Fail(mark, pdf + ": reading " + entry + " failed");
  if (cache) cache->Put(entry, kept);
  return 0;
}

}  // namespace cli
}  // namespace pdffolder
