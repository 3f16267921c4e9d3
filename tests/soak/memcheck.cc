// SPDX-License-Identifier: GPL-2.0-or-later
// pdffolder_memcheck PDF [PAGES]: opens, reads and closes PAGES pages (default
// 300) of PDF one after another through the loaded add-on, as a viewer paging
// through a manual would, and prints the peak resident memory after the first
// 30 pages and after all of them, against a bound derived from what the caches
// may hold. Exits 1 when the bound is exceeded or the peak keeps growing.
//
// The bound: the resident memory once the document is loaded and its first
// page rendered (the program, poppler, fonts, the document's bytes), plus
// eight cached page pictures of the largest size seen, plus one render in
// flight (one thread here), which holds poppler's bitmap of the page and the
// JPEG output: 4 bytes per pixel of a page whose longer side is 2560 pixels,
// twice over for poppler's Splash bitmap and the image copied out of it. Three
// cached documents would add two more files' bytes and structures; this check
// reads one file. A margin of 32 MiB covers poppler's per-page state and the
// allocator.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/hosted_addon.h"
#include "host/location.h"
#include "host/posix_services.h"

namespace {

long PeakKiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

long CurrentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PDF [PAGES]\n", argv[0]);
    return 2;
  }
  const std::string pdf = argv[1];
  const int wanted = argc > 2 ? std::atoi(argv[2]) : 300;

  pdffolder::host::LogSink log(3);
  pdffolder::host::PosixServices services(&log);
  std::string error;
  auto hosted = pdffolder::host::HostedAddon::Load(PDFFOLDER_ADDON, &services, &error);
  if (!hosted) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  pdffolder::host::VfsInstance* vfs = &hosted->vfs();
  const auto entries = vfs->GetDirectory(pdffolder::host::MakeLocation(pdf));
  if (!entries) {
    std::fprintf(stderr, "%s does not load\n", pdf.c_str());
    return 2;
  }
  const int pages = std::min<int>(wanted, static_cast<int>(entries->size()));

  long baseline = 0, peak_30 = 0;
  int64_t largest = 0;
  std::vector<uint8_t> buffer;
  for (int page = 1; page <= pages; ++page) {
    void* handle = vfs->Open(pdffolder::host::MakeLocation(pdf, (*entries)[page - 1].name));
    if (handle == nullptr) {
      std::fprintf(stderr, "page %d does not open\n", page);
      return 1;
    }
    const int64_t length = vfs->GetLength(handle);
    largest = std::max(largest, length);
    buffer.resize(static_cast<size_t>(length));
    vfs->Read(handle, buffer.data(), length);
    vfs->Close(handle);
    if (page == 1) baseline = CurrentKiB();
    if (page == 30) peak_30 = PeakKiB();
    if (page % 50 == 0) {
      std::printf("  after %3d pages: resident %ld MiB, peak %ld MiB\n", page, CurrentKiB() / 1024,
                  PeakKiB() / 1024);
    }
  }
  const long peak = PeakKiB();
  const long render_kib = 2L * 2560 * 2560 * 4 / 1024;
  const long bound = baseline + 8 * largest / 1024 + render_kib + 32 * 1024;
  std::printf("%d pages of %s\n", pages, pdf.c_str());
  std::printf("  resident after page 1      %ld MiB\n", baseline / 1024);
  std::printf("  largest page picture       %lld KiB\n", static_cast<long long>(largest / 1024));
  std::printf("  peak after 30 pages        %ld MiB\n", peak_30 / 1024);
  std::printf("  peak after %3d pages       %ld MiB\n", pages, peak / 1024);
  std::printf("  bound                      %ld MiB (page 1 + 8 pictures + one render + 32 MiB)\n",
              bound / 1024);
  // Growth with the number of pages: the peak after all pages may exceed the
  // peak after 30 by no more than the allocator's slack.
  const bool bounded = peak <= bound;
  const bool flat = peak <= peak_30 + 16 * 1024;
  std::printf("%s\n", bounded && flat ? "PASS" : "FAIL");
  return bounded && flat ? 0 : 1;
}
