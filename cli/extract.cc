// extract: writes the page entries of a PDF as files OUTDIR/NNNN.jpg, reading
// each through Open/Read/Close exactly as the host would.
//
// Parallel work. The add-on renders the pages of one document one at a time
// (each loaded document has one render mutex), so threads that share a
// document only overlap one page's encoding with the next page's rendering.
// To render in parallel, worker w names the same file by a text of its own:
// "dir/b.pdf", "dir/./b.pdf", "dir/././b.pdf". The add-on caches each location
// text as a document of its own and holds kCachedDocuments (3), so up to that
// many documents render at once; further workers share them round-robin
// rather than evict each other, since more texts would load the file again
// and again. Threads rather than processes keep memory bounded by the one
// cache (store/cache_limits.h) plus the picture each worker holds open, and
// keep the progress, the summary and the error lines in one place.
//
// Output. Every page goes to the same folder, so a failure to create or write
// one file (a full disk, a quota, a file size limit, a read-only or vanished
// folder) would fail the pages after it too: the first one stops the work,
// and its partial file is removed. A page that does not render fails alone.
//
// Pages kept in the page cache (cli/cache/tool_cache.h) by an earlier run or
// a mount are copied from there rather than rendered, and pages rendered are
// kept there.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/cache/tool_cache.h"
#include "cli/commands.h"
#include "cli/page_ranges.h"
#include "cli/session.h"
#include "port/thread_annotations.h"
#include "store/cache_limits.h"

namespace pdffolder {
namespace cli {

const char kExtractUsage[] =
    "usage: pdffolder extract FILE.pdf [OUTDIR] [--pages LIST] [--jobs N]\n"
    "\n"
    "Writes every page entry of FILE.pdf as OUTDIR/NNNN.jpg (OUTDIR defaults to\n"
    "the file's name without .pdf; it must be given when FILE.pdf is \"-\",\n"
    "standard input, or a pipe) and prints one summary line. Standard output\n"
    "also gets one line per page unless it is a terminal; a terminal on\n"
    "standard error shows a progress bar. The first file that cannot be written\n"
    "stops the work.\n"
    "\n"
    "  --pages LIST    only these pages, e.g. 1-20,31 or 5- (1-based)\n"
    "  -j, --jobs N    pages worked on at once (default: the number of cores)\n"
    PDFFOLDER_CACHE_OPTIONS_USAGE;

namespace {

// The same file named by a different text for each variant: "./" inserted
// before the file name, variant times.
std::string LocationVariant(const std::string& path, size_t variant) {
  const size_t slash = path.rfind('/');
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  std::string dots;
  for (size_t i = 0; i < variant; ++i) dots += "./";
  return path.substr(0, name_at) + dots + path.substr(name_at);
}

std::string DefaultOutputDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t n = name.size();
  if (n > 4 && strcasecmp(name.c_str() + n - 4, ".pdf") == 0) return name.substr(0, n - 4);
  return name + ".pages";
}

bool MakeDirectories(const std::string& dir) {
  int error = 0;
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    if (mkdir(dir.substr(0, at).c_str(), 0777) != 0 && errno != EEXIST) error = errno;
  }
  struct stat st;
  if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  PrintError(dir + ": cannot create the output folder: " +
             std::strerror(error != 0 ? error : ENOTDIR));
  return false;
}

std::string Pages(size_t count) {
  return std::to_string(count) + (count == 1 ? " page" : " pages");
}

// A bar redrawn in place on a terminal (stderr), and one line per page on
// standard output unless that is a terminal.
class Progress {
 public:
  Progress(size_t total, bool bar, bool lines) : total_(total), bar_(bar), lines_(lines) {}

  void Done(const std::string& path, int64_t bytes, double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    if (lines_) std::printf("%s %lld bytes\n", path.c_str(), static_cast<long long>(bytes));
    if (!bar_) return;
    constexpr size_t kWidth = 30;
    const size_t filled = done_ * kWidth / total_;
    char rate[32];
    std::snprintf(rate, sizeof(rate), "%.1f", seconds > 0 ? done_ / seconds : 0.0);
    ShowProgress("[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
                 std::to_string(done_) + "/" + Pages(total_) + ", " + rate + " pages/s");
  }

 private:
  const size_t total_;
  const bool bar_;
  const bool lines_;
  std::mutex mutex_;
  size_t done_ GUARDED_BY(mutex_) = 0;
};

struct Job {
  Session* session;
  std::string pdf;
  std::string output_dir;
  std::vector<std::string> names;  // entry names to extract
  std::chrono::steady_clock::time_point start;
  Progress* progress;
  ToolCache* cache = nullptr;  // null without a page cache
  std::atomic<size_t> next{0};
  std::atomic<int64_t> bytes{0};
  std::atomic<size_t> written{0};
  std::atomic<bool> stop{false};  // an output file could not be written
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Copies one open page entry into path, and into *kept unless it is null.
// False after printing why, with the partial file removed; an output error
// also stops the job.
bool CopyEntry(Job& job, void* handle, const std::string& path, std::vector<uint8_t>& buffer,
               int64_t* bytes, std::string* kept) {
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    job.stop = true;
    PrintError(path + ": " + std::strerror(errno));
    return false;
  }
  host::VfsInstance& vfs = job.session->vfs();
  int64_t count;
  int write_error = 0;
  *bytes = 0;
  while ((count = vfs.Read(handle, buffer.data(), static_cast<int64_t>(buffer.size()))) > 0) {
    if (!WriteAll(fd, buffer.data(), static_cast<size_t>(count))) {
      write_error = errno;
      break;
    }
    *bytes += count;
    if (kept != nullptr) kept->append(reinterpret_cast<const char*>(buffer.data()), count);
  }
  // close reports what a network or delayed-allocation file system could not
  // write.
  if (close(fd) != 0 && write_error == 0 && errno != EINTR) write_error = errno;
  if (write_error != 0) {
    job.stop = true;
    PrintError(path + ": " + std::strerror(write_error));
  } else if (count < 0) {
    PrintError(job.pdf + ": reading " + path.substr(path.rfind('/') + 1) + " failed");
  }
  if (write_error != 0 || count < 0 || *bytes != vfs.GetLength(handle)) {
    std::remove(path.c_str());
    return false;
  }
  return true;
}

// Writes a page kept in the page cache into path, as CopyEntry does.
bool WriteKept(Job& job, const std::string& path, const std::string& kept) {
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    if (!WriteAll(fd, kept.data(), kept.size())) error = errno;
    if (close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error != 0) std::remove(path.c_str());
  }
  if (error == 0) return true;
  job.stop = true;
  PrintError(path + ": " + std::strerror(error));
  return false;
}

void Work(Job& job, const std::string& location_path) {
  std::vector<uint8_t> buffer(1 << 20);
  host::VfsInstance& vfs = job.session->vfs();
  for (size_t i = job.next++; i < job.names.size() && !job.stop; i = job.next++) {
    const std::string& name = job.names[i];
    const bool slash = !job.output_dir.empty() && job.output_dir.back() == '/';
    const std::string path = job.output_dir + (slash ? "" : "/") + name;
    int64_t bytes = 0;
    std::string kept;
    bool ok;
    if (job.cache != nullptr && job.cache->Get(name, &kept)) {
      ok = WriteKept(job, path, kept);
      bytes = static_cast<int64_t>(kept.size());
    } else {
      const int mark = job.session->Mark();
      void* handle = vfs.Open(host::MakeLocation(location_path, name));
      if (handle == nullptr) {
        job.session->Fail(mark, job.pdf + ": " + name + " could not be opened");
        continue;
      }
      ok = CopyEntry(job, handle, path, buffer, &bytes, job.cache != nullptr ? &kept : nullptr);
      vfs.Close(handle);
      if (ok && job.cache != nullptr) job.cache->Put(name, kept);
    }
    if (!ok) continue;
    job.bytes += bytes;
    ++job.written;
    job.progress->Done(path, bytes, SecondsSince(job.start));
  }
}

}  // namespace

int RunExtract(const std::vector<std::string>& args, const std::string& default_addon) {
  std::string addon_path = default_addon;
  Arguments arguments;
  std::vector<OptionSpec> specs = {{"pages", true, 0}, {"jobs", true, 'j'}};
  specs.insert(specs.end(), kCacheOptions.begin(), kCacheOptions.end());
  const int parsed = ParseCommand("extract", kExtractUsage, args, specs, 1, 2,
                                  &addon_path, &arguments);
  if (parsed >= 0) return parsed;
  cache::CacheSettings cache_settings;
  if (!ToolCache::SettingsOf("extract", arguments, &cache_settings)) return 1;
  size_t jobs = std::max(1u, std::thread::hardware_concurrency());
  if (arguments.values.count("jobs") != 0) {
    const std::string& text = arguments.values["jobs"];
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 1 || value > 256) {
      PrintError("extract: --jobs wants a number from 1 to 256, not \"" + text + "\"");
      return 1;
    }
    jobs = static_cast<size_t>(value);
  }
  Job job;
  job.pdf = arguments.operands[0];
  if (arguments.operands.size() > 1) {
    job.output_dir = arguments.operands[1];
  } else {
    struct stat st;
    if (job.pdf == "-" || (stat(job.pdf.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))) {
      PrintError("extract: " + job.pdf + " has no file name to name the output folder after; "
                 "give OUTDIR (see pdffolder extract --help)");
      return 1;
    }
    job.output_dir = DefaultOutputDir(job.pdf);
  }
  job.start = std::chrono::steady_clock::now();
  Input input;
  std::unique_ptr<Session> session = StartCommand(job.pdf, addon_path, &input);
  if (!session) return 1;
  job.session = session.get();
  const std::unique_ptr<ToolCache> cache =
      ToolCache::Start(cache_settings, job.pdf, input, addon_path);
  job.cache = cache.get();
  for (size_t variant = 1; variant < kCachedDocuments; ++variant) {
    session->Serve(input, LocationVariant(job.pdf, variant));
  }

  const int mark = session->Mark();
  const auto entries = session->vfs().GetDirectory(host::MakeLocation(job.pdf));
  if (!entries) return session->Fail(mark, job.pdf + ": cannot be shown as a folder of pages");
  std::vector<uint32_t> pages;
  if (arguments.values.count("pages") != 0) {
    std::string error;
    if (!ParsePageRanges(arguments.values["pages"], static_cast<uint32_t>(entries->size()),
                         &pages, &error)) {
      PrintError("extract: --pages: " + error);
      return 1;
    }
  } else {
    for (uint32_t page = 1; page <= entries->size(); ++page) pages.push_back(page);
  }
  for (uint32_t page : pages) job.names.push_back((*entries)[page - 1].name);
  if (!MakeDirectories(job.output_dir)) return 1;

  Progress progress(job.names.size(), isatty(STDERR_FILENO) != 0, isatty(STDOUT_FILENO) == 0);
  job.progress = &progress;
  jobs = std::min(jobs, job.names.size());
  std::vector<std::thread> workers;
  for (size_t w = 1; w < jobs; ++w) {
    workers.emplace_back(Work, std::ref(job), LocationVariant(job.pdf, w % kCachedDocuments));
  }
  Work(job, job.pdf);
  for (std::thread& worker : workers) worker.join();
  EndProgress();

  const double seconds = SecondsSince(job.start);
  const size_t missing = job.names.size() - job.written;
  std::printf("%s, %lld bytes, %.2f s, %.2f pages/s%s\n", Pages(job.written).c_str(),
              static_cast<long long>(job.bytes.load()), seconds,
              seconds > 0 ? job.written / seconds : 0.0,
              missing == 0 ? "" : (", " + std::to_string(missing) + " not written").c_str());
  const bool output = FinishOutput();
  return missing == 0 && output ? 0 : 1;
}

}  // namespace cli
}  // namespace pdffolder
