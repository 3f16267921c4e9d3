// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/mount/mount_checks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cli/common/output.h"

namespace pdffolder {
namespace cli {

// Probes the mount point and the FUSE device with plain system calls, before RunMount loads the
// add-on. The first test that fails prints its own message and returns false, so the caller only
// has to return its status. Both functions close what they open, so a passing check leaves nothing
// held for the mount.
bool CheckMountPoint(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOTCONN) {
      // A FUSE mount whose process ended is still mounted there.
      PrintError(path + ": " + std::strerror(errno) +
                 " (a mount whose process has ended; unmount it with fusermount3 -u " + path + ")");
    } else {
      PrintError(path + ": " + std::strerror(errno));
    }
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    PrintError(path + ": not a directory (the mount point must be an empty directory)");
    return false;
  }
  // A file system's root, on another device than the folder it is in.
  struct stat parent;
  // At the root of a mounted file system ".." leads to the folder outside it, hence the differing
  // device. For "/" both are the same, and the test passes.
  if (stat((path + "/..").c_str(), &parent) == 0 && parent.st_dev != st.st_dev) {
    PrintError(path + ": already mounted (unmount it first: fusermount3 -u " + path + ")");
    return false;
  }
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    PrintError(path + ": " + std::strerror(errno));
    return false;
  }
  bool empty = true;
  // One entry besides these two is enough, hidden names included.
  while (struct dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(dir);
  if (!empty) PrintError(path + ": not empty (the mount point must be an empty directory)");
  return empty;
}

bool CheckFuseDevice() {
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  // ENOENT means there is no device node; ENODEV and ENXIO mean a node with no driver behind it.
  if (errno == ENOENT || errno == ENODEV || errno == ENXIO) {
    PrintError("cannot mount: /dev/fuse is missing (FUSE is not available here)");
  } else {
    PrintError(std::string("cannot mount: /dev/fuse: ") + std::strerror(errno));
  }
  return false;
}

}  // namespace cli
}  // namespace pdffolder
