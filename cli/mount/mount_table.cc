// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/mount/mount_table.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

namespace pdffolder {
namespace cli {

namespace {

constexpr char kPdffolderType[] = "fuse.pdffolder";

}  // namespace

std::set<dev_t> PdffolderDevices(const std::string& mountinfo) {
  // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE
  // SUPER-OPTIONS; the kernel escapes blanks in paths (\040), so fields
  // split at blanks.
  std::set<dev_t> devices;
  std::istringstream lines(mountinfo);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, field;
    if (!(fields >> id >> parent >> numbers)) continue;
    while (fields >> field && field != "-") {
    }
    std::string type;
    if (field != "-" || !(fields >> type) || type != kPdffolderType) continue;
    unsigned major_number = 0, minor_number = 0;
    char colon = 0;
    std::istringstream device(numbers);
    if (device >> major_number >> colon >> minor_number && colon == ':') {
      devices.insert(makedev(major_number, minor_number));
    }
  }
  return devices;
}

bool DeviceAt(int dirfd, const char* path, dev_t* dev, ino_t* ino) {
  struct statx found;
  const int flags = AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT |
                    (path[0] == '\0' ? AT_EMPTY_PATH : 0);
  if (statx(dirfd, path, flags, STATX_INO, &found) != 0) {
    return false;
  }
  *dev = makedev(found.stx_dev_major, found.stx_dev_minor);
  *ino = static_cast<ino_t>(found.stx_ino);
  return true;
}

PdffolderMounts::~PdffolderMounts() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) close(fd_);
}

void PdffolderMounts::Add(dev_t dev) {
  std::lock_guard<std::mutex> lock(mutex_);
  added_.insert(dev);
}

bool PdffolderMounts::Holds(dev_t dev) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!opened_) {
    opened_ = true;
    fd_ = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0) Read();
  } else if (fd_ >= 0) {
    // The kernel marks the table changed for each reader, until it polls.
    struct pollfd changed = {fd_, POLLPRI, 0};
    if (poll(&changed, 1, 0) > 0 && (changed.revents & (POLLERR | POLLPRI)) != 0) Read();
  }
  return listed_.count(dev) != 0 || added_.count(dev) != 0;
}

void PdffolderMounts::Read() {
  std::string text;
  char chunk[8192];
  ssize_t n = 0;
  if (lseek(fd_, 0, SEEK_SET) == 0) {
    while ((n = read(fd_, chunk, sizeof(chunk))) > 0) text.append(chunk, static_cast<size_t>(n));
  }
  // A table that cannot be read keeps what it said last.
  if (n == 0) listed_ = PdffolderDevices(text);
}

}  // namespace cli
}  // namespace pdffolder
