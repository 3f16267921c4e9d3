// ls, stat and cat: the folder as the host sees it, one request at a time.

#include "cli/commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "cli/session.h"

namespace pdffolder {
namespace cli {

const char kLsUsage[] =
    "usage: pdffolder ls FILE.pdf [--long]\n"
    "\n"
    "Lists the page entries of FILE.pdf seen as a folder: name, size and time.\n"
    "The size shows \"?\" until a page has been rendered; --long asks for the\n"
    "status of every page, which renders each of them.\n";

const char kStatUsage[] =
    "usage: pdffolder stat FILE.pdf [ENTRY]\n"
    "\n"
    "Shows the status of the folder FILE.pdf (with its number of pages), or of\n"
    "one page entry such as 0001.jpg (rendering it to learn its size).\n";

const char kCatUsage[] =
    "usage: pdffolder cat FILE.pdf ENTRY > page.jpg\n"
    "\n"
    "Writes the JPEG file of one page entry, such as 0001.jpg, to standard\n"
    "output. Refuses to write it to a terminal.\n";

bool ParseOptions(const std::vector<std::string>& args, const std::set<std::string>& value_names,
                  const std::set<std::string>& flag_names, Options* options, std::string* error) {
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      options->positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (flag_names.count(name) != 0 && equals == std::string::npos) {
      options->flags.insert(name);
    } else if (value_names.count(name) != 0) {
      if (equals != std::string::npos) {
        options->values[name] = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        options->values[name] = args[++i];
      } else {
        *error = name + " needs a value";
        return false;
      }
    } else {
      *error = "unknown option " + arg;
      return false;
    }
  }
  return true;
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

namespace {

// Checks the argument count; prints a usage hint otherwise.
bool Expect(const Options& options, size_t min, size_t max, const char* command) {
  if (options.positional.size() >= min && options.positional.size() <= max) return true;
  PrintError(std::string(command) + ": wrong number of arguments (see pdffolder " + command +
             " --help)");
  return false;
}

std::unique_ptr<Session> Begin(const std::vector<std::string>& args,
                               const std::set<std::string>& flags, const char* command,
                               size_t min, size_t max, const std::string& addon_path,
                               Options* options) {
  std::string error;
  if (!ParseOptions(args, {}, flags, options, &error)) {
    PrintError(std::string(command) + ": " + error + " (see pdffolder " + command + " --help)");
    return nullptr;
  }
  if (!Expect(*options, min, max, command) || !CheckInputFile(options->positional[0])) {
    return nullptr;
  }
  return Session::Start(addon_path);
}

}  // namespace

int RunLs(const std::vector<std::string>& args, const std::string& addon_path) {
  Options options;
  std::unique_ptr<Session> session = Begin(args, {"--long"}, "ls", 1, 1, addon_path, &options);
  if (!session) return 1;
  const std::string& pdf = options.positional[0];
  const int mark = session->Mark();
  const auto entries = session->vfs().GetDirectory(host::MakeLocation(pdf));
  if (!entries) return session->Fail(mark, pdf + ": cannot be shown as a folder of pages");
  const bool long_format = options.flags.count("--long") != 0;
  int status = 0;
  for (const host::Entry& entry : *entries) {
    std::string size = entry.size < 0 ? "?" : std::to_string(entry.size);
    int64_t time = entry.time;
    if (long_format) {
      STAT_STRUCTURE st{};
      const int page_mark = session->Mark();
      if (session->vfs().Stat(host::MakeLocation(pdf, entry.name), &st) == 0) {
        size = std::to_string(st.size);
        time = st.modificationTime;
      } else {
        status = session->Fail(page_mark, pdf + ": " + entry.name + " has no status");
      }
    }
    std::printf("%-9s %10s  %s\n", entry.name.c_str(), size.c_str(), FormatTime(time).c_str());
  }
  return status;
}

int RunStat(const std::vector<std::string>& args, const std::string& addon_path) {
  Options options;
  std::unique_ptr<Session> session = Begin(args, {}, "stat", 1, 2, addon_path, &options);
  if (!session) return 1;
  const std::string& pdf = options.positional[0];
  const std::string entry = options.positional.size() > 1 ? options.positional[1] : "";
  const host::Location location = host::MakeLocation(pdf, entry);
  const int mark = session->Mark();
  STAT_STRUCTURE st{};
  if (session->vfs().Stat(location, &st) != 0) {
    return session->Fail(mark, pdf + ": " + (entry.empty() ? "no status" : "no entry " + entry));
  }
  std::printf("location: %s\n", location.url.c_str());
  if (entry.empty()) {
    // A folder status needs no loadable PDF; the user wants to know if it is one.
    const auto entries = session->vfs().GetDirectory(location);
    if (!entries) return session->Fail(mark, pdf + ": cannot be shown as a folder of pages");
    std::printf("type: folder\npages: %zu\n", entries->size());
  } else {
    std::printf("type: file\nsize: %llu\n", static_cast<unsigned long long>(st.size));
  }
  std::printf("modified: %s\n", FormatTime(st.modificationTime).c_str());
  return 0;
}

int RunCat(const std::vector<std::string>& args, const std::string& addon_path) {
  if (isatty(STDOUT_FILENO)) {
    PrintError("cat: will not write JPEG data to a terminal; redirect it to a file or a pipe");
    return 1;
  }
  Options options;
  std::unique_ptr<Session> session = Begin(args, {}, "cat", 2, 2, addon_path, &options);
  if (!session) return 1;
  const std::string& pdf = options.positional[0];
  const std::string& entry = options.positional[1];
  const int mark = session->Mark();
  void* handle = session->vfs().Open(host::MakeLocation(pdf, entry));
  if (handle == nullptr) return session->Fail(mark, pdf + ": no entry " + entry);
  std::vector<uint8_t> buffer(1 << 20);
  bool write_failed = false;
  int64_t count;
  while ((count = session->vfs().Read(handle, buffer.data(), buffer.size())) > 0) {
    if (std::fwrite(buffer.data(), 1, static_cast<size_t>(count), stdout) !=
        static_cast<size_t>(count)) {
      write_failed = true;
      break;
    }
  }
  session->vfs().Close(handle);
  if (count < 0) return session->Fail(mark, pdf + ": reading " + entry + " failed");
  if (write_failed || std::fflush(stdout) != 0) {
    PrintError(std::string("cat: cannot write to standard output: ") + std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace cli
}  // namespace pdffolder
