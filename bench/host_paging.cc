// SPDX-License-Identifier: GPL-2.0-or-later
// host_paging: pages through a PDF as the host does when a user turns the
// pages of a manual, and reports what each page costs.
//
//   build/bench/host_paging [--pdf FILE] [--first A] [--last B] [--addon PATH]
//
// The add-on is loaded through the stand-in host's own code, and this program
// leaves the allocator as glibc sets it up: the host gives its add-ons no
// mallopt() and no tuned environment, so neither does this program. Any
// tuning for an experiment belongs in the environment of the run (e.g.
// GLIBC_TUNABLES), where the caller can see it.
//
// The folder is listed once (the host lists a folder before it shows it),
// then pages A..B are opened, read to the end and closed one after another.
// Each page is new to the add-on's page cache, so each one is rendered and
// encoded. Per page it prints the wall time of Open + Read + Close and the
// minor page faults taken meanwhile; at the end the median time, the faults
// per page over the whole loop and the peak resident set size.
//
// The last line is for scripts:
//   summary pages=N median_ms=X mean_ms=X faults_per_page=X major_faults=N peak_rss_mib=X

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/hosted_addon.h"
#include "host/location.h"
#include "host/posix_services.h"

namespace {

constexpr char kDefaultPdf[] = "/usr/share/doc/gnuplot/gnuplot.pdf";  // Debian's gnuplot-doc

struct Options {
  std::string pdf = kDefaultPdf;
  std::string addon = PDFFOLDER_ADDON;
  long first = 1;
  long last = 20;
};

const char kUsage[] =
    "usage: host_paging [--pdf FILE] [--first A] [--last B] [--addon PATH]\n"
    "  pages A..B (default 1..20) of FILE (default gnuplot's manual), each opened,\n"
    "  read whole and closed through the add-on (default " PDFFOLDER_ADDON ")\n";

bool ParseNumber(const char* text, long* value) {
  char* end = nullptr;
  *value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && *value >= 1;
}

bool Parse(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return false;
    if (i + 1 >= argc) {
      std::fprintf(stderr, "host_paging: %s needs a value\n", arg.c_str());
      return false;
    }
    const char* value = argv[++i];
    if (arg == "--pdf") {
      options->pdf = value;
    } else if (arg == "--addon") {
      options->addon = value;
    } else if (arg == "--first" || arg == "--last") {
      if (!ParseNumber(value, arg == "--first" ? &options->first : &options->last)) {
        std::fprintf(stderr, "host_paging: %s wants a page number from 1\n", arg.c_str());
        return false;
      }
    } else {
      std::fprintf(stderr, "host_paging: unknown option %s\n", arg.c_str());
      return false;
    }
  }
  return true;
}

struct rusage Usage() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

std::string PageName(long page) {
  char name[32];
  std::snprintf(name, sizeof(name), "%04ld.jpg", page);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, &options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  pdffolder::host::LogSink log(3);  // the add-on's errors on stderr
  pdffolder::host::PosixServices services(&log);
  std::string error;
  std::unique_ptr<pdffolder::host::HostedAddon> hosted =
      pdffolder::host::HostedAddon::Load(options.addon, &services, &error);
  if (!hosted) {
    std::fprintf(stderr, "host_paging: %s\n", error.c_str());
    return 2;
  }
  pdffolder::host::VfsInstance* vfs = &hosted->vfs();

  const auto list_start = std::chrono::steady_clock::now();
  const auto entries = vfs->GetDirectory(pdffolder::host::MakeLocation(options.pdf));
  const double list_ms = MillisecondsSince(list_start);
  if (!entries) {
    std::fprintf(stderr, "host_paging: %s does not list as a folder\n", options.pdf.c_str());
    return 1;
  }
  const long count = static_cast<long>(entries->size());
  const long last = std::min(options.last, count);
  if (options.first > last) {
    std::fprintf(stderr, "host_paging: %s has %ld pages; nothing from page %ld\n",
                 options.pdf.c_str(), count, options.first);
    return 1;
  }
  std::printf("%s: %ld pages, listed in %.1f ms; pages %ld-%ld\n", options.pdf.c_str(), count,
              list_ms, options.first, last);

  // One buffer for the whole run, as a host reading into a stream's buffer
  // would: the add-on's allocations are what this program measures.
  std::vector<unsigned char> buffer(1 << 20);
  std::vector<double> times;
  const struct rusage before = Usage();
  const auto loop_start = std::chrono::steady_clock::now();
  for (long page = options.first; page <= last; ++page) {
    const pdffolder::host::Location location =
        pdffolder::host::MakeLocation(options.pdf, PageName(page));
    const long faults_before = Usage().ru_minflt;
    const auto start = std::chrono::steady_clock::now();
    void* handle = vfs->Open(location);
    if (handle == nullptr) {
      std::fprintf(stderr, "host_paging: %s does not open\n", location.url.c_str());
      return 1;
    }
    int64_t bytes = 0, got;
    while ((got = vfs->Read(handle, buffer.data(), static_cast<int64_t>(buffer.size()))) > 0) {
      bytes += got;
    }
    vfs->Close(handle);
    const double ms = MillisecondsSince(start);
    if (got < 0) {
      std::fprintf(stderr, "host_paging: reading %s failed\n", location.url.c_str());
      return 1;
    }
    times.push_back(ms);
    std::printf("page %4ld %9.1f ms %8lld bytes %7ld faults\n", page, ms,
                static_cast<long long>(bytes), Usage().ru_minflt - faults_before);
    std::fflush(stdout);
  }
  const double loop_ms = MillisecondsSince(loop_start);
  const struct rusage after = Usage();

  const size_t pages = times.size();
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  const double median =
      pages % 2 == 1 ? sorted[pages / 2] : (sorted[pages / 2 - 1] + sorted[pages / 2]) / 2.0;
  const double faults_per_page =
      static_cast<double>(after.ru_minflt - before.ru_minflt) / static_cast<double>(pages);
  const double peak_mib = static_cast<double>(after.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  std::printf(
      "median %.1f ms/page, mean %.1f ms/page, %.0f minor faults/page, "
      "%ld major faults, peak RSS %.1f MiB\n",
      median, loop_ms / static_cast<double>(pages), faults_per_page,
      after.ru_majflt - before.ru_majflt, peak_mib);
  std::printf(
      "summary pages=%zu median_ms=%.2f mean_ms=%.2f faults_per_page=%.1f "
      "major_faults=%ld peak_rss_mib=%.1f\n",
      pages, median, loop_ms / static_cast<double>(pages), faults_per_page,
      after.ru_majflt - before.ru_majflt, peak_mib);
  return 0;
}
