// SPDX-License-Identifier: GPL-2.0-or-later
// Which file systems are pdffolder mounts, known without asking them
// anything: a tree mount must never wait on a request to a pdffolder mount
// (another, or itself bind-mounted into its tree), since that mount may be
// waiting on it. A stat(2) of a path in a FUSE mount, an open or a statfs is
// such a request; the mount table is not, nor a statx(2) with
// AT_STATX_DONT_SYNC, which answers from what the kernel holds (and always
// gives the device, which comes from the mount itself).
//
// The table is /proc/self/mountinfo, read again only once the kernel says it
// changed (poll(2) on it): asked only where a walk crosses from one file
// system into another, so most lookups never look.
//
// Thread-safe.
#ifndef PDFFOLDER_CLI_MOUNT_MOUNT_TABLE_H_
#define PDFFOLDER_CLI_MOUNT_MOUNT_TABLE_H_

#include <sys/types.h>

#include <mutex>
#include <set>
#include <string>

#include "port/thread_annotations.h"

namespace pdffolder {
namespace cli {

// The devices of the mounts of type "fuse.pdffolder" in mountinfo(5) text.
std::set<dev_t> PdffolderDevices(const std::string& mountinfo);

// The device and inode number of what lies at path in the folder dirfd (""
// for dirfd itself), no symbolic link followed, as the kernel holds them:
// nothing is asked of a FUSE mount there. False with errno set when there is
// nothing.
bool DeviceAt(int dirfd, const char* path, dev_t* dev, ino_t* ino);

class PdffolderMounts {
 public:
  PdffolderMounts() = default;
  ~PdffolderMounts();
  PdffolderMounts(const PdffolderMounts&) = delete;
  PdffolderMounts& operator=(const PdffolderMounts&) = delete;

  // A device that counts as a pdffolder mount whatever the table says of
  // it: the mount's own (its type may have been named otherwise).
  void Add(dev_t dev);
  // Whether dev is a pdffolder mount's, as the table is now.
  bool Holds(dev_t dev);

 private:
  void Read() REQUIRES(mutex_);

  std::mutex mutex_;
  int fd_ GUARDED_BY(mutex_) = -1;
  bool opened_ GUARDED_BY(mutex_) = false;
  std::set<dev_t> listed_ GUARDED_BY(mutex_);
  std::set<dev_t> added_ GUARDED_BY(mutex_);
};

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_MOUNT_TABLE_H_
