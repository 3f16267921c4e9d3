// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/cache/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace pdffolder {
namespace cache {

namespace {

// Names are made of a process id and a counter at least: a name taken this
// often is not one of ours to wait for.
constexpr int kCreateTries = 100;

}  // namespace

NewFile::~NewFile() {
  if (fd_ >= 0) close(fd_);
}

bool NewFile::Create(int dir_fd, const std::function<std::string()>& next_name, mode_t mode) {
  dir_fd_ = dir_fd;
  for (int attempt = 0; attempt < kCreateTries; ++attempt) {
    temporary_ = next_name();
    fd_ = openat(dir_fd, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 mode);
    if (fd_ >= 0) return true;
    if (errno != EEXIST && errno != EINTR) return false;
  }
  return false;
}

int NewFile::Close() {
  if (fd_ < 0) return 0;
  const int closed = close(fd_);
  fd_ = -1;
  // After EINTR the descriptor is closed all the same, and what was written
  // stands.
  return closed != 0 && errno != EINTR ? errno : 0;
}

int NewFile::RenameTo(const std::string& name) {
  return renameat(dir_fd_, temporary_.c_str(), dir_fd_, name.c_str()) == 0 ? 0 : errno;
}

void NewFile::Remove() { unlinkat(dir_fd_, temporary_.c_str(), 0); }

}  // namespace cache
}  // namespace pdffolder
