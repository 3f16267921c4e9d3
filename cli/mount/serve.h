// SPDX-License-Identifier: GPL-2.0-or-later
// Serving a mount through FUSE until it is unmounted, alike for one PDF file
// and for a tree: what opens either hands over the MountedFolder of the
// pages and the operations with their user data; Serve mounts them, forks
// into the background unless told to stay (and reports to syslog there),
// runs libfuse's loop with the render processes, the read-ahead and the
// idle end about it, and tears it all down in order.
//
// libfuse's and fusermount3's own words are folded into the one line the
// tool prints when mounting fails.
#ifndef PDFFOLDER_CLI_MOUNT_SERVE_H_
#define PDFFOLDER_CLI_MOUNT_SERVE_H_

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "cli/mount/mounted_folder.h"
#include "cli/mount/options.h"

struct fuse_lowlevel_ops;

namespace pdffolder {
namespace cli {

// What a mount serves, as what opened the PDF file or the tree made it.
struct Served {
  std::unique_ptr<MountedFolder> folder;  // the pages of every PDF file served
  const struct fuse_lowlevel_ops* ops = nullptr;
  void* user_data = nullptr;  // ops' own
  // What user_data is part of, beside folder; goes before folder.
  std::shared_ptr<void> server;
  // Told the mount's device once it is mounted; may be empty.
  std::function<void(dev_t)> mounted;
};

// Serves what on mount_point (absolute) until it is unmounted, as options
// say; returns the tool's exit status. In the background the process that
// serves ends here, with that status.
int Serve(const MountOptions& options, const std::string& mount_point, Served what);

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_SERVE_H_
