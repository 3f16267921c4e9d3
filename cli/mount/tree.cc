// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/mount/tree.h"

#include "cli/mount/acl.h"
#include "cli/mount/tree_listing.h"
#include "cli/mount/tree_node.h"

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

// Expects the status of the name itself, not of a link's target: a symlink to a PDF file is a
// kSymlink, and a directory with a PDF name stays a kFolder.
NodeKind KindOf(const struct stat& real, const std::string& name) {
  if (S_ISDIR(real.st_mode)) return NodeKind::kFolder;
  if (S_ISREG(real.st_mode)) return IsPdfName(name) ? NodeKind::kPdf : NodeKind::kFile;
  if (S_ISLNK(real.st_mode)) return NodeKind::kSymlink;
  return NodeKind::kSpecial;
}

}  // namespace

void ShowStatus(const struct stat& real, NodeKind kind, uint64_t inode, struct stat* shown) {
  *shown = real;
  shown->st_ino = static_cast<ino_t>(inode);
  if (kind == NodeKind::kPdf) {
    // Searchable by whoever may read the file: entering the folder is reading
    // the file.
    shown->st_mode = S_IFDIR | ShownPermissions(real.st_mode, ShownAs::kPdfFolder);
    shown->st_nlink = 2;
    shown->st_size = 0;
    shown->st_blocks = 0;
    return;
  }
  // A link's mode is no permission (Linux ignores it and cannot change it):
  // shown as it is, so that a copy (rsync -a) finds nothing to change.
  if (kind == NodeKind::kSymlink) return;
  shown->st_mode = (real.st_mode & S_IFMT) | ShownPermissions(real.st_mode, ShownAs::kItself);
}

std::unique_ptr<Tree> Tree::Open(const std::string& root, int* error, size_t open_folders) {
  const int fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) {
    *error = TreeErrno();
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
  // The root is not entered in open_folders_, so its descriptor is never let go. Each climb in
  // FolderFd can end here.
  node->fd = std::make_shared<const Descriptor>(root_fd);
  node->lookups = 1;  // the kernel's own, never forgotten
  nodes_[kTreeRootInode] = node;
  node->identity = Identity(node->dev, node->ino, false, 0, "");
  by_identity_[node->identity] = kTreeRootInode;
}

Tree::~Tree() = default;

// The share returned keeps the node alive after the lock is left, even if Forget removes it
// meanwhile.
std::shared_ptr<Tree::Node> Tree::Find(uint64_t inode) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = nodes_.find(inode);
  return it == nodes_.end() ? nullptr : it->second;
}

// Call with mutex_ held. Forgotten numbers are used again first; Lookup gives each new node a
// fresh generation, which tells it from the earlier holder of its number. 0 means that the numbers
// have run out.
uint64_t Tree::NewNumber() {
  if (!free_numbers_.empty()) {
    const uint64_t number = free_numbers_.back();
    free_numbers_.pop_back();
    return number;
  }
  return next_number_ < kTreeInodeLimit ? next_number_++ : 0;
}

// Whether node is other or one of the folders above it. Lookup asks before it sets a parent: a
// loop in the parent chain would keep FolderFd and PathOf climbing forever, and its nodes would
// hold each other alive.
bool Tree::Encloses(const Node& node, const Node& other) const {
  for (const Node* up = &other; up != nullptr; up = up->parent.get()) {
    if (up == &node) return true;
  }
  return false;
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
    return TreeErrno();
  }
  const NodeKind kind = other_mount ? NodeKind::kFolder : KindOf(real, name);
  const std::shared_ptr<Node> node = Found(parent, name, kind, real, other_mount);
  if (!node) return ENFILE;
  entry->inode = node->number;
  entry->generation = node->generation;
  entry->kind = node->kind;
  ShowStatus(other_mount ? holder : real, node->kind, node->number, &entry->status);
  if (other_mount) entry->status.st_nlink = 2;
  return 0;
}

std::shared_ptr<Tree::Node> Tree::Found(const std::shared_ptr<Node>& parent,
                                        const std::string& name, NodeKind kind,
                                        const struct stat& real, bool other_mount) {
  // A pdffolder mount is one node in each place it is seen, as a PDF is.
  const Identity identity =
      kind == NodeKind::kPdf || other_mount
          ? Identity(real.st_dev, real.st_ino, kind == NodeKind::kPdf, parent->number, name)
          : Identity(real.st_dev, real.st_ino, false, 0, "");
  // A folder's descriptor is opened when it is first used (FolderFd),
  // which checks that the name still holds this folder.
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Node> node;
  const auto known = by_identity_.find(identity);
  if (known != by_identity_.end()) {
    node = nodes_[known->second];
  } else {
    const uint64_t number = NewNumber();
    if (number == 0) return nullptr;
    node = std::make_shared<Node>(number, generation_++, kind, real);
    node->identity = identity;
    node->other_mount = other_mount;
    nodes_[number] = node;
    by_identity_[identity] = number;
  }
  ++node->lookups;
  // Found again: where it is now (moved, or another link of it). A folder
  // found below itself (a bind mount) keeps its first place.
  if (!Encloses(*node, *parent)) {
    node->parent = parent;
    node->name = name;
  }
  return node;
}

// Gives back count lookups. True only when that removed the node, and only then is *kind set. The
// root is never removed.
bool Tree::Forget(uint64_t inode, uint64_t count, NodeKind* kind) {
  std::shared_ptr<Node> gone;  // closed once the lock is left
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = nodes_.find(inode);
  if (it == nodes_.end() || inode == kTreeRootInode) return false;
  Node& node = *it->second;
  // Capped so that the unsigned count cannot wrap: giving back 5 of 3 leaves 0.
  node.lookups -= std::min(count, node.lookups);
  if (node.lookups > 0) return false;
  if (kind != nullptr) *kind = node.kind;
  gone = it->second;
  // open_folders_ holds raw pointers, so the node must leave it before its last share goes.
  if (node.in_open_folders) {
    open_folders_.erase(node.place);
    node.in_open_folders = false;
  }
  by_identity_.erase(node.identity);
  nodes_.erase(it);
  // Free for reuse only once both maps have dropped the old node, as NewNumber may hand it out as
  // soon as the lock is left.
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
  if (own) return fstat(own->fd, real) == 0 ? 0 : TreeErrno();
  int error = ESTALE;
  const std::shared_ptr<const Descriptor> parent_fd = parent ? FolderFd(parent, &error) : nullptr;
  if (!parent_fd) return error;
  struct stat where;
  if (InOtherMount(parent_fd->fd, *parent, name, &where)) {
    // Still that mount: shown with its folder's status.
    if (!node.other_mount || where.st_dev != node.dev || where.st_ino != node.ino) return ESTALE;
    return fstat(parent_fd->fd, real) == 0 ? 0 : TreeErrno();
  }
  if (node.other_mount) return ESTALE;
  if (fstatat(parent_fd->fd, name.c_str(), real, AT_SYMLINK_NOFOLLOW) != 0) {
    // A folder removed is gone, as its listing is (FolderFd).
    if (errno == ENOENT && node.kind == NodeKind::kFolder) return ENOENT;
    return errno == ENOENT || errno == ENOTDIR ? ESTALE : TreeErrno();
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

// These fields are written here and read in Hidden without mutex_, so call this before requests
// run on other threads.
void Tree::Hide(dev_t dev, ino_t ino, const std::string& name) {
  hidden_dev_ = dev;
  hidden_ino_ = ino;
  hidden_name_ = name;
}

// Compares the folder by device and inode number, so it matches under whatever path it was
// reached. An empty hidden_name_ hides nothing.
bool Tree::Hidden(const Node& folder, const std::string& name) const {
  return !hidden_name_.empty() && folder.dev == hidden_dev_ && folder.ino == hidden_ino_ &&
         name == hidden_name_;
}

// The path below the root, without a leading slash, built from the leaf up: "c", then "b/c", then
// "a/b/c". Empty both for the root and for an unknown inode. It uses the names last looked up,
// which may since have changed on disk.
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

}  // namespace cli
}  // namespace pdffolder
