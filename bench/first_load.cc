// SPDX-License-Identifier: GPL-2.0-or-later
// first_load: THREADS host threads ask about one PDF at the same moment, as
// a host's thumbnailer and file list might when a folder opens, and the peak
// resident set size shows how many loads of it were made.
//
//   build/bench/first_load [--threads N] [--addon PATH] FILE.pdf
//
// The add-on is loaded through the stand-in host's own code. Each thread lists
// the folder (which loads the document) and exits; the last line is for
// scripts:
//   summary threads=N pages=P ms=X peak_rss_mib=X
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/hosted_addon.h"
#include "host/location.h"
#include "host/posix_services.h"

int main(int argc, char** argv) {
  int threads = 8;
  std::string addon = PDFFOLDER_ADDON;
  std::string pdf;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--addon") == 0 && i + 1 < argc) {
      addon = argv[++i];
    } else {
      pdf = argv[i];
    }
  }
  if (pdf.empty() || threads < 1) {
    std::fputs("usage: first_load [--threads N] [--addon PATH] FILE.pdf\n", stderr);
    return 2;
  }
  pdffolder::host::LogSink log(3);
  pdffolder::host::PosixServices services(&log);
  std::string error;
  std::unique_ptr<pdffolder::host::HostedAddon> hosted =
      pdffolder::host::HostedAddon::Load(addon, &services, &error);
  if (!hosted) {
    std::fprintf(stderr, "first_load: %s\n", error.c_str());
    return 2;
  }
  pdffolder::host::VfsInstance* vfs = &hosted->vfs();
  const pdffolder::host::Location folder = pdffolder::host::MakeLocation(pdf);
  std::atomic<int> ready{0};
  std::atomic<long> pages{-1};
  std::vector<std::thread> workers;
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < threads) std::this_thread::yield();
      const auto entries = vfs->GetDirectory(folder);
      pages.store(entries ? static_cast<long>(entries->size()) : -1);
    });
  }
  for (std::thread& worker : workers) worker.join();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("summary threads=%d pages=%ld ms=%.1f peak_rss_mib=%.1f\n", threads, pages.load(), ms,
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  return pages.load() < 0 ? 1 : 0;
}
