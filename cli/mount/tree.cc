// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/mount/tree.h"

#include "cli/mount/acl.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace pdffolder {
namespace cli {

namespace {

NodeKind KindOf(const struct stat& real, const std::string& name) {
  if (S_ISDIR(real.st_mode)) return NodeKind::kFolder;
  if (S_ISREG(real.st_mode)) return IsPdfName(name) ? NodeKind::kPdf : NodeKind::kFile;
  if (S_ISLNK(real.st_mode)) return NodeKind::kSymlink;
  return NodeKind::kSpecial;
}

int Errno() { return errno != 0 ? errno : EIO; }

}  // namespace

struct Tree::Descriptor {
  explicit Descriptor(int fd_) : fd(fd_) {}
  ~Descriptor() { close(fd); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  const int fd;
};

struct Tree::Node {
  Node(uint64_t number_, uint64_t generation_, NodeKind kind_, const struct stat& real)
      : number(number_), generation(generation_), kind(kind_), dev(real.st_dev), ino(real.st_ino) {}
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const uint64_t number;
  const uint64_t generation;
  const NodeKind kind;
  const dev_t dev;
  const ino_t ino;
  Identity identity;  // set before the node is shared
  // Shown as an empty folder: a pdffolder mount lies there (set before the
  // node is shared).
  bool other_mount = false;
  // Guarded by the tree's mutex_.
  // A folder's own (O_PATH), while it holds one; users keep a share, so
  // that letting it go never closes it under them.
  std::shared_ptr<const Descriptor> fd;
  bool in_open_folders = false;
  std::list<Node*>::iterator place;  // in open_folders_, while it is there
  uint64_t lookups = 0;
  std::shared_ptr<Node> parent;  // null for the root
  std::string name;
};

std::unique_ptr<Tree> Tree::Open(const std::string& root, int* error, size_t open_folders) {
  const int fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) {
    *error = Errno();
    if (fd >= 0) close(fd);
    return nullptr;
  }
  if (open_folders == 0) {
    // The rest is for the files open, the PDF files' versions and the cache.
    struct rlimit limit;
    open_folders = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                       ? std::max<size_t>(static_cast<size_t>(limit.rlim_cur) / 2, 16)
                       : 4096;
  }
  return std::unique_ptr<Tree>(new Tree(root, fd, status, open_folders));
}

Tree::Tree(std::string root, int root_fd, const struct stat& root_status, size_t open_folders)
    : root_path_(std::move(root)), max_open_folders_(std::max<size_t>(open_folders, 1)) {
  auto node = std::make_shared<Node>(kTreeRootInode, 0, NodeKind::kFolder, root_status);
  std::lock_guard<std::mutex> lock(mutex_);
  node->fd = std::make_shared<const Descriptor>(root_fd);
  node->lookups = 1;  // the kernel's own, never forgotten
  nodes_[kTreeRootInode] = node;
  node->identity = Identity(node->dev, node->ino, false, 0, "");
  by_identity_[node->identity] = kTreeRootInode;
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
        if (at->in_open_folders) open_folders_.splice(open_folders_.end(), open_folders_, at->place);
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

std::shared_ptr<const Tree::Descriptor> Tree::Reopen(
    const std::shared_ptr<const Descriptor>& above, const std::shared_ptr<Node>& node,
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
      *error = Errno();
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
  if (Hidden(*parent, name) || parent->other_mount) return ENOENT;
  int error = ESTALE;
  const std::shared_ptr<const Descriptor> parent_fd = FolderFd(parent, &error);
  if (!parent_fd) return error;
  struct stat real;
  // What a pdffolder mount lying there is shown with: the folder's own.
  struct stat holder;
  const bool other_mount = InOtherMount(parent_fd->fd, *parent, name, &real);
  if (other_mount ? fstat(parent_fd->fd, &holder) != 0
                  : fstatat(parent_fd->fd, name.c_str(), &real, AT_SYMLINK_NOFOLLOW) != 0) {
    return Errno();
  }
  const NodeKind kind = other_mount ? NodeKind::kFolder : KindOf(real, name);
  // A pdffolder mount is one node in each place it is seen, as a PDF is.
  const Identity identity =
      kind == NodeKind::kPdf || other_mount
          ? Identity(real.st_dev, real.st_ino, kind == NodeKind::kPdf, parent->number, name)
          : Identity(real.st_dev, real.st_ino, false, 0, "");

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
    // A folder's descriptor is opened when it is first used (FolderFd),
    // which checks that the name still holds this folder.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = by_identity_.find(identity);
    if (known != by_identity_.end()) {
      // Another thread came first.
      node = nodes_[known->second];
    } else {
      const uint64_t number = NewNumber();
      if (number == 0) return ENFILE;
      node = std::make_shared<Node>(number, generation_++, kind, real);
      node->identity = identity;
      node->other_mount = other_mount;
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
  ShowStatus(other_mount ? holder : real, node->kind, node->number, &entry->status);
  if (other_mount) entry->status.st_nlink = 2;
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
  if (node.in_open_folders) {
    open_folders_.erase(node.place);
    node.in_open_folders = false;
  }
  by_identity_.erase(node.identity);
  nodes_.erase(it);
  free_numbers_.push_back(inode);
  // Its folder goes with it unless another node holds it.
  gone->parent.reset();
  return true;
}

int Tree::LstatNode(const Node& node, struct stat* real) {
  std::shared_ptr<const Descriptor> own;
  std::shared_ptr<Node> parent;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    own = node.fd;
    parent = node.parent;
    name = node.name;
  }
  if (own) return fstat(own->fd, real) == 0 ? 0 : Errno();
  int error = ESTALE;
  const std::shared_ptr<const Descriptor> parent_fd = parent ? FolderFd(parent, &error) : nullptr;
  if (!parent_fd) return error;
  struct stat where;
  if (InOtherMount(parent_fd->fd, *parent, name, &where)) {
    // Still that mount: shown with its folder's status.
    if (!node.other_mount || where.st_dev != node.dev || where.st_ino != node.ino) return ESTALE;
    return fstat(parent_fd->fd, real) == 0 ? 0 : Errno();
  }
  if (node.other_mount) return ESTALE;
  if (fstatat(parent_fd->fd, name.c_str(), real, AT_SYMLINK_NOFOLLOW) != 0) {
    // A folder removed is gone, as its listing is (FolderFd).
    if (errno == ENOENT && node.kind == NodeKind::kFolder) return ENOENT;
    return errno == ENOENT || errno == ENOTDIR ? ESTALE : Errno();
  }
  if (real->st_dev != node.dev || real->st_ino != node.ino) return ESTALE;
  return 0;
}

bool Tree::InOtherMount(int dirfd, const Node& folder, const std::string& name,
                        struct stat* where) {
  dev_t dev;
  ino_t ino;
  // The table is looked at only where the walk leaves the folder's file
  // system. A tree that itself lies in a pdffolder mount is walked there.
  if (!DeviceAt(dirfd, name.c_str(), &dev, &ino) || dev == folder.dev || !mounts_.Holds(dev)) {
    return false;
  }
  std::memset(where, 0, sizeof(*where));
  where->st_dev = dev;
  where->st_ino = ino;
  return true;
}

int Tree::Stat(uint64_t inode, NodeKind* kind, struct stat* shown) {
  const std::shared_ptr<Node> node = Find(inode);
  if (!node) return ESTALE;
  struct stat real;
  if (const int error = LstatNode(*node, &real)) return error;
  if (kind != nullptr) *kind = node->kind;
  ShowStatus(real, node->kind, node->number, shown);
  if (node->other_mount) shown->st_nlink = 2;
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
  const std::shared_ptr<const Descriptor> parent_fd = parent ? FolderFd(parent) : nullptr;
  if (!parent_fd) return ESTALE;
  struct stat real;
  if (InOtherMount(parent_fd->fd, *parent, name, &real)) return ESTALE;
  if (fstatat(parent_fd->fd, name.c_str(), &real, AT_SYMLINK_NOFOLLOW) != 0) return ESTALE;
  if (real.st_dev != node->dev || real.st_ino != node->ino) return ESTALE;
  std::string text(static_cast<size_t>(real.st_size > 0 ? real.st_size : 0) + 1, '\0');
  for (;;) {
    const ssize_t n = readlinkat(parent_fd->fd, name.c_str(), &text[0], text.size());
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
  if (node->other_mount) {
    listing->reset(new TreeListing(nullptr, ""));
    return 0;
  }
  int error = ESTALE;
  const std::shared_ptr<const Descriptor> own = FolderFd(node, &error);
  if (!own) return error;
  const int fd = OpenAt(own->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Errno();
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    error = Errno();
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
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ESTALE : Errno();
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
