// SPDX-License-Identifier: GPL-2.0-or-later
// What the tree opens (cli/mount/tree.h): its folders' descriptors, let go
// and opened again by name, and through them its files, links, listings and
// ACLs, each checked to be the node's own file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/mount/acl.h"
#include "cli/mount/tree.h"
#include "cli/mount/tree_listing.h"
#include "cli/mount/tree_node.h"

namespace pdffolder {
namespace cli {

std::shared_ptr<const Tree::Descriptor> Tree::FolderFd(const std::shared_ptr<Node>& node,
                                                       int* error) {
  // The node and the folders above it that hold no descriptor, nearest
  // first, with the names they were last found under.
  std::vector<std::pair<std::shared_ptr<Node>, std::string>> missing;
  std::shared_ptr<const Descriptor> fd;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::shared_ptr<Node> at = node; at; at = at->parent) {
      if (at->fd) {
        fd = at->fd;
        if (at->in_open_folders)
          open_folders_.splice(open_folders_.end(), open_folders_, at->place);
        break;
      }
      missing.emplace_back(at, at->name);
    }
  }
  // A chain that ends without a descriptor is one of forgotten nodes.
  int failed = ESTALE;
  for (auto it = missing.rbegin(); fd && it != missing.rend(); ++it) {
    fd = Reopen(fd, it->first, it->second, &failed);
  }
  if (!fd && error != nullptr) *error = failed;
  return fd;
}

std::shared_ptr<const Tree::Descriptor> Tree::Reopen(const std::shared_ptr<const Descriptor>& above,
                                                     const std::shared_ptr<Node>& node,
                                                     const std::string& name, int* error) {
  *error = ESTALE;
  if (node->kind != NodeKind::kFolder || node->other_mount) return nullptr;
  // Never through a link planted under the name since. An O_PATH open asks
  // a FUSE mount found there nothing, nor does its identity, so a mount
  // that came since is only another folder.
  const int raw = OpenAt(above->fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) {
    // A folder removed is gone (a process in it lists nothing, as in the
    // tree); one whose name holds another file is stale, so that the kernel
    // looks the name up again.
    if (errno == ENOENT) {
      *error = ENOENT;
    } else if (errno != ENOTDIR && errno != ELOOP) {
      *error = TreeErrno();
    }
    return nullptr;
  }
  std::shared_ptr<const Descriptor> opened = std::make_shared<const Descriptor>(raw);
  dev_t dev;
  ino_t ino;
  if (!DeviceAt(raw, "", &dev, &ino) || dev != node->dev || ino != node->ino) return nullptr;
  std::shared_ptr<const Descriptor> let_go;  // closed once the lock is left
  std::lock_guard<std::mutex> lock(mutex_);
  if (node->fd) return node->fd;  // another thread came first
  const auto it = nodes_.find(node->number);
  if (it == nodes_.end() || it->second != node) return opened;  // forgotten meanwhile
  node->fd = opened;
  node->place = open_folders_.insert(open_folders_.end(), node.get());
  node->in_open_folders = true;
  if (open_folders_.size() > max_open_folders_) {
    Node* oldest = open_folders_.front();
    open_folders_.pop_front();
    oldest->in_open_folders = false;
    let_go = std::move(oldest->fd);
    oldest->fd.reset();
  }
  return opened;
}

int Tree::OpenAt(int folder, const char* name, int flags) {
  int fd = openat(folder, name, flags);
  if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
  const int error = errno;
  // Descriptors that can be opened again make room for this one.
  if (limit_met_) limit_met_(error);
  LetGoIdle();
  fd = openat(folder, name, flags);
  if (fd < 0 && errno != EMFILE && errno != ENFILE) return fd;
  if (fd < 0) errno = error;
  return fd;
}

void Tree::LetGoIdle() {
  std::vector<std::shared_ptr<const Descriptor>> let_go;  // closed once the lock is left
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = open_folders_.begin(); it != open_folders_.end();) {
    Node* node = *it;
    // Shares are made under the lock: one in use stays.
    if (node->fd.use_count() > 1) {
      ++it;
      continue;
    }
    let_go.push_back(std::move(node->fd));
    node->fd.reset();
    node->in_open_folders = false;
    it = open_folders_.erase(it);
  }
}

int Tree::StatFs(struct statvfs* st) {
  const std::shared_ptr<const Descriptor> root = FolderFd(Find(kTreeRootInode));
  if (fstatvfs(root->fd, st) != 0) return TreeErrno();
  st->f_flag |= ST_RDONLY;
  return 0;
}

int Tree::ReadLink(uint64_t inode, std::string* target) {
  const std::shared_ptr<Node> node = Find(inode);
  if (!node) return ESTALE;
  if (node->kind != NodeKind::kSymlink) return EINVAL;
  std::shared_ptr<Node> parent;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    parent = node->parent;
    name = node->name;
  }
  const std::shared_ptr<const Descriptor> parent_fd = parent ? FolderFd(parent) : nullptr;
  if (!parent_fd) return ESTALE;
  struct stat real;
  if (InOtherMount(parent_fd->fd, *parent, name, &real)) return ESTALE;
  if (fstatat(parent_fd->fd, name.c_str(), &real, AT_SYMLINK_NOFOLLOW) != 0) return ESTALE;
  if (real.st_dev != node->dev || real.st_ino != node->ino) return ESTALE;
  std::string text(static_cast<size_t>(real.st_size > 0 ? real.st_size : 0) + 1, '\0');
  for (;;) {
    const ssize_t n = readlinkat(parent_fd->fd, name.c_str(), &text[0], text.size());
    if (n < 0) return TreeErrno();
    if (static_cast<size_t>(n) < text.size()) {
      text.resize(static_cast<size_t>(n));
      break;
    }
    // Grew since the lstat.
    text.resize(text.size() * 2);
  }
  *target = std::move(text);
  return 0;
}

int Tree::OpenFile(uint64_t inode, int* fd_out, struct stat* real_out) {
  const std::shared_ptr<Node> node = Find(inode);
  if (!node) return ESTALE;
  if (node->kind == NodeKind::kFolder) return EISDIR;
  if (node->kind != NodeKind::kFile && node->kind != NodeKind::kPdf) return EINVAL;
  std::shared_ptr<Node> parent;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    parent = node->parent;
    name = node->name;
  }
  int error = ESTALE;
  const std::shared_ptr<const Descriptor> parent_fd = parent ? FolderFd(parent, &error) : nullptr;
  if (!parent_fd) return error;
  // Nor a pdffolder mount put over it since.
  struct stat where;
  if (InOtherMount(parent_fd->fd, *parent, name, &where)) return ESTALE;
  // Non-blocking, so that a FIFO planted under the name cannot hold the
  // mount's thread; it is then refused as another file.
  const int fd =
      OpenAt(parent_fd->fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? ESTALE : TreeErrno();
  struct stat real;
  if (fstat(fd, &real) != 0 || !S_ISREG(real.st_mode) || real.st_dev != node->dev ||
      real.st_ino != node->ino) {
    close(fd);
    return ESTALE;
  }
  fcntl(fd, F_SETFL, 0);
  *fd_out = fd;
  if (real_out != nullptr) *real_out = real;
  return 0;
}

int Tree::OpenFolder(uint64_t inode, std::unique_ptr<TreeListing>* listing) {
  const std::shared_ptr<Node> node = Find(inode);
  if (!node) return ESTALE;
  if (node->kind != NodeKind::kFolder) return ENOTDIR;
  if (node->other_mount) {
    listing->reset(new TreeListing(nullptr, ""));
    return 0;
  }
  int error = ESTALE;
  const std::shared_ptr<const Descriptor> own = FolderFd(node, &error);
  if (!own) return error;
  const int fd = OpenAt(own->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return TreeErrno();
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    error = TreeErrno();
    close(fd);
    return error;
  }
  listing->reset(new TreeListing(dir, Hidden(*node, hidden_name_) ? hidden_name_ : ""));
  return 0;
}

int Tree::ShownAcl(uint64_t inode, const std::string& attribute, std::string* shown) {
  shown->clear();
  const std::shared_ptr<Node> node = Find(inode);
  if (!node) return ESTALE;
  const bool access = attribute == kAccessAclName;
  if (!access && attribute != kDefaultAclName) return 0;
  // Another mount lying in the tree is asked nothing: its empty folder has
  // the mode of the folder holding it, and no ACL.
  if (node->kind == NodeKind::kSymlink || node->other_mount) return 0;
  if (!access && node->kind != NodeKind::kFolder) return 0;
  std::string real;
  int error = 0;
  if (node->kind == NodeKind::kFolder) {
    error = ESTALE;
    const std::shared_ptr<const Descriptor> own = FolderFd(node, &error);
    if (!own) return error;
    error = ReadAcl(own->fd, attribute.c_str(), &real);
  } else {
    std::shared_ptr<Node> parent;
    std::string name;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      parent = node->parent;
      name = node->name;
    }
    error = ESTALE;
    const std::shared_ptr<const Descriptor> parent_fd = parent ? FolderFd(parent, &error) : nullptr;
    if (!parent_fd) return error;
    // O_PATH: no permission needed, nothing opened (a FIFO or a device
    // stays shut), and the attribute read is that of the file checked here.
    const int fd = OpenAt(parent_fd->fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ESTALE : TreeErrno();
    const Descriptor file(fd);
    struct stat real_status;
    if (fstat(fd, &real_status) != 0 || real_status.st_dev != node->dev ||
        real_status.st_ino != node->ino || S_ISLNK(real_status.st_mode)) {
      return ESTALE;
    }
    error = ReadAcl(fd, attribute.c_str(), &real);
  }
  if (error != 0) return error;
  if (!access) {
    if (!real.empty() && !WellFormedAcl(real)) return EIO;
    *shown = std::move(real);
    return 0;
  }
  return ShowAcl(real, node->kind == NodeKind::kPdf ? ShownAs::kPdfFolder : ShownAs::kItself,
                 shown);
}

}  // namespace cli
}  // namespace pdffolder
