// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/extract_output.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "cli/common/output.h"

namespace pdffolder {
namespace cli {

// Names and creates an output folder, then takes each page file through Start, writing by the
// caller, and Commit or Abandon. The set of temporary names is what ties workers to an interrupt:
// a name in it still needs removing. One mutex guards that set, the totals and the interrupted
// flag, so an interrupt falls before or after a step, not inside it. Begin and End bracket the
// time in which an interrupt reports totals.
std::string DefaultOutputDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t n = name.size();
  // "Book.PDF" gives "Book"; a bare ".pdf" fails n > 4 and gives ".pdf.pages", so the result is
  // not empty here.
  if (n > 4 && strcasecmp(name.c_str() + n - 4, ".pdf") == 0) return name.substr(0, n - 4);
  return name + ".pages";
}

bool MakeDirectories(const std::string& dir) {
  int error = 0;
  // "a/b/c" tries "a", "a/b", "a/b/c"; starting at 1 keeps a leading slash from giving an empty
  // prefix. A failed mkdir does not stop the loop, since only the final stat decides.
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    if (mkdir(dir.substr(0, at).c_str(), 0777) != 0 && errno != EEXIST) error = errno;
  }
  struct stat st;
  if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  PrintError(dir +
             ": cannot create the output folder: " + std::strerror(error != 0 ? error : ENOTDIR));
  return false;
}

bool OutputFiles::Start(const std::string& path, cache::NewFile* file) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = path.rfind('/');
  // Without a slash, npos + 1 wraps to 0: dir is empty and name is the whole path.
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
  // After an interrupt the set is empty, so erase returns 0 and the file is not removed twice.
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
  // Runs with mutex_ held, so it must not call back into this object.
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
