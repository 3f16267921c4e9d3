// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/cache/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "cli/cache/digest.h"
#include "cli/cache/file_io.h"

namespace pdffolder {
namespace cache {

namespace {

// A source record is a few lines; a longer file is not one.
constexpr size_t kMaxRecordBytes = 8191;

}  // namespace

// A strict order: equal times are not earlier either way round. Nanoseconds count only when the
// seconds agree, so {5, 900} comes before {6, 100}.
bool Earlier(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

bool LooksWhole(int dir_fd, const std::string& name, int64_t size) {
  if (!PlausibleSize(size)) return false;
  std::string key_hex;
  uint64_t number = 0;
  if (!ParsePageFileName(name.c_str(), &key_hex, &number)) return false;
  // O_NOATIME: a look at the header is no use of the page, and the access
  // time is the eviction's order (a relatime mount would set it now).
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = openat(dir_fd, name.c_str(), flags | O_NOATIME);
  // The kernel refuses O_NOATIME with EPERM to a caller that neither owns the file nor has the
  // privilege; the second open does without it.
  if (fd < 0 && errno == EPERM) fd = openat(dir_fd, name.c_str(), flags);
  if (fd < 0) return false;
  uint8_t raw[kHeaderSize];
  PageHeader header;
  // Each test relies on the one before: raw is decoded only once read, and header is used only
  // once decoded. Names count pages from 1 and headers from 0, so header.page 0 belongs to number
  // 1; the sum is made in 64 bits, where the highest page does not wrap to 0.
  const bool ok = ReadAt(fd, raw, sizeof(raw), 0) && DecodeHeader(raw, &header) &&
                  static_cast<uint64_t>(size) == kHeaderSize + header.length &&
                  HexOf(header.key, sizeof(header.key)) == key_hex &&
                  number == uint64_t{header.page} + 1;
  close(fd);
  return ok;
}

bool ScanFolder(int dir_fd, bool remove_stale, bool check_whole, FolderScan* scan) {
  // Opened anew because closedir closes the descriptor it reads from, while dir_fd stays the
  // caller's; a dup would also share its read position.
  const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  while (const struct dirent* entry = readdir(dir)) {
    std::string document;
    const bool page = ParsePageFileName(entry->d_name, &document);
    const bool source = !page && ParseSourceFileName(entry->d_name);
    if (!page && !source && !IsTemporaryName(entry->d_name)) continue;
    struct stat st;
    if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    if (page) {
      const bool future = Earlier(now, st.st_atim);
      PageFile file{entry->d_name,
                    document,
                    static_cast<int64_t>(st.st_size),
                    st.st_ino,
                    st.st_atim,
                    future ? now : st.st_atim,
                    PlausibleSize(st.st_size)};
      if (file.whole && (check_whole || future))
        file.whole = LooksWhole(dir_fd, file.name, file.size);
      scan->pages.push_back(file);
    } else if (source) {
      scan->sources.push_back(entry->d_name);
    } else if (remove_stale && now.tv_sec - st.st_mtime > kStaleSeconds) {
      unlinkat(dir_fd, entry->d_name, 0);
    }
  }
  closedir(dir);
  return true;
}

bool RemoveIfUnchanged(int dir_fd, const PageFile& file) {
  struct stat st;
  if (fstatat(dir_fd, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
  // Compared with atime and not with used: for a file dated in the future, used was set back to
  // the scan's time, and the untouched file would look as if read since.
  if (st.st_ino != file.inode || Earlier(file.atime, st.st_atim)) return false;
  return unlinkat(dir_fd, file.name.c_str(), 0) == 0;
}

bool ReadSourceFile(int dir_fd, const std::string& name, SourceRecord* record) {
  const int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text(kMaxRecordBytes, '\0');
  const ssize_t n = pread(fd, &text[0], text.size(), 0);
  close(fd);
  // An empty file ends here too, and so does a failed read, whose -1 must not reach the cast
  // below.
  if (n <= 0) return false;
  text.resize(static_cast<size_t>(n));
  return ParseSourceRecord(text, record);
}

bool OlderThan(int dir_fd, const char* name, int64_t age) {
  struct stat st;
  // A file that cannot be looked at does not count as old, nor does one dated in the future, whose
  // difference is negative.
  return fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && time(nullptr) - st.st_mtime > age;
}

}  // namespace cache
}  // namespace pdffolder
