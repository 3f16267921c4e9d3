// SPDX-License-Identifier: GPL-2.0-or-later
#define FUSE_USE_VERSION 31

#include "cli/mount/read_only.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>

#include <cerrno>

namespace pdffolder {
namespace cli {

// True means the request has been answered and req is used up, so the caller must return without
// replying again; on false nothing was sent and the caller still owes the reply.
bool RefuseWriting(fuse_req_t req, const struct fuse_file_info* info) {
  // The access mode is a two-bit value, not a flag, and O_RDONLY is 0, so it has to be masked and
  // compared. O_TRUNC is tested apart because O_RDONLY | O_TRUNC passes the first test yet may
  // empty the file.
  if ((info->flags & O_ACCMODE) == O_RDONLY && (info->flags & O_TRUNC) == 0) return false;
  fuse_reply_err(req, EROFS);
  return true;
}

namespace {

void ReadOnlySetattr(fuse_req_t req, fuse_ino_t, struct stat*, int, struct fuse_file_info*) {
  fuse_reply_err(req, EROFS);
}
void ReadOnlyMknod(fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) {
  fuse_reply_err(req, EROFS);
}
void ReadOnlyMkdir(fuse_req_t req, fuse_ino_t, const char*, mode_t) { fuse_reply_err(req, EROFS); }
// Serves both unlink and rmdir, whose handlers have the same signature.
void ReadOnlyName(fuse_req_t req, fuse_ino_t, const char*) { fuse_reply_err(req, EROFS); }
void ReadOnlySymlink(fuse_req_t req, const char*, fuse_ino_t, const char*) {
  fuse_reply_err(req, EROFS);
}
void ReadOnlyRename(fuse_req_t req, fuse_ino_t, const char*, fuse_ino_t, const char*,
                    unsigned int) {
  fuse_reply_err(req, EROFS);
}
void ReadOnlyLink(fuse_req_t req, fuse_ino_t, fuse_ino_t, const char*) {
  fuse_reply_err(req, EROFS);
}
void ReadOnlyWrite(fuse_req_t req, fuse_ino_t, const char*, size_t, off_t, struct fuse_file_info*) {
  fuse_reply_err(req, EROFS);
}
// Answers for itself because, with no create handler, the kernel falls back to mknod followed by
// open.
void ReadOnlyCreate(fuse_req_t req, fuse_ino_t, const char*, mode_t, struct fuse_file_info*) {
  fuse_reply_err(req, EROFS);
}
void ReadOnlySetxattr(fuse_req_t req, fuse_ino_t, const char*, const char*, size_t, int) {
  fuse_reply_err(req, EROFS);
}
void ReadOnlyRemovexattr(fuse_req_t req, fuse_ino_t, const char*) { fuse_reply_err(req, EROFS); }

}  // namespace

// Overwrites these entries and leaves the others, open included, as they were. Call it before
// fuse_session_new, which copies the table.
void RefuseChanges(struct fuse_lowlevel_ops* ops) {
  ops->setattr = ReadOnlySetattr;
  ops->mknod = ReadOnlyMknod;
  ops->mkdir = ReadOnlyMkdir;
  ops->unlink = ReadOnlyName;
  ops->rmdir = ReadOnlyName;
  ops->symlink = ReadOnlySymlink;
  ops->rename = ReadOnlyRename;
  ops->link = ReadOnlyLink;
  ops->write = ReadOnlyWrite;
  ops->create = ReadOnlyCreate;
  ops->setxattr = ReadOnlySetxattr;
  ops->removexattr = ReadOnlyRemovexattr;
}

}  // namespace cli
}  // namespace pdffolder
