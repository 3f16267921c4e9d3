// SPDX-License-Identifier: GPL-2.0-or-later
// The tree behind pdffolder mount DIR: the mapping of the folder DIR's files
// to the inode numbers the kernel knows them by, as libfuse's passthrough_ll
// keeps it. Every file of the tree is shown as it is, read-only; a PDF file
// (a regular file whose name ends in ".pdf", in any case: the extension is
// what the host goes by, and a listing must not read the files) is shown as
// a folder of the same name, which the caller fills with its pages.
//
// Nothing is read but the tree's folders and statuses: a PDF folder's
// attributes come from the file's own lstat (its owner and times, its read
// bits, with the search bits that go with them), so that listing a folder
// opens no PDF. Write bits never show; neither does anything that needs
// them.
//
// State. One node per file the kernel holds (looked up and not yet
// forgotten), told apart by device, inode number and whether it is shown as
// a PDF folder (a file renamed from x.txt to x.pdf changes what it is; hard
// links share a node, but those of a PDF file, shown as folders, do not). A node knows the folder
// it was last found in and its name there, and a folder node holds a descriptor (O_PATH) of its
// folder, through which its entries are reached with no symbolic link followed: a folder moved
// within the tree stays the same node, and a link planted in place of a folder is never walked
// through. The folders used least lately let their descriptors go beyond a bound (the kernel may
// hold more folders than the process may open) and open them again from their folder, by name,
// checked to be the same folder. Nodes go when the kernel forgets them (their inode numbers are
// used again, with a new generation). Nothing is cached about a file's contents or status: each
// question looks again, so that changes of the tree show as soon as the kernel asks again (the
// callbacks keep names and attributes for about a second).
//
// Other pdffolder mounts. A name of the tree where a pdffolder mount lies
// (another one, or this one bind-mounted into the tree) is never entered: a
// request to that mount may wait on this one, which would then wait on it,
// and so on, until no thread of either is left to answer anyone. It is shown
// as an empty folder with the status of the folder that holds it (two
// links), learnt without asking that mount anything (cli/mount/mount_table.h).
// Other file systems mounted in the tree are walked as they are.
//
// Inode numbers: 1 is DIR itself; nodes have numbers below 2^32, which leaves
// every number from 2^32 on to the pages of PDF folders.
//
// Errors are errno values (0 for success), as the kernel wants them.
//
// Thread-safe: libfuse calls from several threads at once.
#ifndef PDFFOLDER_CLI_MOUNT_TREE_H_
#define PDFFOLDER_CLI_MOUNT_TREE_H_

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "cli/mount/mount_table.h"
#include "cli/mount/tree_listing.h"
#include "port/thread_annotations.h"

namespace pdffolder {
namespace cli {

// What a node of the tree is shown as.
enum class NodeKind {
  kFolder,   // a folder of the tree
  kPdf,      // a PDF file, shown as a folder of its pages
  kFile,     // any other regular file, with its own bytes
  kSymlink,  // a symbolic link, with its own target (the kernel follows it)
  kSpecial,  // a FIFO, socket or device: shown, never opened by the mount
};

// The inode number of DIR, the tree's root.
constexpr uint64_t kTreeRootInode = 1;
// Node numbers stay below this (0xffffffff is what a plain listing, without
// attributes, says of every entry); page inodes start at 2^32.
constexpr uint64_t kTreeInodeLimit = (uint64_t{1} << 32) - 1;
constexpr uint64_t kUnknownInode = kTreeInodeLimit;

// The status shown for a file of the tree of this kind, from its lstat:
// its permission bits (not set-id bits); a PDF as a folder (mode r-x where
// the file is readable, w where it is writable, 2 links, size 0, its owner
// and times); a symbolic
// link's as it is (its mode is no permission). inode is the node's number.
void ShowStatus(const struct stat& real, NodeKind kind, uint64_t inode, struct stat* shown);

class Tree {
 public:
  // Opens the folder root (O_PATH, no symbolic link followed at its end).
  // Null with *error set when it is not a folder that can be opened.
  // open_folders folder nodes at most keep a descriptor (0: half of what the
  // process may open); the others are opened again from their folder, by
  // name, when they are used, so that a tree of more folders than the
  // process may open is walked all the same.
  static std::unique_ptr<Tree> Open(const std::string& root, int* error, size_t open_folders = 0);
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // The kernel looked name up in the folder parent (a folder node): the
  // node it names, counted as one lookup, with its number, generation, kind
  // and shown status. The kernel must Forget every lookup that succeeded.
  // ENOTDIR for a parent that is not a folder of the tree (a PDF folder's
  // pages are the caller's), ENOENT for a name that is not there, as in a
  // parent that is gone.
  struct Entry {
    uint64_t inode = 0;
    uint64_t generation = 0;
    NodeKind kind = NodeKind::kFile;
    struct stat status;
  };
  int Lookup(uint64_t parent, const std::string& name, Entry* entry);
  // The kernel forgot count lookups of inode; the node goes at zero (the
  // root never goes), and then true is returned, with its kind in *kind.
  bool Forget(uint64_t inode, uint64_t count, NodeKind* kind = nullptr);

  // The status of a node as shown now. ESTALE for a number that is no node
  // (forgotten), or a file no longer where its node last found it; ENOENT
  // for a folder whose name is gone (removed, or moved where the tree has
  // not found it), as for its listing and the names in it.
  int Stat(uint64_t inode, NodeKind* kind, struct stat* shown);
  // The node's file's own lstat, as it is now where the node last found it
  // (ESTALE as for Stat).
  int RealStat(uint64_t inode, struct stat* real);
  // A node's kind, without looking at the file; false for no node.
  bool Kind(uint64_t inode, NodeKind* kind);

  // The target of a symbolic link node. EINVAL for other nodes.
  int ReadLink(uint64_t inode, std::string* target);

  // Opens a regular file's node (kFile or kPdf) for reading, as it is now
  // where its node last found it: *fd (O_RDONLY, close-on-exec, never
  // through a symbolic link), and its lstat in *real when given. ESTALE when
  // the name now holds another file, EISDIR for a folder, EINVAL for other
  // nodes.
  int OpenFile(uint64_t inode, int* fd, struct stat* real = nullptr);

  // The ACL of a node as shown (cli/mount/acl.h), name being the access or
  // the default ACL's attribute: empty when it has none, or for any other
  // name (no other attribute is shown). A PDF folder's is its file's, mapped
  // as its mode is; a default ACL is a folder's alone, and shown as it is.
  // ESTALE as for Stat, EIO for an ACL that is not well formed.
  int ShownAcl(uint64_t inode, const std::string& name, std::string* shown);

  // Opens a folder node for listing. ENOTDIR for other nodes.
  int OpenFolder(uint64_t inode, std::unique_ptr<TreeListing>* listing);

  // Leaves out the entry name of the folder with this device and inode
  // number: the mount point, when it lies in the tree, which would otherwise
  // hold the tree again, and again, each level a request to the mount itself.
  // Before serving.
  void Hide(dev_t dev, ino_t ino, const std::string& name);
  // The device of the mount that serves the tree, once it is mounted: where
  // the tree holds it (bind-mounted), it is shown as another pdffolder mount.
  void MountedAs(dev_t dev) { mounts_.Add(dev); }

  // Calls met(EMFILE or ENFILE) whenever the process meets a limit of open
  // files while opening one of the tree (the tree then lets go of the
  // descriptors it can open again, and tries once more): for the caller to
  // say so, and to let go of its own. Before serving.
  void OnLimit(std::function<void(int)> met) { limit_met_ = std::move(met); }

  // The node's path below the root ("" for the root), as last found: for
  // messages. Empty for no node.
  std::string PathOf(uint64_t inode);
  // The file system of the tree, as statvfs(2) says, read-only.
  int StatFs(struct statvfs* st);
  // The root as given to Open.
  const std::string& root() const { return root_path_; }

  // Nodes held, the root included (for tests).
  size_t Nodes();

 private:
  struct Node;
  struct Descriptor;
  // Device, inode, shown as a PDF; and for a PDF folder, the node of its
  // folder and its name there: a folder has one place (the kernel refuses
  // to show a folder under a second name while the first is in use), and
  // hard links of a PDF file are folders of their own.
  using Identity = std::tuple<dev_t, ino_t, bool, uint64_t, std::string>;

  Tree(std::string root, int root_fd, const struct stat& root_status, size_t open_folders);
  std::shared_ptr<Node> Find(uint64_t inode);
  // The node of what name in parent is (of kind, with that lstat), made
  // unless the tree has it, counted as one lookup and placed there; null
  // when no number is left.
  std::shared_ptr<Node> Found(const std::shared_ptr<Node>& parent, const std::string& name,
                              NodeKind kind, const struct stat& real, bool other_mount);
  // A folder node's descriptor (O_PATH), opened again, and those of the
  // folders above it, when it was let go; null with *error set when it
  // cannot be: ENOENT when the folder (or one above it) is no longer where
  // its node last found it, ESTALE when another file is there or the node
  // was forgotten, else why it could not be opened.
  std::shared_ptr<const Descriptor> FolderFd(const std::shared_ptr<Node>& node,
                                             int* error = nullptr);
  std::shared_ptr<const Descriptor> Reopen(const std::shared_ptr<const Descriptor>& above,
                                           const std::shared_ptr<Node>& node,
                                           const std::string& name, int* error);
  // openat(2), which at the limit of open files (EMFILE, ENFILE) tells
  // limit_met_, lets go of the descriptors not in use and tries once more.
  int OpenAt(int folder, const char* name, int flags);
  void LetGoIdle();
  // The file's lstat where its node last found it, checked to be that file.
  int LstatNode(const Node& node, struct stat* real);
  // Whether a pdffolder mount that folder is not in lies at name in folder
  // (its descriptor dirfd); *where gets its device and inode number then.
  bool InOtherMount(int dirfd, const Node& folder, const std::string& name, struct stat* where);
  uint64_t NewNumber() REQUIRES(mutex_);
  // Whether other is node or lies below it (as last found).
  bool Encloses(const Node& node, const Node& other) const REQUIRES(mutex_);

  const std::string root_path_;
  // The entry left out (Hide); set before serving, read-only after.
  dev_t hidden_dev_ = 0;
  ino_t hidden_ino_ = 0;
  std::string hidden_name_;
  std::function<void(int)> limit_met_;  // set before serving
  bool Hidden(const Node& folder, const std::string& name) const;
  PdffolderMounts mounts_;
  std::mutex mutex_;
  // Every node, by number and by identity; each holds a share of its folder.
  std::map<uint64_t, std::shared_ptr<Node>> nodes_ GUARDED_BY(mutex_);
  std::map<Identity, uint64_t> by_identity_ GUARDED_BY(mutex_);
  std::vector<uint64_t> free_numbers_ GUARDED_BY(mutex_);
  uint64_t next_number_ GUARDED_BY(mutex_) = kTreeRootInode + 1;
  uint64_t generation_ GUARDED_BY(mutex_) = 0;
  // The folder nodes holding a descriptor (the root aside), least recently
  // used first.
  const size_t max_open_folders_;
  std::list<Node*> open_folders_ GUARDED_BY(mutex_);
};

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_TREE_H_
