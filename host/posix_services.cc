// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/posix_services.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pdffolder {
namespace host {

namespace {

// What OpenFile hands out: a heap object rather than the bare descriptor, so
// that a handle used after CloseFile shows up under AddressSanitizer.
struct PosixFile {
  int fd;
};

}  // namespace

void PosixServices::Log(int32_t level, const char* text) {
  if (sink_ != nullptr) sink_->Add(level, text != nullptr ? text : "");
}

// Times are whole seconds since the epoch: timeA is the last access, timeB the
// last status change; only modificationTime means anything to the add-on.
bool PosixServices::StatFile(const char* location, STAT_STRUCTURE* status) {
  if (location == nullptr || status == nullptr) return false;
  struct stat st;
  if (::stat(location, &st) != 0) return false;
  status->size = static_cast<uint64_t>(st.st_size);
  status->timeA = static_cast<int64_t>(st.st_atime);
  status->modificationTime = static_cast<int64_t>(st.st_mtime);
  status->timeB = static_cast<int64_t>(st.st_ctime);
  status->isFolder = S_ISDIR(st.st_mode) ? 1 : 0;
  status->isRegularFile = S_ISREG(st.st_mode) ? 1 : 0;
  return true;
}

void* PosixServices::OpenFile(const char* location, uint32_t /*flags*/) {
  if (location == nullptr) return nullptr;
  int fd;
  do {
    fd = ::open(location, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  return new PosixFile{fd};
}

int64_t PosixServices::ReadFile(void* file, void* buffer, uint64_t size) {
  if (file == nullptr) return -1;
  const int fd = static_cast<PosixFile*>(file)->fd;
  if (size > static_cast<uint64_t>(SSIZE_MAX)) size = SSIZE_MAX;
  ssize_t n;
  do {
    n = ::read(fd, buffer, static_cast<size_t>(size));
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int64_t>(n);
}

int64_t PosixServices::GetFileLength(void* file) {
  if (file == nullptr) return -1;
  struct stat st;
  if (::fstat(static_cast<PosixFile*>(file)->fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

void PosixServices::CloseFile(void* file) {
  if (file == nullptr) return;
  PosixFile* posix_file = static_cast<PosixFile*>(file);
  // No retry on EINTR: on Linux the descriptor is released either way.
  ::close(posix_file->fd);
  delete posix_file;
}

}  // namespace host
}  // namespace pdffolder
