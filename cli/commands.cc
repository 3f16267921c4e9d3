// SPDX-License-Identifier: GPL-2.0-or-later
// What the tool's commands share: the add-on they load, the file they
// start with, their --jobs and their formats of times and sizes.

#include "cli/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "cli/render/pool.h"

namespace pdffolder {
namespace cli {

int ParseFileCommand(const char* command, const char* usage, const std::vector<std::string>& args,
                     std::vector<OptionSpec> specs, size_t min, size_t max, std::string* addon_path,
                     Arguments* arguments, cache::CacheSettings* cache_settings) {
  // specs is the function's own copy, so adding the cache options leaves the caller's list as it
  // was.
  specs.insert(specs.end(), kCacheOptions.begin(), kCacheOptions.end());
  const int parsed = ParseCommand(command, usage, args, specs, min, max, addon_path, arguments);
  // From 0 up the result is already the exit status; only a negative one means that the command
  // goes on. A bad cache setting gives 1, its line already on stderr.
  if (parsed >= 0) return parsed;
  return ToolCache::SettingsOf(command, *arguments, cache_settings) ? -1 : 1;
}

bool JobsOf(const char* command, const Arguments& arguments, int* jobs) {
  const auto given = arguments.values.find("jobs");
  if (given == arguments.values.end()) {
    *jobs = render::DefaultJobs();
    return true;
  }
  const std::string& text = given->second;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The end pointer rejects trailing text such as "4x", and an empty text is caught by itself. A
  // number too large for long comes back as LONG_MAX, so the upper bound rejects it too.
  if (text.empty() || *end != '\0' || value < 1 || value > render::kMaxJobs) {
    PrintError(std::string(command) + ": --jobs wants a number from 1 to " +
               std::to_string(render::kMaxJobs) + ", not \"" + text + "\"");
    return false;
  }
  *jobs = static_cast<int>(value);
  return true;
}

std::string DefaultAddonPath() {
  char exe[4096];
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  // readlink writes no terminating zero, so the string below is built from the length. Without a
  // path of the tool, the bare file name is all there is to give.
  if (length <= 0) return "libpdffolder.so";
  std::string dir(exe, static_cast<size_t>(length));
  const size_t slash = dir.rfind('/');
  // "/usr/bin/pdffolder" gives "/usr/bin". A tool in the root folder gives an empty dir, and
  // "/libpdffolder.so" still comes out right.
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
  const std::string beside = dir + "/libpdffolder.so";
#ifdef PDFFOLDER_INSTALLED_ADDON_DIR
  // An installed tool finds the add-on where it was installed, relative to
  // the tool's own directory so that the whole tree may move.
  struct stat st;
  // The add-on beside the tool wins over the installed one. If neither exists, the path beside the
  // tool is returned all the same.
  if (stat(beside.c_str(), &st) != 0) {
    const std::string installed = dir + "/" PDFFOLDER_INSTALLED_ADDON_DIR "/libpdffolder.so";
    if (stat(installed.c_str(), &st) == 0) return installed;
  }
#endif
  return beside;
}

std::unique_ptr<Session> StartCommand(const std::string& typed, const std::string& addon_path,
                                      Input* input) {
  // The input comes first, so that a file that cannot be resolved ends the command before the
  // add-on is loaded.
  if (!ResolveInput(typed, input)) return nullptr;
  std::unique_ptr<Session> session = Session::Start(addon_path);
  if (session) session->Serve(*input, typed);
  return session;
}

std::string FormatTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm parts;
  char text[32];
  // A year that struct tm cannot hold, or a text longer than the buffer, falls back to the plain
  // number of seconds.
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
  // sizeof counts the terminating zero, hence the - 1: unit stops at E, the last letter.
  while (value >= 1024 && unit + 1 < sizeof(kUnits) - 1) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  // Rounding up can carry into the next form, so the form is chosen after rounding. 1025 bytes
  // give 11 tenths, "1.1K"; 10138 bytes are 9.9004K, which makes 100 tenths and so "10K"; 1048064
  // bytes are 1023.5K, which rounds to 1024 and is shown as "1.0M".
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

}  // namespace cli
}  // namespace pdffolder
