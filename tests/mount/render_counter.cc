// SPDX-License-Identifier: GPL-2.0-or-later
// Counts the pages a process renders, for tests that must show that
// something renders nothing. Preloaded into the tool (LD_PRELOAD), it appends
// one byte to the file named by PDFFOLDER_RENDER_LOG whenever a JPEG picture
// is begun, which every page render ends in, and then lets libjpeg do it.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {
using StartCompress = void (*)(void* cinfo, int write_all_tables);
}  // namespace

// libjpeg's own declaration, with its struct and its boolean (an int) left
// opaque: only the call is passed on.
extern "C" void jpeg_start_compress(void* cinfo, int write_all_tables) {
  // libjpeg came with the add-on, which was opened with its own scope, out of
  // RTLD_NEXT's reach: asked for by name, it is found loaded already.
  static const StartCompress next = [] {
    void* libjpeg = dlopen("libjpeg.so.62", RTLD_LAZY | RTLD_NOLOAD);
    return reinterpret_cast<StartCompress>(
        libjpeg != nullptr ? dlsym(libjpeg, "jpeg_start_compress") : nullptr);
  }();
  if (next == nullptr) abort();
  if (const char* log = getenv("PDFFOLDER_RENDER_LOG")) {
    const int fd = open(log, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
      if (write(fd, "r", 1) != 1) {
        // A count that is short fails the test that reads it.
      }
      close(fd);
    }
  }
  next(cinfo, write_all_tables);
}
