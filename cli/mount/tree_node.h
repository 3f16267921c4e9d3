// SPDX-License-Identifier: GPL-2.0-or-later
// The tree's own records (cli/mount/tree.h), shared by its two files:
// cli/mount/tree.cc keeps the nodes, cli/mount/tree_open.cc opens what they
// stand for. Nothing else includes this.
#ifndef PDFFOLDER_CLI_MOUNT_TREE_NODE_H_
#define PDFFOLDER_CLI_MOUNT_TREE_NODE_H_

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "cli/mount/tree.h"

namespace pdffolder {
namespace cli {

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

// errno, or EIO where a call failed without one.
inline int TreeErrno() { return errno != 0 ? errno : EIO; }

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_TREE_NODE_H_
