// SPDX-License-Identifier: GPL-2.0-or-later
// The FUSE side of pdffolder mount (libfuse's low-level interface): every
// request becomes a question about one version of the PDF file and its pages
// (cli/mount/mounted_folder.h), answered for the pages as for every PDF folder of a
// folder mount (cli/mount/page_requests.h).
//
//   lookup    a page's entry: its inode of the current version and its true
//             size, rendering the page when the size is not known yet
//   getattr   the folder: the PDF file's times; a page: its version's size
//   readdir   the page names of the current version, without attributes
//   open      the page's bytes, rendered unless kept, read ahead or in the
//             page cache on disk; the open file holds them, so it is its own
//             file whatever happens to the PDF file (read, fstat and mmap
//             agree)
//   read      a slice of the open file's bytes
//   release   drops them
//   forget    lets a version that the kernel no longer knows go
//   getxattr, listxattr
//             the PDF file's access ACL as the folder and its pages show it
//   anything that writes: EROFS (the file system is also mounted "ro")
//
// Owners and modes. The folder and its pages have the PDF file's owner and
// group and its read bits (the folder also x where r), never a write bit,
// and its access ACL mapped alike (cli/mount/acl.h); the kernel checks them
// (the mount always has default_permissions, and the kernel applies the
// ACLs), so that with allow_other nobody reads pages who could not read the
// PDF file.
//
// Timeouts. The folder's status is asked again after kEntrySeconds, so that
// a changed PDF file is noticed then and its pages get inodes of their own.
// The mount never asks the kernel to drop anything: that would wait for
// reads in flight, which may wait for the mount.
//
// Sizes. With lazy sizes a page's size is 0 until the page is rendered
// (opened or read ahead); by default a lookup renders a page whose size is
// not known, and lookups in page order (ls -l, du, tar, file managers) read
// the next pages ahead on the other cores.
//
// Pages, their timeouts, waiting for a render and the errors of a page are
// those of every PDF folder (cli/mount/page_requests.h).
#ifndef PDFFOLDER_CLI_MOUNT_CALLBACKS_H_
#define PDFFOLDER_CLI_MOUNT_CALLBACKS_H_

#include "cli/mount/page_requests.h"

struct fuse_lowlevel_ops;

namespace pdffolder {
namespace cli {

// The operations, for fuse_session_new with a MountedFolder as its user data.
const struct fuse_lowlevel_ops& MountOperations();

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_CALLBACKS_H_
