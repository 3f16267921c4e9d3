// SPDX-License-Identifier: GPL-2.0-or-later
// The FUSE side of pdffolder mount DIR (libfuse's low-level interface): the
// tree's own folders, files and symbolic links (cli/mount/tree.h), answered
// from the tree as it is, and the PDF folders and their pages handed to
// PdfFolders (cli/mount/pdf_folders.h).
//
//   lookup      a name of a folder: its node and status; in a PDF folder, a
//               page (the server's)
//   getattr     a node's status as it is now; a page's (the server's)
//   readlink    a link's own target: the kernel follows it, so that a link
//               to a PDF within the tree is a folder too, and one that leaves
//               the tree leaves it
//   opendir, readdir, readdirplus
//               a folder's entries as the file system lists them, a PDF file
//               as a folder; readdirplus looks each up (so that ls -l asks
//               nothing more), and never enters a PDF folder to do it
//   open, read  a file's own bytes, from a descriptor opened at open
//   statfs      the tree's file system, read-only
//   getxattr, listxattr
//               the POSIX ACLs of what it shows (cli/mount/acl.h), which the
//               kernel applies; no other attribute
//   forget      drops the nodes the kernel no longer holds
//   anything that writes: EROFS (the file system is also mounted "ro")
//
// Timeouts. Names and statuses of the tree are kept by the kernel for
// kTreeSeconds, so that a change of the tree shows within that time; a
// listing is read afresh each time a folder is opened.
//
// Thread-safe, as the tree and the server are.
#ifndef PDFFOLDER_CLI_MOUNT_TREE_CALLBACKS_H_
#define PDFFOLDER_CLI_MOUNT_TREE_CALLBACKS_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/mount/tree.h"

struct fuse_lowlevel_ops;
struct fuse_file_info;
struct fuse_req;

namespace pdffolder {
namespace cli {

// How long the kernel keeps a name and a status of the tree.
constexpr double kTreeSeconds = 1.0;

class PdfFolders;

// The user data of TreeOperations.
struct TreeMount {
  Tree* tree;
  PdfFolders* pdfs;
};

// The operations, for fuse_session_new with a TreeMount as its user data.
const struct fuse_lowlevel_ops& TreeOperations();

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_TREE_CALLBACKS_H_
