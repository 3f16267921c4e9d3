// SPDX-License-Identifier: GPL-2.0-or-later
// Both mounts are read-only whatever they are asked (they are also mounted
// "ro"): every request that would write is answered EROFS.
#ifndef PDFFOLDER_CLI_MOUNT_READ_ONLY_H_
#define PDFFOLDER_CLI_MOUNT_READ_ONLY_H_

struct fuse_file_info;
struct fuse_lowlevel_ops;
struct fuse_req;

namespace pdffolder {
namespace cli {

// Whether an open asks to write (then answered EROFS).
bool RefuseWriting(fuse_req* req, const struct fuse_file_info* info);
// Sets every operation that would change the file system to answer EROFS.
void RefuseChanges(struct fuse_lowlevel_ops* ops);

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_READ_ONLY_H_
