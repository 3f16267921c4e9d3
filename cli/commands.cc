// SPDX-License-Identifier: GPL-2.0-or-later
// ls, stat and cat: the folder as the host sees it, one request at a time.

#include "cli/commands.h"

#include "cli/cache/tool_cache.h"
#include "cli/render/command_pages.h"
#include "cli/render/pool.h"
#include "vfs/page_name.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pdffolder {
namespace cli {

const char kLsUsage[] =
    "usage: pdffolder ls [-l|--long] [-h|--human-readable] [--jobs N] FILE.pdf\n"
    "\n"
    "Lists the page entries of FILE.pdf seen as a folder: name, size and time.\n"
    "The size shows \"?\" until a page has been rendered; --long asks for the\n"
    "status of every page, which renders each of them that the page cache does\n"
    "not hold. FILE.pdf \"-\" is read from standard input.\n"
    "\n"
    "  -l, --long              the true size of every page (renders each)\n"
    "  -h, --human-readable    sizes as 1.5M, 704K, as ls -h shows them\n"
    "  -j, --jobs N            pages --long renders at once, each in a render\n"
    "                          process of its own (default: one per core, within\n"
    "                          a quarter of the memory at 256 MiB each)\n"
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

// The page number that name spells ("3", "3.jpg", "003.JPG", "0003.jpeg",
// "page3.jpg", "p-3"), 0 for a page 0, or -1 when it spells none.
int64_t PageNumberIn(std::string name) {
  for (const char* extension : {".jpg", ".jpeg", ".jpe"}) {
    const size_t n = std::strlen(extension);
    if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, extension) == 0) {
      name.resize(name.size() - n);
      break;
    }
  }
  // A word before the number, as other tools name pages: "page", "p", "pg".
  size_t digits = 0;
  while (digits < name.size() && std::isalpha(static_cast<unsigned char>(name[digits]))) ++digits;
  const std::string word = name.substr(0, digits);
  if (strcasecmp(word.c_str(), "page") != 0 && strcasecmp(word.c_str(), "p") != 0 &&
      strcasecmp(word.c_str(), "pg") != 0 && !word.empty()) {
    return -1;
  }
  if (!word.empty() && digits < name.size() && (name[digits] == '-' || name[digits] == '_')) {
    ++digits;
  }
  name = name.substr(digits);
  if (name.empty() || name.size() > 12 ||
      name.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  return static_cast<int64_t>(std::stoull(name));
}

// "FILE: no entry ENTRY", and the page entry the user may have meant when
// ENTRY names a page by its number in another spelling.
// What to say of entry, which names no page of pdf, a document of count
// pages (nullopt: unknown).
std::string NoEntry(const std::string& pdf, const std::string& entry, std::optional<size_t> count) {
  std::string text = pdf + ": no entry " + entry;
  const int64_t number = PageNumberIn(entry);
  if (!count) return text;
  const std::string first = PageEntryName(1);
  const std::string last = PageEntryName(static_cast<uint32_t>(*count));
  if (number < 0) {
    return *count == 0 ? text : text + "; the pages are " + first + " to " + last;
  }
  if (number == 0) {
    return text + "; pages count from 1" + (*count == 0 ? std::string() : ", the first is " + first);
  }
  if (static_cast<uint64_t>(number) <= *count) {
    const std::string name = PageEntryName(static_cast<uint32_t>(number));
    if (name != entry) return text + "; did you mean " + name + "?";
    return text;
  }
  return text + "; the file has " + std::to_string(*count) + (*count == 1 ? " page" : " pages") +
         (*count == 0 ? "" : ", " + first + " to " + last);
}

// The same, the page count listed by session's add-on.
std::string NoEntry(Session& session, const std::string& pdf, const std::string& entry) {
  // Listing renders nothing, and the document is loaded already.
  const auto entries = session.vfs().GetDirectory(host::MakeLocation(pdf));
  return NoEntry(pdf, entry, entries ? std::optional<size_t>(entries->size()) : std::nullopt);
}

// The bytes of the page entry at location, read whole from session's
// add-on; false when it does not open or reads short.
bool ReadEntry(Session& session, const host::Location& location, std::string* bytes) {
  void* handle = session.vfs().Open(location);
  if (handle == nullptr) return false;
  const int64_t length = session.vfs().GetLength(handle);
  bool whole = length >= 0;
  if (whole) {
    bytes->resize(static_cast<size_t>(length));
    int64_t done = 0;
    while (done < length) {
      const int64_t n = session.vfs().Read(handle, &(*bytes)[static_cast<size_t>(done)], length - done);
      if (n <= 0) break;
      done += n;
    }
    whole = done == length;
  }
  session.vfs().Close(handle);
  return whole;
}

// The page index (0-based) that entry names exactly, of a document of count
// pages; -1 when it names none.
int64_t PageIndexOf(const std::string& entry, size_t count) {
  const int64_t number = PageNumberIn(entry);
  if (number < 1 || static_cast<uint64_t>(number) > count ||
      PageEntryName(static_cast<uint32_t>(number)) != entry) {
    return -1;
  }
  return number - 1;
}

}  // namespace

bool JobsOf(const char* command, const Arguments& arguments, int* jobs) {
  const auto given = arguments.values.find("jobs");
  if (given == arguments.values.end()) {
    *jobs = render::DefaultJobs();
    return true;
  }
  const std::string& text = given->second;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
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
  if (length <= 0) return "libpdffolder.so";
  std::string dir(exe, static_cast<size_t>(length));
  const size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
  const std::string beside = dir + "/libpdffolder.so";
#ifdef PDFFOLDER_INSTALLED_ADDON_DIR
  // An installed tool finds the add-on where it was installed, relative to
  // the tool's own directory so that the whole tree may move.
  struct stat st;
  if (stat(beside.c_str(), &st) != 0) {
    const std::string installed = dir + "/" PDFFOLDER_INSTALLED_ADDON_DIR "/libpdffolder.so";
    if (stat(installed.c_str(), &st) == 0) return installed;
  }
#endif
  return beside;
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

namespace {

// The sizes of a listing's pages, rendered by a few threads (one per render
// process) ahead of the one who asks for them in order; each page rendered
// goes into the cache. Ends its threads when it goes, at once: pages not yet
// begun are not rendered for nobody.
class PagesAhead {
 public:
  PagesAhead(render::CommandPages& pages, ToolCache* cache, const std::vector<host::Entry>& entries,
             int jobs)
      : pages_(pages),
        cache_(cache),
        entries_(entries),
        jobs_(static_cast<size_t>(std::max(1, jobs))),
        sizes_(entries.size(), kNotYet) {
    for (size_t t = 0; t < jobs_; ++t) threads_.emplace_back([this] { Work(); });
  }
  ~PagesAhead() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wanted_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // The index-th page's size; -1 after one line saying why it has none.
  int64_t Size(size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    asked_ = index;
    wanted_.notify_all();
    done_.wait(lock, [&] { return sizes_[index] != kNotYet; });
    return sizes_[index];
  }

 private:
  static constexpr int64_t kNotYet = -2;

  void Work() {
    for (;;) {
      size_t index;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // No further ahead of the reader than the threads can use.
        wanted_.wait(lock, [&] {
          return stop_ || (next_ < sizes_.size() && next_ <= asked_ + 2 * jobs_);
        });
        if (stop_) return;
        index = next_++;
      }
      std::string bytes;
      int64_t size = cache_ != nullptr ? cache_->Size(entries_[index].name) : -1;
      if (size < 0) {
        size = pages_.Page(static_cast<uint32_t>(index), &bytes) ? static_cast<int64_t>(bytes.size())
                                                                  : -1;
        if (size >= 0 && cache_ != nullptr) cache_->Put(entries_[index].name, bytes);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        sizes_[index] = size;
      }
      done_.notify_all();
    }
  }

  render::CommandPages& pages_;
  ToolCache* const cache_;
  const std::vector<host::Entry>& entries_;
  const size_t jobs_;
  std::mutex mutex_;
  std::condition_variable wanted_, done_;
  std::vector<int64_t> sizes_;
  size_t next_ = 0;
  size_t asked_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

int RunLs(const std::vector<std::string>& args, const std::string& default_addon) {
  std::string addon_path = default_addon;
  Arguments arguments;
  std::vector<OptionSpec> specs = {
      {"long", false, 'l'}, {"human-readable", false, 'h'}, {"jobs", true, 'j'}};
  specs.insert(specs.end(), kCacheOptions.begin(), kCacheOptions.end());
  const int parsed = ParseCommand("ls", kLsUsage, args, specs, 1, 1, &addon_path, &arguments);
  if (parsed >= 0) return parsed;
  cache::CacheSettings cache_settings;
  if (!ToolCache::SettingsOf("ls", arguments, &cache_settings)) return 1;
  int jobs = 0;
  if (!JobsOf("ls", arguments, &jobs)) return 1;
  const std::string& pdf = arguments.operands[0];
  Input input;
  std::unique_ptr<Session> session = StartCommand(pdf, addon_path, &input);
  if (!session) return 1;
  const int mark = session->Mark();
  const auto entries =
      session->vfs().GetDirectory(host::MakeLocation(pdf), host::EntryTexts::kNameOnly);
  if (!entries) return session->Fail(mark, pdf + ": cannot be shown as a folder of pages");
  const bool long_format = arguments.flags.count("long") != 0;
  const bool human = arguments.flags.count("human-readable") != 0;
  // A page the cache holds is not rendered to learn its size.
  const std::unique_ptr<ToolCache> cache =
      long_format ? ToolCache::Start(cache_settings, pdf, input, addon_path) : nullptr;
  // The sizes of the others come from render processes, on every core, a
  // few pages ahead of the line printed; the pages rendered are kept.
  std::unique_ptr<render::CommandPages> rendered;
  std::unique_ptr<PagesAhead> ahead;
  if (long_format) {
    rendered = render::CommandPages::Start(input, pdf, addon_path, jobs);
    int64_t time = 0;
    if (rendered && rendered->Pages(&time) != static_cast<int64_t>(entries->size())) {
      rendered.reset();  // the file changed since it was listed: as before
    }
    if (rendered) ahead = std::make_unique<PagesAhead>(*rendered, cache.get(), *entries, jobs);
  }
  int status = 0;
  // Lines are put together by hand and the time is formatted once per
  // distinct time: a PDF of 10,000 pages gives 10,000 lines, and printf and
  // strftime for each would cost more than loading the document.
  std::string line;
  int64_t formatted_time = 0;
  std::string time_text;
  for (const host::Entry& entry : *entries) {
    int64_t size = entry.size;
    int64_t time = entry.time;
    const int64_t kept = cache ? cache->Size(entry.name) : -1;
    if (kept >= 0) {
      size = kept;
    } else if (ahead) {
      size = ahead->Size(static_cast<size_t>(&entry - entries->data()));
      if (size < 0) status = 1;  // said why
    } else if (long_format) {
      // Read whole, as a status would render it, and kept.
      const int page_mark = session->Mark();
      std::string bytes;
      if (ReadEntry(*session, host::MakeLocation(pdf, entry.name), &bytes)) {
        size = static_cast<int64_t>(bytes.size());
        if (cache) cache->Put(entry.name, bytes);
      } else {
        status = session->Fail(page_mark, pdf + ": " + entry.name + " has no status");
      }
    }
    const std::string shown = size < 0  ? "?"
                              : human ? HumanReadableSize(size)
                                      : std::to_string(size);
    if (time_text.empty() || time != formatted_time) {
      time_text = FormatTime(time);
      formatted_time = time;
    }
    // As printf's "%-9s %10s  %s\n".
    line.assign(entry.name);
    if (line.size() < 9) line.append(9 - line.size(), ' ');
    line += ' ';
    if (shown.size() < 10) line.append(10 - shown.size(), ' ');
    line += shown;
    line += "  ";
    line += time_text;
    line += '\n';
    // Nobody reads the rest: rendering it for --long would be wasted.
    if (!PutOut(line)) break;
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
  // The document is parsed and its page rendered in a render process (the
  // folder's own status is the host's stat alone).
  const std::unique_ptr<render::CommandPages> rendered =
      kept >= 0 ? nullptr : render::CommandPages::Start(input, pdf, addon_path, 1);
  int64_t count = -1;
  if (rendered) {
    int64_t time = 0;
    count = rendered->Pages(&time);
    if (count < 0) return 1;  // said why
  }
  if (kept >= 0 && session->vfs().Stat(host::MakeLocation(pdf), &st) == 0) {
    st.size = static_cast<uint64_t>(kept);
  } else if (rendered && !entry.empty()) {
    const int64_t index = PageIndexOf(entry, static_cast<size_t>(count));
    if (index < 0) {
      PrintError(NoEntry(pdf, entry, static_cast<size_t>(count)));
      return 1;
    }
    std::string bytes;
    if (!rendered->Page(static_cast<uint32_t>(index), &bytes)) return 1;  // said why
    if (cache) cache->Put(entry, bytes);
    if (session->vfs().Stat(host::MakeLocation(pdf), &st) != 0) {
      return session->Fail(mark, pdf + ": no status");
    }
    st.size = bytes.size();
  } else if (session->vfs().Stat(location, &st) != 0) {
    if (session->Mark() != mark) return 1;  // the add-on has said why
    return session->Fail(mark, entry.empty() ? pdf + ": no status" : NoEntry(*session, pdf, entry));
  }
  // Nothing is printed before the status is complete: a failure leaves
  // standard output empty.
  std::string text = "file: " + pdf + "\n";
  if (entry.empty()) {
    // A folder status needs no loadable PDF; the user wants to know if it is one.
    if (!rendered) {
      const auto entries = session->vfs().GetDirectory(location);
      if (!entries) return session->Fail(mark, pdf + ": cannot be shown as a folder of pages");
      count = static_cast<int64_t>(entries->size());
    }
    text += "type: folder\npages: " + std::to_string(count) + "\n";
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
  // In a render process: a PDF that crashes poppler, or takes it over,
  // costs that process alone.
  if (const auto rendered = render::CommandPages::Start(input, pdf, addon_path, 1)) {
    int64_t time = 0;
    const int64_t count = rendered->Pages(&time);
    if (count < 0) return 1;  // said why
    const int64_t index = PageIndexOf(entry, static_cast<size_t>(count));
    if (index < 0) {
      PrintError(NoEntry(pdf, entry, static_cast<size_t>(count)));
      return 1;
    }
    if (!rendered->Page(static_cast<uint32_t>(index), &kept)) return 1;  // said why
    if (!WriteAll(STDOUT_FILENO, kept.data(), kept.size())) {
      PrintError(std::string("standard output: ") + std::strerror(errno));
      return 1;
    }
    if (cache) cache->Put(entry, kept);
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
