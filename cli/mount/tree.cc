// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/mount/tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace pdffolder {
namespace cli {

namespace {

constexpr char kPdfExtension[] = ".pdf";
constexpr size_t kPdfExtensionLength = sizeof(kPdfExtension) - 1;

NodeKind KindOf(const struct stat& real, const std::string& name) {
  if (S_ISDIR(real.st_mode)) return NodeKind::kFolder;
  if (S_ISREG(real.st_mode)) return IsPdfName(name) ? NodeKind::kPdf : NodeKind::kFile;
  if (S_ISLNK(real.st_mode)) return NodeKind::kSymlink;
  return NodeKind::kSpecial;
}

int Errno() { return errno != 0 ? errno : EIO; }

}  // namespace

bool IsPdfName(const std::string& name) {
  if (name.size() <= kPdfExtensionLength) return false;
  return strcasecmp(name.c_str() + name.size() - kPdfExtensionLength, kPdfExtension) == 0;
}

void ShowStatus(const struct stat& real, NodeKind kind, uint64_t inode, struct stat* shown) {
  *shown = real;
  shown->st_ino = static_cast<ino_t>(inode);
  if (kind == NodeKind::kPdf) {
    // Searchable by whoever may read the file: entering the folder is reading
    // the file.
    const mode_t readable = real.st_mode & 0444;
    shown->st_mode = S_IFDIR | readable | (readable >> 2);
    shown->st_nlink = 2;
    shown->st_size = 0;
    shown->st_blocks = 0;
    return;
  }
  // A link's mode is no permission (Linux ignores it and cannot change it):
  // shown as it is, so that a copy (rsync -a) finds nothing to change.
  if (kind == NodeKind::kSymlink) return;
  shown->st_mode = (real.st_mode & S_IFMT) | (real.st_mode & 0555);
}

struct Tree::Node {
  Node(uint64_t number_, uint64_t generation_, NodeKind kind_, const struct stat& real)
      : number(number_), generation(generation_), kind(kind_), dev(real.st_dev), ino(real.st_ino) {}
  ~Node() {
    if (fd >= 0) close(fd);
  }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const uint64_t number;
  const uint64_t generation;
  const NodeKind kind;
  const dev_t dev;
  const ino_t ino;
  int fd = -1;  // a folder's own (O_PATH); set before the node is shared
  // Guarded by the tree's mutex_.
  uint64_t lookups = 0;
  std::shared_ptr<Node> parent;  // null for the root
  std::string name;
};

std::unique_ptr<Tree> Tree::Open(const std::string& root, int* error) {
  const int fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) {
    *error = Errno();
    if (fd >= 0) close(fd);
    return nullptr;
  }
  return std::unique_ptr<Tree>(new Tree(root, fd, status));
}

Tree::Tree(std::string root, int root_fd, const struct stat& root_status)
    : root_path_(std::move(root)) {
  auto node = std::make_shared<Node>(kTreeRootInode, 0, NodeKind::kFolder, root_status);
  node->fd = root_fd;
  node->lookups = 1;  // the kernel's own, never forgotten
  std::lock_guard<std::mutex> lock(mutex_);
  nodes_[kTreeRootInode] = node;
  by_identity_[Identity(node->dev, node->ino, false)] = kTreeRootInode;
}

Tree::~Tree() = default;

std::shared_ptr<Tree::Node> Tree::Find(uint64_t inode) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = nodes_.find(inode);
  return it == nodes_.end() ? nullptr : it->second;
}

uint64_t Tree::NewNumber() {
  if (!free_numbers_.empty()) {
    const uint64_t number = free_numbers_.back();
    free_numbers_.pop_back();
    return number;
  }
  return next_number_ < kTreeInodeLimit ? next_number_++ : 0;
}

bool Tree::Encloses(const Node& node, const Node& other) const {
  for (const Node* up = &other; up != nullptr; up = up->parent.get()) {
    if (up == &node) return true;
  }
  return false;
}

int Tree::StatFs(struct statvfs* st) {
  const std::shared_ptr<Node> root = Find(kTreeRootInode);
  if (fstatvfs(root->fd, st) != 0) return Errno();
  st->f_flag |= ST_RDONLY;
  return 0;
}

int Tree::Lookup(uint64_t parent_inode, const std::string& name, Entry* entry) {
  const std::shared_ptr<Node> parent = Find(parent_inode);
  if (!parent) return ESTALE;
  if (parent->kind != NodeKind::kFolder) return ENOTDIR;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    // The kernel resolves these itself.
    return ENOENT;
  }
  if (Hidden(*parent, name)) return ENOENT;
  struct stat real;
  if (fstatat(parent->fd, name.c_str(), &real, AT_SYMLINK_NOFOLLOW) != 0) return Errno();
  const NodeKind kind = KindOf(real, name);
  const Identity identity(real.st_dev, real.st_ino, kind == NodeKind::kPdf);

  std::shared_ptr<Node> node;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = by_identity_.find(identity);
    if (known != by_identity_.end()) {
      node = nodes_[known->second];
      ++node->lookups;
      // Found again: where it is now (moved, or another link of it). A
      // folder found below itself (a bind mount) keeps its first place.
      if (!Encloses(*node, *parent)) {
        node->parent = parent;
        node->name = name;
      }
    }
  }
  if (!node) {
    int fd = -1;
    if (kind == NodeKind::kFolder) {
      fd = openat(parent->fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return Errno();
      // The name may have changed hands between the two calls.
      struct stat opened;
      if (fstat(fd, &opened) != 0 || opened.st_dev != real.st_dev ||
          opened.st_ino != real.st_ino) {
        close(fd);
        return ESTALE;
      }
      real = opened;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = by_identity_.find(identity);
    if (known != by_identity_.end()) {
      // Another thread came first.
      if (fd >= 0) close(fd);
      node = nodes_[known->second];
    } else {
      const uint64_t number = NewNumber();
      if (number == 0) {
        if (fd >= 0) close(fd);
        return ENFILE;
      }
      node = std::make_shared<Node>(number, generation_++, kind, real);
      node->fd = fd;
      nodes_[number] = node;
      by_identity_[identity] = number;
    }
    ++node->lookups;
    if (!Encloses(*node, *parent)) {
      node->parent = parent;
      node->name = name;
    }
  }
  entry->inode = node->number;
  entry->generation = node->generation;
  entry->kind = node->kind;
  ShowStatus(real, node->kind, node->number, &entry->status);
  return 0;
}

bool Tree::Forget(uint64_t inode, uint64_t count, NodeKind* kind) {
  std::shared_ptr<Node> gone;  // closed once the lock is left
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = nodes_.find(inode);
  if (it == nodes_.end() || inode == kTreeRootInode) return false;
  Node& node = *it->second;
  node.lookups -= std::min(count, node.lookups);
  if (node.lookups > 0) return false;
  if (kind != nullptr) *kind = node.kind;
  gone = it->second;
  by_identity_.erase(Identity(node.dev, node.ino, node.kind == NodeKind::kPdf));
  nodes_.erase(it);
  free_numbers_.push_back(inode);
  // Its folder goes with it unless another node holds it.
  gone->parent.reset();
  return true;
}

int Tree::LstatNode(const Node& node, struct stat* real) {
  if (node.fd >= 0) return fstat(node.fd, real) == 0 ? 0 : Errno();
  std::shared_ptr<Node> parent;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    parent = node.parent;
    name = node.name;
  }
  if (!parent) return ESTALE;
  if (fstatat(parent->fd, name.c_str(), real, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? ESTALE : Errno();
  }
  if (real->st_dev != node.dev || real->st_ino != node.ino) return ESTALE;
  return 0;
}

int Tree::Stat(uint64_t inode, NodeKind* kind, struct stat* shown) {
  const std::shared_ptr<Node> node = Find(inode);
  if (!node) return ESTALE;
  struct stat real;
  if (const int error = LstatNode(*node, &real)) return error;
  if (kind != nullptr) *kind = node->kind;
  ShowStatus(real, node->kind, node->number, shown);
  return 0;
}

int Tree::RealStat(uint64_t inode, struct stat* real) {
  const std::shared_ptr<Node> node = Find(inode);
  return node ? LstatNode(*node, real) : ESTALE;
}

bool Tree::Kind(uint64_t inode, NodeKind* kind) {
  const std::shared_ptr<Node> node = Find(inode);
  if (!node) return false;
  *kind = node->kind;
  return true;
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
  if (!parent) return ESTALE;
  struct stat real;
  if (fstatat(parent->fd, name.c_str(), &real, AT_SYMLINK_NOFOLLOW) != 0) return ESTALE;
  if (real.st_dev != node->dev || real.st_ino != node->ino) return ESTALE;
  std::string text(static_cast<size_t>(real.st_size > 0 ? real.st_size : 0) + 1, '\0');
  for (;;) {
    const ssize_t n = readlinkat(parent->fd, name.c_str(), &text[0], text.size());
    if (n < 0) return Errno();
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
  if (!parent) return ESTALE;
  // Non-blocking, so that a FIFO planted under the name cannot hold the
  // mount's thread; it is then refused as another file.
  const int fd = openat(parent->fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? ESTALE : Errno();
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
  const int fd = openat(node->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Errno();
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int error = Errno();
    close(fd);
    return error;
  }
  listing->reset(new TreeListing(dir, Hidden(*node, hidden_name_) ? hidden_name_ : ""));
  return 0;
}

void Tree::Hide(dev_t dev, ino_t ino, const std::string& name) {
  hidden_dev_ = dev;
  hidden_ino_ = ino;
  hidden_name_ = name;
}

bool Tree::Hidden(const Node& folder, const std::string& name) const {
  return !hidden_name_.empty() && folder.dev == hidden_dev_ && folder.ino == hidden_ino_ &&
         name == hidden_name_;
}

std::string Tree::PathOf(uint64_t inode) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = nodes_.find(inode);
  if (it == nodes_.end()) return "";
  std::string path;
  for (const Node* node = it->second.get(); node != nullptr && node->parent;
       node = node->parent.get()) {
    path = path.empty() ? node->name : node->name + "/" + path;
  }
  return path;
}

size_t Tree::Nodes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return nodes_.size();
}

TreeListing::~TreeListing() { closedir(dir_); }

void TreeListing::Seek(off_t offset) {
  if (offset == offset_) return;
  if (offset == 0) {
    rewinddir(dir_);
  } else {
    seekdir(dir_, offset);
  }
  offset_ = offset;
}

bool TreeListing::Next(Item* item, int* error) {
  const struct dirent* entry;
  do {
    errno = 0;
    entry = readdir(dir_);
    if (entry == nullptr) {
      *error = errno;
      return false;
    }
    offset_ = entry->d_off;
  } while (!hidden_.empty() && hidden_ == entry->d_name);
  item->name = entry->d_name;
  item->type = entry->d_type;
  if (item->type == DT_REG && IsPdfName(item->name)) item->type = DT_DIR;
  item->real_inode = entry->d_ino;
  item->next = entry->d_off;
  *error = 0;
  return true;
}

}  // namespace cli
}  // namespace pdffolder
