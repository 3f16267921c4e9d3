// SPDX-License-Identifier: GPL-2.0-or-later
// extract: writes the page entries of a PDF as files OUTDIR/NNNN.jpg, reading
// each through Open/Read/Close exactly as the host would.
//
// Parallel work. Pages render in render processes (cli/render/pool.h), one
// per job, each with an add-on of its own, so that every core renders and a
// page that crashes poppler costs that page alone; this process parses no
// PDF. Its threads, one per job, write the pages, which keeps the progress,
// the summary and the error lines in one place.
//
// Where no render process can be started (an emulator that cannot start the
// tool again), the pages render in this process's add-on, as the host would
// have it. That add-on renders the pages of one document one at a time (each
// loaded document has one render mutex), so worker w names the same file by
// a text of its own: "dir/b.pdf", "dir/./b.pdf", "dir/././b.pdf". The add-on
// caches each location text as a document of its own and holds
// kCachedDocuments (3), so up to that many documents render at once; further
// workers share them round-robin rather than evict each other.
//
// Output. Each page is written under a temporary name of its own and renamed
// into place once whole (cli/extract_output.h), replacing whatever had that
// name, a symbolic link included, as tar does: the tool never writes through
// a link that it did not make. SIGINT, SIGTERM and SIGHUP remove the
// temporary files, print the summary of the pages written and end the tool
// as the signal would; a closed standard output (SIGPIPE) stops the work like
// a failed page file, and then ends the tool by SIGPIPE as it ends ls.
//
// Every page goes to the same folder, so a failure to create or write one
// file (a full disk, a quota, a file size limit, a read-only or vanished
// folder) would fail the pages after it too: the first one stops the work,
// and its temporary file is removed. A page that does not render, or whose
// name is taken by a directory, fails alone.
//
// Pages kept in the page cache (cli/cache/tool_cache.h) by an earlier run or
// a mount are copied from there rather than rendered, and pages rendered are
// kept there.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli/cache/file_io.h"
#include "cli/cache/tool_cache.h"
#include "cli/commands.h"
#include "cli/common/parallel_locations.h"
#include "cli/extract_output.h"
#include "cli/extract_progress.h"
#include "cli/interrupt.h"
#include "cli/page_ranges.h"
#include "cli/render/command_pages.h"
#include "cli/render/pool.h"
#include "store/cache_limits.h"
#include "vfs/page_name.h"

namespace pdffolder {
namespace cli {

const char* ExtractUsage() {
  static const std::string text =
      "usage: pdffolder extract FILE.pdf [OUTDIR] [--pages LIST] [--jobs N]\n"
      "\n"
      "Writes every page entry of FILE.pdf as OUTDIR/NNNN.jpg (OUTDIR defaults to\n"
      "the file's name without .pdf; it must be given when FILE.pdf is \"-\",\n"
      "standard input, or a pipe) and prints one summary line. Standard output\n"
      "also gets one line per page unless it is a terminal; a terminal on\n"
      "standard error shows a progress bar. Each page is written under a hidden\n"
      "temporary name and renamed to NNNN.jpg when whole, replacing (never writing\n"
      "through) a file or symbolic link of that name. The first file that cannot\n"
      "be written stops the work; an interrupt (Ctrl-C) removes the unfinished\n"
      "files and prints the summary.\n"
      "\n"
      "  --pages LIST    only these pages, e.g. 1-20,31, 5- or -5 (1-based)\n"
      "  -j, --jobs N    pages rendered at once, each in a render process of its\n"
      "                  own (default: one per core, within a quarter of the\n"
      "                  memory at " +
      std::to_string(render::kProcessBudget >> 20) + " MiB each)\n" + CacheOptionsUsage();
  return text.c_str();
}

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Job {
  Session* session;
  // Where pages render when render processes run; else they render in the
  // session, in this process.
  render::CommandPages* rendered = nullptr;
  std::string pdf;
  std::string output_dir;
  std::vector<std::string> names;  // entry names to extract
  std::vector<uint32_t> numbers;   // and their page numbers
  std::chrono::steady_clock::time_point start;
  Progress* progress;
  ToolCache* cache = nullptr;  // null without a page cache
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};       // an output file could not be written
  std::atomic<bool> stop_told{false};  // and that has been said, once for all workers

  OutputFiles files;  // of the output folder
};

// "3 pages, 2099 bytes, 1.20 s, 2.50 pages/s[, 9 not written]".
void PrintSummary(const Job& job, size_t written, int64_t bytes, const char* end) {
  const double seconds = SecondsSince(job.start);
  const size_t missing = job.names.size() - written;
  PrintOut("%s, %lld bytes, %.2f s, %.2f pages/s%s%s\n", Pages(written).c_str(),
           static_cast<long long>(bytes), seconds, seconds > 0 ? written / seconds : 0.0,
           missing == 0 ? "" : (", " + std::to_string(missing) + " not written").c_str(), end);
}

// On SIGINT, SIGTERM or SIGHUP: removes the unfinished page files and tells
// what was written, before the signal ends the tool.
void Interrupt(Job& job) {
  job.files.Interrupt([&job](size_t written, int64_t bytes) {
    job.progress->Finish();  // the lines of the pages written, before their count
    EndProgress();
    PrintSummary(job, written, bytes, ", interrupted");
    std::fflush(stdout);
  });
}

// Stops the job for a failure of the output folder, which would fail every
// page after it: the first worker to meet it says why, the others are quiet.
void StopForOutput(Job& job, const std::string& text) {
  job.stop = true;
  if (!job.stop_told.exchange(true)) PrintError(text);
}

// Makes the temporary file that becomes the page file path. False after
// printing why, which also stops the job; false and nothing printed once
// interrupted (the summary tells).
bool StartPage(Job& job, const std::string& path, cache::NewFile* file) {
  if (job.files.Start(path, file)) return true;
  if (errno != EINTR) {
    // Not this page's fault: no file can be made in the folder.
    StopForOutput(job, job.output_dir + ": cannot write page files there: " + std::strerror(errno));
  }
  return false;
}

// Closes the page's temporary file and renames it into place when it holds
// the whole page (complete) and nothing failed. write_error is the errno of
// a failed write, read_failure what to say of a failed read (empty: none).
// False after printing why, with the temporary file removed; an output
// error also stops the job.
bool FinishPage(Job& job, cache::NewFile* file, const std::string& path, int64_t bytes,
                int write_error, const std::string& read_failure, bool complete) {
  const int closed = file->Close();
  if (write_error == 0) write_error = closed;
  if (write_error != 0) {
    StopForOutput(job, path + ": " + std::strerror(write_error));
  } else if (!read_failure.empty()) {
    PrintError(read_failure);
  }
  if (write_error != 0 || !read_failure.empty() || !complete) {
    job.files.Abandon(file);
    return false;
  }
  const auto counted = [&] {
    if (!job.progress->Done(path, bytes, SecondsSince(job.start))) job.stop = true;
  };
  if (!job.files.Commit(file, path, bytes, counted)) {
    // The folder took the temporary file: what fails here is the name
    // itself (a directory of that name), so this page fails alone.
    if (errno != EINTR) PrintError(path + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

// Copies one open page entry into path, and into *kept unless it is null.
// False after printing why, as FinishPage.
bool CopyEntry(Job& job, void* handle, const std::string& path, std::vector<uint8_t>& buffer,
               int64_t* bytes, std::string* kept) {
  cache::NewFile file;
  if (!StartPage(job, path, &file)) return false;
  host::VfsInstance& vfs = job.session->vfs();
  int64_t count;
  int write_error = 0;
  *bytes = 0;
  while ((count = vfs.Read(handle, buffer.data(), static_cast<int64_t>(buffer.size()))) > 0) {
    if (!WriteAll(file.fd(), buffer.data(), static_cast<size_t>(count))) {
      write_error = errno;
      break;
    }
    *bytes += count;
    if (kept != nullptr) kept->append(reinterpret_cast<const char*>(buffer.data()), count);
  }
  const std::string read_failure =
      count < 0 ? job.pdf + ": reading " + path.substr(path.rfind('/') + 1) + " failed" : "";
  return FinishPage(job, &file, path, *bytes, write_error, read_failure,
                    *bytes == vfs.GetLength(handle));
}

// Writes a page kept in the page cache into path, as CopyEntry does.
bool WriteKept(Job& job, const std::string& path, const std::string& kept) {
  cache::NewFile file;
  if (!StartPage(job, path, &file)) return false;
  const int write_error = WriteAll(file.fd(), kept.data(), kept.size()) ? 0 : errno;
  return FinishPage(job, &file, path, static_cast<int64_t>(kept.size()), write_error, "", true);
}

// Extracts the index-th entry of job into the output folder.
void ExtractOne(Job& job, const std::string& location_path, size_t i,
                std::vector<uint8_t>& buffer) {
  host::VfsInstance& vfs = job.session->vfs();
  const std::string& name = job.names[i];
  const bool slash = !job.output_dir.empty() && job.output_dir.back() == '/';
  const std::string path = job.output_dir + (slash ? "" : "/") + name;
  int64_t bytes = 0;
  std::string kept;
  if (job.cache != nullptr && job.cache->Get(name, &kept)) {
    WriteKept(job, path, kept);
    return;
  }
  kept.clear();
  if (job.rendered != nullptr) {
    if (job.rendered->Page(job.numbers[i] - 1, &kept) && WriteKept(job, path, kept) &&
        job.cache != nullptr) {
      job.cache->Put(name, kept);
    }
    return;
  }
  const int mark = job.session->Mark();
  void* handle = vfs.Open(host::MakeLocation(location_path, name));
  if (handle == nullptr) {
    job.session->Fail(mark, job.pdf + ": " + name + " could not be opened");
    return;
  }
  const bool ok =
      CopyEntry(job, handle, path, buffer, &bytes, job.cache != nullptr ? &kept : nullptr);
  vfs.Close(handle);
  if (ok && job.cache != nullptr) job.cache->Put(name, kept);
}

void Work(Job& job, const std::string& location_path) {
  std::vector<uint8_t> buffer(1 << 20);
  for (size_t i = job.next++; i < job.names.size() && !job.stop; i = job.next++) {
    ExtractOne(job, location_path, i, buffer);
    if (!job.progress->Settle(i)) job.stop = true;
  }
}

// The PDF file and the output folder the operands name. False after saying
// why.
bool OperandsOf(const Arguments& arguments, Job* job) {
  job->pdf = arguments.operands[0];
  if (arguments.operands.size() > 1) {
    job->output_dir = arguments.operands[1];
    return true;
  }
  struct stat st;
  if (job->pdf == "-" || (stat(job->pdf.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))) {
    PrintError("extract: " + job->pdf +
               " has no file name to name the output folder after; "
               "give OUTDIR (see pdffolder extract --help)");
    return false;
  }
  job->output_dir = DefaultOutputDir(job->pdf);
  return true;
}

// The number of pages, from the render processes or from this process's
// add-on (which then serves the file under its workers' texts too). -1 when
// counted, else the command's status.
int CountPages(Job& job, const Input& input, uint32_t* count) {
  if (job.rendered != nullptr) {
    int64_t time = 0;
    const int64_t listed = job.rendered->Pages(&time);
    if (listed < 0) return 1;
    *count = static_cast<uint32_t>(listed);
    return -1;
  }
  Session& session = *job.session;
  for (size_t variant = 1; variant < kCachedDocuments; ++variant) {
    session.Serve(input, ParallelLocation(job.pdf, variant));
  }
  const int mark = session.Mark();
  const auto entries = session.vfs().GetDirectory(host::MakeLocation(job.pdf));
  if (!entries) return session.Fail(mark, job.pdf + ": cannot be shown as a folder of pages");
  *count = static_cast<uint32_t>(entries->size());
  return -1;
}

// The pages --pages asks for (all of count without it), named. False after
// saying why.
bool NamePages(Arguments& arguments, uint32_t count, Job* job) {
  std::vector<uint32_t> pages;
  if (arguments.values.count("pages") != 0) {
    std::string error;
    if (!ParsePageRanges(arguments.values["pages"], count, &pages, &error)) {
      PrintError("extract: --pages: " + error);
      return false;
    }
  } else {
    for (uint32_t page = 1; page <= count; ++page) pages.push_back(page);
  }
  for (uint32_t page : pages) job->names.push_back(PageEntryName(page));
  job->numbers = pages;
  return true;
}

// Writes the pages with jobs workers, this thread one of them, each naming
// the file by a text of its own.
void WritePages(Job& job, size_t jobs) {
  job.files.Begin();
  jobs = std::min(jobs, job.names.size());
  std::vector<std::thread> workers;
  for (size_t w = 1; w < jobs; ++w) {
    workers.emplace_back(Work, std::ref(job), ParallelLocation(job.pdf, w % kCachedDocuments));
  }
  Work(job, job.pdf);
  for (std::thread& worker : workers) worker.join();
}

}  // namespace

int RunExtract(const std::vector<std::string>& args, const std::string& default_addon) {
  std::string addon_path = default_addon;
  Arguments arguments;
  std::vector<OptionSpec> specs = {{"pages", true, 0}, {"jobs", true, 'j'}};
  specs.insert(specs.end(), kCacheOptions.begin(), kCacheOptions.end());
  const int parsed =
      ParseCommand("extract", ExtractUsage(), args, specs, 1, 2, &addon_path, &arguments);
  if (parsed >= 0) return parsed;
  cache::CacheSettings cache_settings;
  if (!ToolCache::SettingsOf("extract", arguments, &cache_settings)) return 1;
  Job job;
  // From here on, before any other thread starts, an interrupt is handled;
  // until the pages' work has begun it has nothing to clean up.
  InterruptWatch watch([&job](int) { Interrupt(job); });
  // A closed standard output fails the next line written to it, which stops
  // the work, rather than killing the tool amid its files.
  std::signal(SIGPIPE, SIG_IGN);
  int jobs = 0;
  if (!JobsOf("extract", arguments, &jobs) || !OperandsOf(arguments, &job)) return 1;
  Input input;
  std::unique_ptr<Session> session = StartCommand(job.pdf, addon_path, &input);
  if (!session) return 1;
  // The rate is the pages', not the wait for a pipe's bytes (a password
  // typed for qpdf, a download).
  job.start = std::chrono::steady_clock::now();
  job.session = session.get();
  const std::unique_ptr<ToolCache> cache =
      ToolCache::Start(cache_settings, job.pdf, input, addon_path);
  job.cache = cache.get();
  const std::unique_ptr<render::CommandPages> rendered =
      render::CommandPages::Start(input, job.pdf, addon_path, jobs);
  job.rendered = rendered.get();
  uint32_t count = 0;
  const int counted = CountPages(job, input, &count);
  if (counted >= 0) return counted;
  if (!NamePages(arguments, count, &job) || !MakeDirectories(job.output_dir)) return 1;

  Progress progress(job.names, isatty(STDERR_FILENO) != 0, isatty(STDOUT_FILENO) == 0);
  job.progress = &progress;
  WritePages(job, static_cast<size_t>(jobs));
  // In one step with an interrupt's: the summary is printed once.
  progress.Finish();
  const size_t written = job.files.End([&job](size_t pages, int64_t bytes) {
    EndProgress();
    PrintSummary(job, pages, bytes, "");
  });
  const bool output = FinishOutput();
  return written == job.names.size() && output ? 0 : 1;
}

}  // namespace cli
}  // namespace pdffolder
