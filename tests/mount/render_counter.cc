// SPDX-License-Identifier: GPL-2.0-or-later
// Counts the pages a process renders, for tests that must show that
// something renders nothing. Preloaded into the tool (LD_PRELOAD), it appends
// one byte to the file named by PDFFOLDER_RENDER_LOG whenever a JPEG file is
// finished, which every page render ends in, and then lets libjpeg do it.
// With PDFFOLDER_RENDER_DELAY_MS, each page takes that many milliseconds
// longer, so that a test can act while a page renders, whatever the machine's
// speed.
// The encoder also compresses small pictures of its own (the blocks it
// gathers, and a once-per-process check of libjpeg) that are never finished
// or are far smaller than any page, so they are not counted.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <jpeglib.h>

namespace {
using FinishCompress = void (*)(j_compress_ptr cinfo);
// Every page is rendered to this many pixels on its longer side or close to
// it; the encoder's own check picture is a few dozen pixels.
constexpr JDIMENSION kSmallestPage = 256;
// Opened when the process starts: a render process may open no file for
// writing once it renders.
const int log_fd = [] {
  const char* log = getenv("PDFFOLDER_RENDER_LOG");
  return log != nullptr ? open(log, O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
}();
}  // namespace

extern "C" void jpeg_finish_compress(j_compress_ptr cinfo) {
  // libjpeg came with the add-on, which was opened with its own scope, out of
  // RTLD_NEXT's reach: asked for by name, it is found loaded already.
  static const FinishCompress next = [] {
    void* libjpeg = dlopen("libjpeg.so.62", RTLD_LAZY | RTLD_NOLOAD);
    return reinterpret_cast<FinishCompress>(
        libjpeg != nullptr ? dlsym(libjpeg, "jpeg_finish_compress") : nullptr);
  }();
  if (next == nullptr) abort();
  const bool page = cinfo->image_width >= kSmallestPage || cinfo->image_height >= kSmallestPage;
  if (page && log_fd >= 0 && write(log_fd, "r", 1) != 1) {
    // A count that is short fails the test that reads it.
  }
  if (const char* delay = getenv("PDFFOLDER_RENDER_DELAY_MS"); page && delay != nullptr) {
    const long ms = atol(delay);
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000};
    // A signal the process handles meanwhile does not cut the delay short.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
  next(cinfo);
}
