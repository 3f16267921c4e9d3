// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/cache/cache_mark.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "cli/cache/file_io.h"
#include "cli/cache/page_file.h"
#include "cli/common/output.h"

namespace pdffolder {
namespace cache {

// Recognises and writes the tag files that make a folder the cache's. The two mark checks compare
// only the leading bytes of a file, so text after the compared lines may change without a folder
// losing its mark. WriteMark puts those compared lines first, so a tag it has written in full
// satisfies HasOwnMark. The folder descriptor stays the caller's and is not closed here.
const char kMarkName[] = "CACHEDIR.TAG";

namespace {

// The standard's signature line, then the line that tells the cache's tag
// from another program's: both are the mark.
constexpr char kMarkLines[] =
    "Signature: 8a477f597d28d172789f06886806bc55\n"
    "# This file is a cache directory tag created by pdffolder for the pages it renders.\n";
constexpr char kMarkRest[] =
    "# pdffolder removes files from, and changes the mode of, no folder without it.\n"
    "# For information about cache directory tags, see https://bford.info/cachedir/\n";

constexpr char kOlderMarkName[] = ".pdffolder-cache";
constexpr char kOlderMarkLine[] = "pdffolder page cache 1";

// Whether the file name in the folder begins with text.
bool BeginsWith(int dir_fd, const char* name, const char* text) {
  // O_NONBLOCK keeps the open from waiting for a writer when the name turns out to be a FIFO.
  const int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const size_t size = std::strlen(text);
  std::string read(size, '\0');
  const bool ok = ReadAt(fd, &read[0], size, 0) && read == text;
  close(fd);
  return ok;
}

}  // namespace

bool HasOwnMark(int dir_fd) { return BeginsWith(dir_fd, kMarkName, kMarkLines); }

bool HasOlderMark(int dir_fd) { return BeginsWith(dir_fd, kOlderMarkName, kOlderMarkLine); }

void WriteMark(int dir_fd) {
  const int fd =
      openat(dir_fd, kMarkName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = std::string(kMarkLines) + kMarkRest;
  const bool ok = cli::WriteAll(fd, text.data(), text.size());
  close(fd);
  // A partly written tag would fail HasOwnMark, yet its name would make O_EXCL refuse each later
  // attempt, so it is taken away again.
  if (!ok) unlinkat(dir_fd, kMarkName, 0);
}

bool HoldsOnlyOwnNames(int dir_fd) {
  // Opening "." gives a descriptor with a read position of its own, which closedir may close while
  // dir_fd stays open and unmoved.
  const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) {
    // fdopendir takes over fd only when it succeeds; after a failure it is still ours to close.
    if (fd >= 0) close(fd);
    return false;
  }
  // Nothing clears this in an empty folder, which therefore counts as the cache's own.
  bool only_own = true;
  while (const struct dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (!ParsePageFileName(name) && !ParseSourceFileName(name) && !IsTemporaryName(name) &&
        std::strcmp(name, kOlderMarkName) != 0) {
      only_own = false;
    }
  }
  closedir(dir);
  return only_own;
}

}  // namespace cache
}  // namespace pdffolder
