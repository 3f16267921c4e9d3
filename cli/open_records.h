// SPDX-License-Identifier: GPL-2.0-or-later
// What pdffolder open keeps of its mounts (cli/open.h): the user's folder of
// mounts under $XDG_RUNTIME_DIR, and in it the records, one symbolic link per
// mount, named as its folder, pointing at the file it shows, under a lock on
// their folder; and what the mount table says of a folder.
#ifndef PDFFOLDER_CLI_OPEN_RECORDS_H_
#define PDFFOLDER_CLI_OPEN_RECORDS_H_

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace pdffolder {
namespace cli {

// The folder of the records in the folder of mounts; no mount is named so.
constexpr char kRecords[] = ".open";

// $XDG_RUNTIME_DIR, checked as the XDG base directory rules demand of it
// (owned by the user, mode 0700), and the tool's folders in it, made if
// missing. Null after one line on stderr.
std::optional<std::string> MountsFolder();

// Holds the lock on the records while it lives: one open or close at a time.
class RecordsLock {
 public:
  explicit RecordsLock(const std::string& folder)
      : fd_(open((folder + "/" + kRecords).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~RecordsLock() {
    if (fd_ >= 0) close(fd_);
  }
  RecordsLock(const RecordsLock&) = delete;
  RecordsLock& operator=(const RecordsLock&) = delete;

 private:
  int fd_;
};

struct Record {
  std::string name;    // the folder's, under the mounts folder
  std::string source;  // the absolute path of the file it shows
};

// The records of the folder of mounts.
std::vector<Record> ReadRecords(const std::string& folder);

// Whether a pdffolder mount is at path, read from the mount table without
// asking the mount anything (which would count as a use of it).
bool MountedAt(const std::string& path);

// A name under folder that neither a mount nor a record has, made from base.
std::string FreeName(const std::string& folder, const std::string& base);

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_OPEN_RECORDS_H_
