// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/extract_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace pdffolder {
namespace cli {

bool OutputFiles::Start(const std::string& path, cache::NewFile* file) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = path.rfind('/');
  const std::string dir = path.substr(0, slash + 1);
  const std::string name = path.substr(slash + 1);
  std::lock_guard<std::mutex> lock(mutex_);
  if (interrupted_) {
    errno = EINTR;
    return false;
  }
  const auto next_name = [&] {
    return dir + "." + name + "." + std::to_string(getpid()) + "-" + std::to_string(counter++);
  };
  // As the page file itself would be made: 0666 less the umask.
  if (!file->Create(AT_FDCWD, next_name, 0666)) return false;
  temporary_.insert(file->temporary());
  return true;
}

void OutputFiles::Abandon(cache::NewFile* file) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (temporary_.erase(file->temporary()) != 0) file->Remove();
}

bool OutputFiles::Commit(cache::NewFile* file, const std::string& path, int64_t bytes,
                         const std::function<void()>& counted) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (interrupted_) {
    errno = EINTR;
    return false;
  }
  temporary_.erase(file->temporary());
  const int error = file->RenameTo(path);
  if (error != 0) {
    file->Remove();
    errno = error;
    return false;
  }
  ++written_;
  bytes_ += bytes;
  counted();
  return true;
}

void OutputFiles::Begin() {
  std::lock_guard<std::mutex> lock(mutex_);
  writing_ = true;
}

void OutputFiles::Interrupt(const Tell& tell) {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted_ = true;
  for (const std::string& path : temporary_) unlink(path.c_str());
  temporary_.clear();
  if (writing_) tell(written_, bytes_);
}

size_t OutputFiles::End(const Tell& tell) {
  std::lock_guard<std::mutex> lock(mutex_);
  tell(written_, bytes_);
  writing_ = false;
  return written_;
}

}  // namespace cli
}  // namespace pdffolder
