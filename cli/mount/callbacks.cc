// SPDX-License-Identifier: GPL-2.0-or-later
#define FUSE_USE_VERSION 31

#include "cli/mount/callbacks.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/mount/folder.h"
#include "vfs/page_name.h"

namespace pdffolder {
namespace cli {

namespace {

MountedFolder* Mount(fuse_req_t req) { return static_cast<MountedFolder*>(fuse_req_userdata(req)); }

std::atomic<struct fuse_session*> served_session{nullptr};

// Whether the one who asked no longer waits for the answer: the request was
// interrupted (the reader was killed, or gave up on a signal), or the mount
// is going away.
Prefetcher::Interrupted Abandoned(fuse_req_t req) {
  return [req] {
    struct fuse_session* session = served_session.load();
    return fuse_req_interrupted(req) != 0 || (session != nullptr && fuse_session_exited(session));
  };
}

// One open page: its bytes, which stay what they are for as long as it is
// open.
struct OpenPage {
  PageBytes bytes;
};

// An open folder: the version it lists.
struct OpenFolder {
  std::shared_ptr<PdfVersion> version;
};

// The PDF file's times and owner, and its read bits: whoever may not read
// the file may not read its pages (the kernel checks, default_permissions).
void FillFromPdf(const struct stat& pdf, struct stat* st) {
  st->st_atim = pdf.st_atim;
  st->st_mtim = pdf.st_mtim;
  st->st_ctim = pdf.st_ctim;
  st->st_uid = pdf.st_uid;
  st->st_gid = pdf.st_gid;
}

mode_t ReadBits(const struct stat& pdf) { return pdf.st_mode & 0444; }

void FolderStatus(const PdfVersion& version, struct stat* st) {
  std::memset(st, 0, sizeof(*st));
  FillFromPdf(version.status(), st);
  st->st_ino = kRootInode;
  // Who may read the file may enter the folder.
  const mode_t read = ReadBits(version.status());
  st->st_mode = S_IFDIR | read | (read >> 2);
  st->st_nlink = 2;
}

void PageStatus(const PdfVersion& version, int page, int64_t size, struct stat* st) {
  std::memset(st, 0, sizeof(*st));
  FillFromPdf(version.status(), st);
  st->st_ino = PageInode(version.id(), page);
  st->st_mode = S_IFREG | ReadBits(version.status());
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(std::max<int64_t>(size, 0));
  st->st_blksize = 65536;
  st->st_blocks = static_cast<blkcnt_t>((st->st_size + 511) / 512);
}

int FileError() { return errno == ENOENT || errno == ENOTDIR ? ENOENT : EIO; }

void OnInit(void*, struct fuse_conn_info* conn) {
  // Plain readdir: a listing with attributes would render every page.
  conn->want &= ~FUSE_CAP_READDIRPLUS;
}

void OnLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  MountedFolder* mount = Mount(req);
  if (parent != kRootInode) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  // A version that ends while its page renders (its file changed) leaves
  // the name to the version after it.
  for (int attempt = 0;; ++attempt) {
    const std::shared_ptr<PdfVersion> version = mount->versions().Current();
    if (!version) {
      fuse_reply_err(req, FileError());
      return;
    }
    const int page = PageIndexFromName(name);
    if (page < 0 || page >= mount->Pages(*version)) {
      if (version->ended() && attempt < 3) continue;
      fuse_reply_err(req, ENOENT);
      return;
    }
    int64_t size = mount->KnownSize(*version, page);
    if (!mount->lazy_sizes()) {
      // Before the render, so that the next pages render beside it.
      mount->Listed(*version, page);
      // A page that does not render is listed with size 0, for no time: its
      // open fails (EIO), and nothing a read gives contradicts that size.
      if (size < 0) {
        int error = 0;
        if (const PageBytes bytes = mount->Bytes(*version, page, Abandoned(req), &error)) {
          size = static_cast<int64_t>(bytes->size());
        } else if (error == ESTALE && attempt < 3) {
          continue;
        } else if (error != EIO) {
          // Only a page that does not render is listed without its bytes.
          fuse_reply_err(req, error);
          return;
        }
      }
    }
    struct fuse_entry_param entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.ino = PageInode(version->id(), page);
    PageStatus(*version, page, size, &entry.attr);
    entry.attr_timeout = size >= 0 ? kKnownPageSeconds : 0;
    entry.entry_timeout = kEntrySeconds;
    mount->versions().Looked(version->id());
    if (fuse_reply_entry(req, &entry) != 0) mount->versions().Forget(version->id(), 1);
    return;
  }
}

void OnForget(fuse_req_t req, fuse_ino_t ino, uint64_t count) {
  uint64_t version;
  int page;
  if (SplitInode(ino, &version, &page)) Mount(req)->versions().Forget(version, count);
  fuse_reply_none(req);
}

void OnForgetMulti(fuse_req_t req, size_t count, struct fuse_forget_data* forgets) {
  for (size_t i = 0; i < count; ++i) {
    uint64_t version;
    int page;
    if (SplitInode(forgets[i].ino, &version, &page)) {
      Mount(req)->versions().Forget(version, forgets[i].nlookup);
    }
  }
  fuse_reply_none(req);
}

void OnGetattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* info) {
  MountedFolder* mount = Mount(req);
  struct stat st;
  if (ino == kRootInode) {
    const std::shared_ptr<PdfVersion> version = mount->versions().Current();
    if (!version) {
      fuse_reply_err(req, EIO);
      return;
    }
    FolderStatus(*version, &st);
    fuse_reply_attr(req, &st, kEntrySeconds);
    return;
  }
  uint64_t id;
  int page;
  std::shared_ptr<PdfVersion> version;
  if (!SplitInode(ino, &id, &page) || !(version = mount->versions().Find(id))) {
    fuse_reply_err(req, ESTALE);
    return;
  }
  // An open file answers for itself; else the size its version learnt.
  int64_t size = info != nullptr && info->fh != 0
                     ? static_cast<int64_t>(reinterpret_cast<OpenPage*>(info->fh)->bytes->size())
                     : mount->KnownSize(*version, page);
  PageStatus(*version, page, size, &st);
  fuse_reply_attr(req, &st, size >= 0 ? kKnownPageSeconds : 0);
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
    version = mount->versions().Current();
  }
  if (!version || mount->Pages(*version) < 0) {
    fuse_reply_err(req, EIO);
    return;
  }
  auto* folder = new OpenFolder{std::move(version)};
  info->fh = reinterpret_cast<uint64_t>(folder);
  if (fuse_reply_open(req, info) != 0) delete folder;
}

void OnReaddir(fuse_req_t req, fuse_ino_t, size_t size, off_t offset,
               struct fuse_file_info* info) {
  const PdfVersion& version = *reinterpret_cast<OpenFolder*>(info->fh)->version;
  const int pages = std::max(version.pages(), 0);
  std::vector<char> buffer(size);
  size_t used = 0;
  // Entry i: ".", "..", then the pages; the offset of an entry is that of
  // the next one. The type only, so that nothing asks for a page's status.
  for (int64_t i = offset; i < int64_t{2} + pages; ++i) {
    struct stat st;
    std::memset(&st, 0, sizeof(st));
    std::string name;
    if (i < 2) {
      name = i == 0 ? "." : "..";
      st.st_ino = kRootInode;
      st.st_mode = S_IFDIR;
    } else {
      const int page = static_cast<int>(i - 2);
      name = PageEntryName(static_cast<uint32_t>(page) + 1);
      st.st_ino = PageInode(version.id(), page);
      st.st_mode = S_IFREG;
    }
    const size_t need =
        fuse_add_direntry(req, buffer.data() + used, size - used, name.c_str(), &st, i + 1);
    if (need > size - used) break;
    used += need;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void OnReleasedir(fuse_req_t req, fuse_ino_t, struct fuse_file_info* info) {
  delete reinterpret_cast<OpenFolder*>(info->fh);
  fuse_reply_err(req, 0);
}

void OnOpen(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* info) {
  MountedFolder* mount = Mount(req);
  if ((info->flags & O_ACCMODE) != O_RDONLY || (info->flags & O_TRUNC) != 0) {
    fuse_reply_err(req, EROFS);
    return;
  }
  if (ino == kRootInode) {
    fuse_reply_err(req, EISDIR);
    return;
  }
  uint64_t id;
  int page;
  std::shared_ptr<PdfVersion> version;
  if (!SplitInode(ino, &id, &page) || !(version = mount->versions().Find(id))) {
    fuse_reply_err(req, ESTALE);
    return;
  }
  if (page >= mount->Pages(*version)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  // Before the render, so that the next page renders beside it.
  mount->Reading(*version, page, fuse_req_ctx(req)->pid);
  int error = 0;
  PageBytes bytes = mount->Bytes(*version, page, Abandoned(req), &error);
  if (!bytes) {
    // ESTALE: the kernel looks the name up again, and opens the page of the
    // version that is there now.
    fuse_reply_err(req, error);
    return;
  }
  auto* open_page = new OpenPage{std::move(bytes)};
  info->fh = reinterpret_cast<uint64_t>(open_page);
  // The inode's bytes never change: what the kernel cached stays right.
  info->keep_cache = 1;
  if (fuse_reply_open(req, info) != 0) delete open_page;
}

void OnRead(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, struct fuse_file_info* info) {
  const std::string& bytes = *reinterpret_cast<OpenPage*>(info->fh)->bytes;
  if (offset < 0 || static_cast<uint64_t>(offset) >= bytes.size()) {
    fuse_reply_buf(req, nullptr, 0);
    return;
  }
  const size_t from = static_cast<size_t>(offset);
  fuse_reply_buf(req, bytes.data() + from, std::min(size, bytes.size() - from));
}

void OnRelease(fuse_req_t req, fuse_ino_t, struct fuse_file_info* info) {
  delete reinterpret_cast<OpenPage*>(info->fh);
  fuse_reply_err(req, 0);
}

void OnStatfs(fuse_req_t req, fuse_ino_t) {
  struct statvfs st;
  std::memset(&st, 0, sizeof(st));
  st.f_bsize = 65536;
  st.f_namemax = 255;
  st.f_flag = ST_RDONLY;
  fuse_reply_statfs(req, &st);
}

// Everything that would change the folder.
void ReadOnlySetattr(fuse_req_t req, fuse_ino_t, struct stat*, int, struct fuse_file_info*) {
  fuse_reply_err(req, EROFS);
}
void ReadOnlyMknod(fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) {
  fuse_reply_err(req, EROFS);
}
void ReadOnlyMkdir(fuse_req_t req, fuse_ino_t, const char*, mode_t) { fuse_reply_err(req, EROFS); }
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
void ReadOnlyWrite(fuse_req_t req, fuse_ino_t, const char*, size_t, off_t,
                   struct fuse_file_info*) {
  fuse_reply_err(req, EROFS);
}
void ReadOnlyCreate(fuse_req_t req, fuse_ino_t, const char*, mode_t, struct fuse_file_info*) {
  fuse_reply_err(req, EROFS);
}
void ReadOnlySetxattr(fuse_req_t req, fuse_ino_t, const char*, const char*, size_t, int) {
  fuse_reply_err(req, EROFS);
}
void ReadOnlyRemovexattr(fuse_req_t req, fuse_ino_t, const char*) { fuse_reply_err(req, EROFS); }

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
  ops.setattr = ReadOnlySetattr;
  ops.mknod = ReadOnlyMknod;
  ops.mkdir = ReadOnlyMkdir;
  ops.unlink = ReadOnlyName;
  ops.rmdir = ReadOnlyName;
  ops.symlink = ReadOnlySymlink;
  ops.rename = ReadOnlyRename;
  ops.link = ReadOnlyLink;
  ops.write = ReadOnlyWrite;
  ops.create = ReadOnlyCreate;
  ops.setxattr = ReadOnlySetxattr;
  ops.removexattr = ReadOnlyRemovexattr;
  return ops;
}

}  // namespace

void SetServedSession(struct fuse_session* session) { served_session.store(session); }

const struct fuse_lowlevel_ops& MountOperations() {
  static const struct fuse_lowlevel_ops kOperations = Operations();
  return kOperations;
}

}  // namespace cli
}  // namespace pdffolder
