// SPDX-License-Identifier: GPL-2.0-or-later
#define FUSE_USE_VERSION 31

#include "cli/mount/callbacks.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "cli/mount/acl.h"
#include "cli/mount/mounted_folder.h"
#include "cli/mount/page_requests.h"
#include "cli/mount/versions.h"

namespace pdffolder {
namespace cli {

namespace {

// Answers libfuse's low-level requests for a mount that shows one PDF file as a single flat folder
// of pages. The root inode is handled here from the current PdfVersion, while requests for other
// inodes go to the page request functions. The MountedFolder comes from the request's user data,
// and each handler that needs a version takes a shared_ptr to it, so the version outlives the
// request even if the file changes meanwhile. Opening the folder or a page sets up the state in
// info that the later read and release calls use. MountOperations hands out the finished table of
// callbacks.
MountedFolder* Mount(fuse_req_t req) { return static_cast<MountedFolder*>(fuse_req_userdata(req)); }

// With ACL support in the kernel, a PDF file of mode 0640 gives a folder of mode 0750: the owner's
// 6 becomes 7, the group's 4 becomes 5, and 0 stays 0. Without it only the owner's bits remain,
// 0700.
void FolderStatus(const PdfVersion& version, struct stat* st) {
  std::memset(st, 0, sizeof(*st));
  FillFromPdf(version.status(), st);
  // Set after FillFromPdf, so that the folder has the inode number the other handlers compare
  // with, whatever was filled in.
  st->st_ino = kRootInode;
  // Who may read the file may enter the folder.
  st->st_mode = S_IFDIR | ShownPermissions(version.status().st_mode, ShownAs::kPdfFolder);
  st->st_nlink = 2;
}

// Reads errno, so it must be called straight after the call that failed, before anything else can
// overwrite it.
int FileError() { return errno == ENOENT || errno == ENOTDIR ? ENOENT : EIO; }

void OnInit(void*, struct fuse_conn_info* conn) {
  // Plain readdir: a listing with attributes would render every page.
  conn->want &= ~FUSE_CAP_READDIRPLUS;
  WantAcls(conn);
}

void OnLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  MountedFolder* mount = Mount(req);
  if (parent != kRootInode) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  LookupPage(
      req, mount,
      [mount](int* error) {
        std::shared_ptr<PdfVersion> version = mount->versions().Current();
        if (!version) *error = FileError();
        return version;
      },
      name);
}

void OnForget(fuse_req_t req, fuse_ino_t ino, uint64_t count) {
  ForgetPage(Mount(req), ino, count);
  // The kernel expects no answer to a forget, but the request still has to be ended with this call
  // to be freed.
  fuse_reply_none(req);
}

void OnForgetMulti(fuse_req_t req, size_t count, struct fuse_forget_data* forgets) {
  for (size_t i = 0; i < count; ++i) ForgetPage(Mount(req), forgets[i].ino, forgets[i].nlookup);
  fuse_reply_none(req);
}

void OnGetattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* info) {
  MountedFolder* mount = Mount(req);
  if (ino != kRootInode) {
    PageStatus(req, mount, ino, info);
    return;
  }
  const std::shared_ptr<PdfVersion> version = mount->versions().Current();
  if (!version) {
    fuse_reply_err(req, EIO);
    return;
  }
  struct stat st;
  FolderStatus(*version, &st);
  fuse_reply_attr(req, &st, kEntrySeconds);
}

void OnOpendir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* info) {
  MountedFolder* mount = Mount(req);
  if (ino != kRootInode) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  if ((info->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(req, EROFS);
    return;
  }
  std::shared_ptr<PdfVersion> version = mount->versions().Current();
  // A version that ends while it is listed (its file changed) leaves the
  // listing to the version after it.
  for (int attempt = 0; version && mount->Pages(*version) < 0 && version->ended() && attempt < 3;
       ++attempt) {
    // Only an ended version is replaced, at most three times; a failure of a version that is still
    // current goes straight to the check below.
    version = mount->versions().Current();
  }
  if (!version || mount->Pages(*version) < 0) {
    fuse_reply_err(req, EIO);
    return;
  }
  // The version is moved from here, so it must not be used after this call.
  OpenPages(req, std::move(version), kRootInode, kRootInode, info);
}

void OnReaddir(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, struct fuse_file_info* info) {
  ReadPages(req, size, offset, info, false);
}

void OnReleasedir(fuse_req_t req, fuse_ino_t, struct fuse_file_info* info) {
  ReleasePages(req, info);
}

void OnOpen(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* info) {
  // Nothing is sent here on true, so RefuseWriting must have answered the request by then.
  if (RefuseWriting(req, info)) return;
  if (ino == kRootInode) {
    fuse_reply_err(req, EISDIR);
    return;
  }
  OpenPage(req, Mount(req), ino, info);
}

void OnRead(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, struct fuse_file_info* info) {
  ReadPage(req, size, offset, info);
}

void OnRelease(fuse_req_t req, fuse_ino_t, struct fuse_file_info* info) { ReleasePage(req, info); }

void OnStatfs(fuse_req_t req, fuse_ino_t) {
  struct statvfs st;
  // Block and file counts stay 0, so tools such as df see a file system without size or free
  // space.
  std::memset(&st, 0, sizeof(st));
  st.f_bsize = 65536;
  st.f_namemax = 255;
  st.f_flag = ST_RDONLY;
  fuse_reply_statfs(req, &st);
}

// Returns an errno value instead of replying, so that reading an attribute and listing the names
// can share it.
int ShownAcl(MountedFolder* mount, fuse_ino_t ino, const char* attribute, std::string* shown) {
  if (ino != kRootInode) return PageAcl(mount, ino, attribute, shown);
  const std::shared_ptr<PdfVersion> version = mount->versions().Current();
  if (!version) return EIO;
  return VersionAcl(*version, ShownAs::kPdfFolder, attribute, shown);
}

void OnGetxattr(fuse_req_t req, fuse_ino_t ino, const char* name, size_t size) {
  std::string value;
  const int error = ShownAcl(Mount(req), ino, name, &value);
  ReplyAttribute(req, error, value, size);
}

void OnListxattr(fuse_req_t req, fuse_ino_t ino, size_t size) {
  std::string access;
  const int error = ShownAcl(Mount(req), ino, kAccessAclName, &access);
  ReplyAttributeNames(req, error, access, "", size);
}

struct fuse_lowlevel_ops Operations() {
  struct fuse_lowlevel_ops ops;
  std::memset(&ops, 0, sizeof(ops));
  ops.init = OnInit;
  ops.lookup = OnLookup;
  ops.forget = OnForget;
  ops.forget_multi = OnForgetMulti;
  ops.getattr = OnGetattr;
  ops.opendir = OnOpendir;
  ops.readdir = OnReaddir;
  ops.releasedir = OnReleasedir;
  ops.open = OnOpen;
  ops.read = OnRead;
  ops.release = OnRelease;
  ops.statfs = OnStatfs;
  ops.getxattr = OnGetxattr;
  ops.listxattr = OnListxattr;
  RefuseChanges(&ops);
  return ops;
}

}  // namespace

const struct fuse_lowlevel_ops& MountOperations() {
  // Built once, on the first call, and kept until the program ends, so the reference stays valid
  // for a whole session.
  static const struct fuse_lowlevel_ops kOperations = Operations();
  return kOperations;
}

}  // namespace cli
}  // namespace pdffolder
