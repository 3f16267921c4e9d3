// SPDX-License-Identifier: GPL-2.0-or-later
#define FUSE_USE_VERSION 31

#include "cli/mount/tree_callbacks.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/mount/page_requests.h"
#include "cli/mount/pdf_folders.h"

namespace pdffolder {
namespace cli {

namespace {

// Answers the kernel's requests on the mounted tree. Handlers sort a request by inode number and
// then by node kind: pages and PDF folders go to mount->pdfs, which then gives the reply, and the
// rest is answered here from mount->tree. Two things last between calls: the tree's lookup counts,
// raised when an entry is handed to the kernel and lowered by forget, and the handle in info->fh,
// made by open or opendir and freed by release or releasedir.
TreeMount* Mount(fuse_req_t req) { return static_cast<TreeMount*>(fuse_req_userdata(req)); }

// One comparison parts the two ranges without asking the tree: 4294967294 can be a node,
// 4294967296 is the first page.
bool IsPage(fuse_ino_t ino) { return ino >= kTreeInodeLimit; }

// A forgotten number reads as kSpecial instead of an error. Callers compare the result with kPdf,
// so such a number takes the tree's path.
NodeKind KindOf(TreeMount* mount, fuse_ino_t ino) {
  NodeKind kind = NodeKind::kSpecial;
  if (!mount->tree->Kind(ino, &kind)) return NodeKind::kSpecial;
  return kind;
}

// An open file of the tree: the descriptor opened at open, which reads what
// it was then, whatever happens to the name.
struct OpenFile {
  // Owned by the handle but not closed by its destructor: whoever deletes the handle closes this
  // first.
  int fd;
};

// Keeps the position of a listing from one readdir to the next. Only a tree folder's info->fh
// points to one; a PDF folder's handle belongs to pdfs, so the node's kind must be checked before
// the cast. A node's kind is fixed, so opendir and releasedir choose the same side.
struct OpenFolder {
  std::unique_ptr<TreeListing> listing;
};

// Runs before other requests are served. A flag is wanted only where the kernel offers it, as
// libfuse ends the session over a wanted flag that is not in capable.
void OnInit(void*, struct fuse_conn_info* conn) {
  // Listings with attributes: one request per folder read instead of one
  // per entry. A PDF folder's pages are listed without them (the server
  // gives no attributes), so that nothing renders for a listing.
  if (conn->capable & FUSE_CAP_READDIRPLUS) conn->want |= FUSE_CAP_READDIRPLUS;
  // What a read gives goes from the tree's file straight to the kernel.
  if (conn->capable & FUSE_CAP_SPLICE_WRITE) conn->want |= FUSE_CAP_SPLICE_WRITE;
  WantAcls(conn);
}

void ReplyEntry(fuse_req_t req, TreeMount* mount, const Tree::Entry& found) {
  struct fuse_entry_param entry;
  std::memset(&entry, 0, sizeof(entry));
  entry.ino = found.inode;
  entry.generation = found.generation;
  entry.attr = found.status;
  entry.attr_timeout = kTreeSeconds;
  entry.entry_timeout = kTreeSeconds;
  // The tree has already counted this lookup. When the reply fails, the kernel holds nothing and
  // will send no forget, so the count is taken back; otherwise the node would stay for good.
  if (fuse_reply_entry(req, &entry) != 0) mount->tree->Forget(found.inode, 1);
}

void OnLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  TreeMount* mount = Mount(req);
  if (IsPage(parent)) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  // Asked before the tree, whose Lookup answers ENOTDIR when the parent is a PDF folder.
  if (KindOf(mount, parent) == NodeKind::kPdf) {
    mount->pdfs->LookupPage(req, parent, name);
    return;
  }
  Tree::Entry found;
  const int error = mount->tree->Lookup(parent, name, &found);
  if (error == ENOENT) {
    // The name is missing for as long as a name is kept.
    struct fuse_entry_param entry;
    // An entry with inode 0 tells the kernel that the name is missing and that it may remember so;
    // a plain ENOENT would not be kept. No lookup was counted, so a failed reply needs no Forget.
    std::memset(&entry, 0, sizeof(entry));
    entry.entry_timeout = kTreeSeconds;
    fuse_reply_entry(req, &entry);
    return;
  }
  if (error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  ReplyEntry(req, mount, found);
}

void ForgetOne(TreeMount* mount, fuse_ino_t ino, uint64_t count) {
  if (IsPage(ino)) {
    ForgetPage(mount->pdfs->pages(), ino, count);
    return;
  }
  NodeKind kind;
  // Forget fills kind only when it returns true, that is when the count reached zero, so the order
  // of the two tests matters.
  if (mount->tree->Forget(ino, count, &kind) && kind == NodeKind::kPdf) {
    mount->pdfs->FolderGone(ino);
  }
}

void OnForget(fuse_req_t req, fuse_ino_t ino, uint64_t count) {
  ForgetOne(Mount(req), ino, count);
  fuse_reply_none(req);
}

void OnForgetMulti(fuse_req_t req, size_t count, struct fuse_forget_data* forgets) {
  // The batch is a single request: it is released once, after the loop, though a forget has no
  // answer.
  for (size_t i = 0; i < count; ++i) ForgetOne(Mount(req), forgets[i].ino, forgets[i].nlookup);
  fuse_reply_none(req);
}

void OnGetattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* info) {
  TreeMount* mount = Mount(req);
  if (IsPage(ino)) {
    mount->pdfs->PageStatus(req, ino, info);
    return;
  }
  struct stat st;
  NodeKind kind;
  // The error is held back, because an open handle may still answer: for a file deleted while open
  // Stat fails, but fstat on its descriptor succeeds and clears the error.
  int error = mount->tree->Stat(ino, &kind, &st);
  // An open file answers for itself, wherever its name went.
  if (info != nullptr && info->fh != 0 && mount->tree->Kind(ino, &kind) &&
      kind == NodeKind::kFile) {
    struct stat real;
    if (fstat(reinterpret_cast<OpenFile*>(info->fh)->fd, &real) == 0) {
      ShowStatus(real, kind, ino, &st);
      error = 0;
    }
  }
  if (error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  fuse_reply_attr(req, &st, kTreeSeconds);
}

void OnReadlink(fuse_req_t req, fuse_ino_t ino) {
  std::string target;
  const int error = IsPage(ino) ? EINVAL : Mount(req)->tree->ReadLink(ino, &target);
  if (error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  fuse_reply_readlink(req, target.c_str());
}

void OnOpendir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* info) {
  TreeMount* mount = Mount(req);
  if ((info->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(req, EROFS);
    return;
  }
  const NodeKind kind = IsPage(ino) ? NodeKind::kFile : KindOf(mount, ino);
  if (kind == NodeKind::kPdf) {
    mount->pdfs->OpenFolder(req, ino, info);
    return;
  }
  std::unique_ptr<TreeListing> listing;
  const int error = mount->tree->OpenFolder(ino, &listing);
  if (error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  auto* folder = new OpenFolder{std::move(listing)};
  info->fh = reinterpret_cast<uint64_t>(folder);
  // From a successful reply on, the handle lives until OnReleasedir. After a failed one no
  // releasedir comes, so it is freed here.
  if (fuse_reply_open(req, info) != 0) delete folder;
}

void ReadFolder(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset,
                struct fuse_file_info* info, bool plus) {
  TreeMount* mount = Mount(req);
  if (KindOf(mount, ino) == NodeKind::kPdf) {
    mount->pdfs->ReadFolder(req, ino, size, offset, info, plus);
    return;
  }
  TreeListing& listing = *reinterpret_cast<OpenFolder*>(info->fh)->listing;
  // offset is the next of the last entry the kernel took. If the previous call stopped at an entry
  // that did not fit, the listing is already past it, and this goes back to it.
  listing.Seek(offset);
  std::vector<char> buffer(size);
  size_t used = 0;
  TreeListing::Item item;
  int error = 0;
  while (listing.Next(&item, &error)) {
    const bool dots = item.name == "." || item.name == "..";
    size_t need;
    if (!plus) {
      struct stat st;
      std::memset(&st, 0, sizeof(st));
      st.st_ino = kUnknownInode;
      // A dirent type is the file type bits of a mode shifted down by 12: DT_DIR, 4, becomes
      // 0040000, which is S_IFDIR.
      st.st_mode = static_cast<mode_t>(item.type) << 12;
      need = fuse_add_direntry(req, buffer.data() + used, size - used, item.name.c_str(), &st,
                               item.next);
    } else {
      Tree::Entry found;
      struct fuse_entry_param entry;
      std::memset(&entry, 0, sizeof(entry));
      if (dots) {
        // No node: the kernel knows these already.
        entry.attr.st_ino = kUnknownInode;
        entry.attr.st_mode = static_cast<mode_t>(item.type) << 12;
      } else if (mount->tree->Lookup(ino, item.name, &found) == 0) {
        entry.ino = found.inode;
        entry.generation = found.generation;
        entry.attr = found.status;
        entry.attr_timeout = kTreeSeconds;
        entry.entry_timeout = kTreeSeconds;
      } else {
        continue;  // gone since the folder was read
      }
      need = fuse_add_direntry_plus(req, buffer.data() + used, size - used, item.name.c_str(),
                                    &entry, item.next);
      // An entry that does not fit is given again by the next call: the
      // kernel holds nothing of it yet.
      if (need > size - used && entry.ino != 0) mount->tree->Forget(entry.ino, 1);
    }
    // The add calls return the size an entry needs and write nothing when it exceeds the room:
    // with 100 bytes left and 160 needed, used stays put and the reply holds whole entries only.
    if (need > size - used) break;
    used += need;
  }
  // Entries already gathered are sent in spite of an error, which is told only when the buffer is
  // empty. An empty buffer without an error means the end of the folder.
  if (error != 0 && used == 0) {
    fuse_reply_err(req, error);
    return;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void OnReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset,
               struct fuse_file_info* info) {
  ReadFolder(req, ino, size, offset, info, false);
}

void OnReaddirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset,
                   struct fuse_file_info* info) {
  ReadFolder(req, ino, size, offset, info, true);
}

void OnReleasedir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* info) {
  TreeMount* mount = Mount(req);
  if (KindOf(mount, ino) == NodeKind::kPdf) {
    mount->pdfs->ReleaseFolder(req, info);
    return;
  }
  delete reinterpret_cast<OpenFolder*>(info->fh);
  fuse_reply_err(req, 0);
}

void OnOpen(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* info) {
  TreeMount* mount = Mount(req);
  if (RefuseWriting(req, info)) return;
  if (IsPage(ino)) {
    mount->pdfs->OpenPage(req, ino, info);
    return;
  }
  int fd = -1;
  const int error = mount->tree->OpenFile(ino, &fd);
  if (error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  // OpenFile succeeds for a PDF's own file too, but the kernel knows this node as a folder, so the
  // descriptor is closed and the open refused.
  if (KindOf(mount, ino) == NodeKind::kPdf) {
    close(fd);
    fuse_reply_err(req, EISDIR);
    return;
  }
  auto* file = new OpenFile{fd};
  info->fh = reinterpret_cast<uint64_t>(file);
  if (fuse_reply_open(req, info) != 0) {
    close(fd);
    delete file;
  }
}

void OnRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset,
            struct fuse_file_info* info) {
  if (IsPage(ino)) {
    Mount(req)->pdfs->ReadPage(req, ino, size, offset, info);
    return;
  }
  struct fuse_bufvec buf = FUSE_BUFVEC_INIT(size);
  // FUSE_BUF_FD_SEEK reads at pos and leaves the descriptor's own offset alone, so that parallel
  // reads of one handle do not disturb each other.
  buf.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
  buf.buf[0].fd = reinterpret_cast<OpenFile*>(info->fh)->fd;
  buf.buf[0].pos = offset;
  fuse_reply_data(req, &buf, FUSE_BUF_SPLICE_MOVE);
}

void OnRelease(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* info) {
  if (IsPage(ino)) {
    Mount(req)->pdfs->ReleasePage(req, ino, info);
    return;
  }
  // Comes once for a successful open, when the last use of the handle has ended, so no read still
  // needs the descriptor.
  auto* file = reinterpret_cast<OpenFile*>(info->fh);
  close(file->fd);
  delete file;
  fuse_reply_err(req, 0);
}

void OnStatfs(fuse_req_t req, fuse_ino_t) {
  struct statvfs st;
  const int error = Mount(req)->tree->StatFs(&st);
  if (error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  fuse_reply_statfs(req, &st);
}

int ShownAcl(TreeMount* mount, fuse_ino_t ino, const char* attribute, std::string* shown) {
  return IsPage(ino) ? PageAcl(mount->pdfs->pages(), ino, attribute, shown)
                     : mount->tree->ShownAcl(ino, attribute, shown);
}

void OnGetxattr(fuse_req_t req, fuse_ino_t ino, const char* name, size_t size) {
  std::string value;
  const int error = ShownAcl(Mount(req), ino, name, &value);
  ReplyAttribute(req, error, value, size);
}

void OnListxattr(fuse_req_t req, fuse_ino_t ino, size_t size) {
  std::string access, default_acl;
  int error = ShownAcl(Mount(req), ino, kAccessAclName, &access);
  // Asked only when the access ACL gave no error, so that the first failure is the one reported.
  if (error == 0) error = ShownAcl(Mount(req), ino, kDefaultAclName, &default_acl);
  ReplyAttributeNames(req, error, access, default_acl, size);
}

struct fuse_lowlevel_ops Operations() {
  struct fuse_lowlevel_ops ops;
  std::memset(&ops, 0, sizeof(ops));
  ops.init = OnInit;
  ops.lookup = OnLookup;
  ops.forget = OnForget;
  ops.forget_multi = OnForgetMulti;
  ops.getattr = OnGetattr;
  ops.readlink = OnReadlink;
  ops.opendir = OnOpendir;
  ops.readdir = OnReaddir;
  ops.readdirplus = OnReaddirplus;
  ops.releasedir = OnReleasedir;
  ops.open = OnOpen;
  ops.read = OnRead;
  ops.release = OnRelease;
  ops.statfs = OnStatfs;
  ops.getxattr = OnGetxattr;
  ops.listxattr = OnListxattr;
  // Must follow the memset, which would wipe the handlers set here.
  RefuseChanges(&ops);
  return ops;
}

}  // namespace

const struct fuse_lowlevel_ops& TreeOperations() {
  // Built on the first call, by one thread even if several arrive together, and kept until the
  // process ends.
  static const struct fuse_lowlevel_ops kOperations = Operations();
  return kOperations;
}

}  // namespace cli
}  // namespace pdffolder
