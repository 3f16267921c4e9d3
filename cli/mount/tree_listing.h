// SPDX-License-Identifier: GPL-2.0-or-later
// What the tree (cli/mount/tree.h) shows of a folder's entries: which names
// are PDF folders, and the listing of a folder as the kernel reads it.
#ifndef PDFFOLDER_CLI_MOUNT_TREE_LISTING_H_
#define PDFFOLDER_CLI_MOUNT_TREE_LISTING_H_

#include <dirent.h>
#include <sys/types.h>

#include <string>
#include <utility>

namespace pdffolder {
namespace cli {

// Whether a file of this name is shown as a PDF folder, when it is a regular
// file: a name of more than the extension, ending in ".pdf" in any case.
bool IsPdfName(const std::string& name);

class Tree;

// A folder of the tree being listed: its entries in the order the file system
// gives them, "." and ".." included, each with the type it is shown as (a
// PDF file's is a folder's). Positions are the file system's own (telldir),
// so that a listing continued at an offset goes on where it stopped. Not
// thread-safe: one per open folder, which the kernel never reads from two
// threads at once.
class TreeListing {
 public:
  ~TreeListing();
  TreeListing(const TreeListing&) = delete;
  TreeListing& operator=(const TreeListing&) = delete;

  struct Item {
    std::string name;
    unsigned char type = DT_UNKNOWN;  // DT_DIR for a PDF file
    ino_t real_inode = 0;             // in the tree's file system
    off_t next = 0;                   // the offset of the entry after it
  };
  // Goes to offset (0: the start, else an Item::next given before).
  void Seek(off_t offset);
  // The next entry; false at the end (or on an error, with *error set).
  bool Next(Item* item, int* error);

 private:
  friend class Tree;
  // A null dir lists only "." and "..".
  TreeListing(DIR* dir, std::string hidden) : dir_(dir), hidden_(std::move(hidden)) {}
  DIR* const dir_;
  const std::string hidden_;  // a name left out, if not empty
  off_t offset_ = 0;
};

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_TREE_LISTING_H_
