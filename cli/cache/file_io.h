// SPDX-License-Identifier: GPL-2.0-or-later
// Files that appear whole or not at all.
//
// Whole reads and writes are cli/common/output.h's ReadAt and WriteAll, the
// ones the whole tool uses. A NewFile is made under a temporary name of its
// own in its folder, created O_EXCL and O_NOFOLLOW (never an existing file, never through a link),
// and renamed over its final name once whole, so that a reader finds the old file or the whole new
// one, whenever the writer stops. The page cache writes its files so, and extract its page files.
//
// No locks, no state beyond a NewFile's own: a NewFile belongs to one thread
// at a time.
#ifndef PDFFOLDER_CLI_CACHE_FILE_IO_H_
#define PDFFOLDER_CLI_CACHE_FILE_IO_H_

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

#include "cli/common/output.h"

namespace pdffolder {
namespace cache {

using cli::ReadAt;

class NewFile {
 public:
  NewFile() = default;
  ~NewFile();  // closes the file if still open; removes nothing
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Makes a new file in the folder dir_fd (AT_FDCWD: names are paths) under
  // the name next_name() gives, with mode less the umask, asking next_name
  // again while a name is taken. False with errno set.
  bool Create(int dir_fd, const std::function<std::string()>& next_name, mode_t mode);
  int fd() const { return fd_; }
  const std::string& temporary() const { return temporary_; }

  // Closes the file: 0, or the error close reports (what a network or
  // delayed-allocation file system could not write).
  int Close();
  // Renames the file over name in its folder: 0 or the error.
  int RenameTo(const std::string& name);
  // Removes the file under its temporary name, after a failure.
  void Remove();

 private:
  int dir_fd_ = -1;
  int fd_ = -1;
  std::string temporary_;
};

}  // namespace cache
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_CACHE_FILE_IO_H_
