// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/cache/tool_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "cli/common/output.h"
#include "store/cache_limits.h"
#include "vfs/page_name.h"

namespace pdffolder {
namespace cli {

// Ties the command-line tool to the page cache: it turns options into cache settings, opens the
// cache for one input document, and maps page names to page indexes for lookups and stores. Start
// must come first, because it fixes the document's key from the renderer's build and the input,
// and Get, Size and Put all work under that one key. Put also compares the file with the status
// Start recorded, so a file that changed meanwhile adds no pages. RunCache stands apart as the
// command that shows or empties the cache, and shares only the option handling in SettingsOf.
const std::string& CacheOptionsUsage() {
  static const std::string text =
      "  --no-cache      neither use nor fill the page cache (see pdffolder cache)\n"
      "  --cache         keep pages of a PDF read from a pipe or standard input too\n"
      "  --cache-size SIZE  the page cache's bound, e.g. 500M or 2G (default " +
      std::to_string(cache::kDefaultMaxBytes >> 30) +
      "G, and\n"
      "                  at most a tenth of the free space; 0 turns the cache off)\n";
  return text;
}

// SettingsOf walks this list and hands each option given to ApplyCacheOption by name, except
// "cache", which it handles itself.
const std::vector<OptionSpec> kCacheOptions = {
    {"no-cache", false, 0}, {"cache", false, 0}, {"cache-size", true, 0}};

const char kCacheUsage[] =
    "usage: pdffolder cache [--clear] [--cache-size SIZE]\n"
    "\n"
    "Shows the page cache: its folder, the bytes its pages use, its bound, and\n"
    "how many pages of how many documents it keeps. --clear removes every page.\n"
    "\n"
    "Pages that extract, cat and mount render are kept in\n"
    "$XDG_CACHE_HOME/pdffolder (~/.cache/pdffolder by default), so that the same\n"
    "page of the same PDF file is copied rather than rendered again. The cache\n"
    "keeps at most SIZE (default 1G) and at most a tenth of the file system's\n"
    "space; the pages used longest ago leave first. The pages of a PDF read\n"
    "from a pipe or standard input are kept only with --cache.\n"
    "\n"
    "  --clear           remove every kept page\n"
    "  --cache-size SIZE the bound to show, e.g. 500M or 2G\n";

namespace {

// Divides by 1024 until the value is below 1024 or the units run out: 1536 gives "1.5 KiB (1536
// bytes)", while 500 stays "500 bytes". The exact count is kept since the scaled one is rounded.
std::string Amount(int64_t bytes) {
  const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  // The second condition keeps unit inside the array: beyond TiB the number just grows.
  while (value >= 1024 && unit + 1 < sizeof(units) / sizeof(units[0])) {
    value /= 1024;
    ++unit;
  }
  char text[64];
  if (unit == 0) {
    std::snprintf(text, sizeof(text), "%lld bytes", static_cast<long long>(bytes));
  } else {
    std::snprintf(text, sizeof(text), "%.1f %s (%lld bytes)", value, units[unit],
                  static_cast<long long>(bytes));
  }
  return text;
}

}  // namespace

// On false the error has been printed already, and settings may hold some of the options, so the
// caller must not go on with them.
bool ToolCache::SettingsOf(const char* command, const Arguments& arguments,
                           cache::CacheSettings* settings) {
  if (arguments.flags.count("cache") != 0 && arguments.flags.count("no-cache") != 0) {
    PrintError(std::string(command) + ": --cache and --no-cache contradict each other");
    return false;
  }
  // Enables the cache even where the settings came in disabled, and lets Start set keep_ for piped
  // input.
  if (arguments.flags.count("cache") != 0) {
    settings->enabled = true;
    settings->keep_piped = true;
  }
  for (const OptionSpec& spec : kCacheOptions) {
    if (std::string(spec.name) == "cache") continue;
    const bool given = spec.takes_value ? arguments.values.count(spec.name) != 0
                                        : arguments.flags.count(spec.name) != 0;
    if (!given) continue;
    std::string error;
    const std::string value = spec.takes_value ? arguments.values.at(spec.name) : "";
    if (!cache::ApplyCacheOption(spec.name, value, settings, &error)) {
      PrintError(std::string(command) + ": --" + spec.name + ": " + error);
      return false;
    }
  }
  return true;
}

std::unique_ptr<ToolCache> ToolCache::Start(const cache::CacheSettings& settings,
                                            const std::string& typed, const Input& input,
                                            const std::string& addon_path) {
  if (!settings.enabled || settings.max_bytes <= 0) return nullptr;
  // Before the add-on is loaded this text holds only a digest of its file, without libraries or
  // fonts. The text goes into the key, so Start belongs after the load.
  const std::string build = cache::RendererBuild(addon_path);
  if (build.empty()) return nullptr;
  std::unique_ptr<ToolCache> tool(new ToolCache);
  // Input held in memory leaves path_ empty, so Put makes no status check and no source is
  // recorded. Without keep_piped pages can still be looked up, but Put stores none.
  if (input.bytes) {
    tool->key_ =
        cache::KeyForBytes(input.bytes->data(), input.bytes->size(), build, kPagePixelBudget);
    tool->keep_ = settings.keep_piped;
  } else {
    const int fd = open(typed.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    // Keyed by bytes that held still while they were digested: the status
    // after is the one every page kept must still find (Put).
    struct stat before;
    if (fstat(fd, &before) == 0 && S_ISREG(before.st_mode)) {
      const std::string content = cache::ContentDigest(fd, before.st_size);
      // The digest lies between the two fstat calls, so a change during the reading shows as a
      // difference and no key is made.
      if (fstat(fd, &tool->keyed_) == 0 && cache::Unchanged(before, tool->keyed_)) {
        tool->key_ =
            cache::KeyForContent(tool->keyed_, content, build, kPagePixelBudget, &tool->identity_);
      }
    }
    close(fd);
    tool->path_ = typed;
  }
  if (!tool->key_.valid) return nullptr;
  tool->cache_ = cache::PageCache::Open(settings, PrintError);
  if (!tool->cache_) return nullptr;
  if (!tool->path_.empty()) {
    // Where the pages came from, so that they go first once it is gone.
    std::string absolute = typed;
    char cwd[PATH_MAX];
    // A trim may run in a process with another working folder, where a relative path would lead
    // elsewhere and its pages could count as gone. "a.pdf" typed in /home/u becomes
    // "/home/u/a.pdf".
    if (typed[0] != '/' && getcwd(cwd, sizeof(cwd)) != nullptr) {
      absolute = std::string(cwd) + "/" + typed;
    }
    tool->cache_->SetSource(tool->key_, absolute, tool->identity_);
  }
  return tool;
}

// A name that is no page's gives a negative index and is a miss; the test comes before the cast,
// which would turn it into a huge page number.
bool ToolCache::Get(const std::string& name, std::string* bytes) {
  const int32_t page = PageIndexFromName(name.c_str());
  return page >= 0 && cache_->Get(key_, static_cast<uint32_t>(page), bytes);
}

int64_t ToolCache::Size(const std::string& name) {
  const int32_t page = PageIndexFromName(name.c_str());
  return page < 0 ? -1 : cache_->Size(key_, static_cast<uint32_t>(page));
}

// Pages that may not be kept are dropped silently.
void ToolCache::Put(const std::string& name, const std::string& bytes) {
  const int32_t page = PageIndexFromName(name.c_str());
  if (page < 0 || !keep_) return;
  struct stat st;
  // The add-on read the file by its name after it was keyed: a page is this
  // key's only if nothing happened to the file since. A rewrite that kept
  // the size and put the time back, with a link added or not, and a rename
  // away and back, all show in the status change time.
  if (!path_.empty() && (stat(path_.c_str(), &st) != 0 || !cache::Unchanged(keyed_, st))) {
    return;
  }
  cache_->Put(key_, static_cast<uint32_t>(page), bytes.data(), bytes.size());
}

int RunCache(const std::vector<std::string>& args, const std::string& default_addon) {
  std::string addon_path = default_addon;
  Arguments arguments;
  const int parsed =
      ParseCommand("cache", kCacheUsage, args, {{"clear", false, 0}, {"cache-size", true, 0}}, 0, 0,
                   &addon_path, &arguments);
  // A result of zero or more is already the exit status; a negative one means the command goes on.
  if (parsed >= 0) return parsed;
  cache::CacheSettings settings;
  if (!ToolCache::SettingsOf("cache", arguments, &settings)) return 1;
  if (settings.dir.empty()) settings.dir = cache::DefaultCacheDir();
  if (settings.dir.empty()) {
    PrintError("cache: no home folder, and XDG_CACHE_HOME is not set to an absolute path");
    return 1;
  }
  cache::CacheUsage usage = cache::PageCache::Inspect(settings);
  if (!usage.problem.empty()) {
    PrintError(settings.dir + ": " + usage.problem);
    return 1;
  }
  if (arguments.flags.count("clear") != 0) {
    // If the folder does not exist, nothing is opened and the count stays 0, which is a success.
    int64_t removed = 0;
    std::vector<std::string> not_removed;
    if (usage.exists) {
      // Open takes no lock; one that another process holds only keeps its
      // trimming away meanwhile.
      settings.enabled = true;
      // Clearing should work with a bound of zero too, so Open is given the default one instead.
      if (settings.max_bytes <= 0) settings.max_bytes = cache::kDefaultMaxBytes;
      std::unique_ptr<cache::PageCache> cache = cache::PageCache::Open(settings, PrintError);
      std::string error;
      // A cache that did not open or is not writable shares the -1 path with a failed Clear, but
      // leaves error empty, so no second message is printed here.
      removed = cache && cache->writable() ? cache->Clear(&error, &not_removed) : -1;
      if (removed < 0) {
        if (!error.empty()) PrintError(settings.dir + ": " + error);
        return 1;
      }
    }
    std::printf("removed %lld %s from %s\n", static_cast<long long>(removed),
                removed == 1 ? "page" : "pages", settings.dir.c_str());
    const bool printed = FinishOutput();
    // What stays is said, each once: a full cache that --clear did not
    // empty is no success.
    for (const std::string& line : not_removed) {
      PrintError("cache --clear: " + settings.dir + "/" + line);
    }
    // Output that could not be written counts as failure, just as entries left behind do.
    return printed && not_removed.empty() ? 0 : 1;
  }
  std::string text = "folder: " + settings.dir + (usage.exists ? "" : " (not made yet)") + "\n";
  text += "used: " + Amount(usage.bytes) + "\n";
  // The note appears only when the bound is below the one asked for: with max_bytes 2147483648 and
  // a bound of 524288000, the line reads "500.0 MiB (524288000 bytes), a tenth of the space the
  // file system has".
  text +=
      "bound: " + Amount(usage.bound) +
      (usage.bound < settings.max_bytes ? ", a tenth of the space the file system has\n" : "\n");
  text += "pages: " + std::to_string(usage.pages) + "\n";
  text += "documents: " + std::to_string(usage.documents) + "\n";
  std::fputs(text.c_str(), stdout);
  return FinishOutput() ? 0 : 1;
}

}  // namespace cli
}  // namespace pdffolder
