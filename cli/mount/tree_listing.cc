// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/mount/tree_listing.h"

#include <strings.h>

#include <cerrno>
#include <string>

namespace pdffolder {
namespace cli {

namespace {

// Decides by name which files show as PDF folders, and walks a folder's entries for the mount.
// Seek and Next share offset_, which follows the stream's position; without a dir_ they count
// through the two entries of an empty folder.
constexpr char kPdfExtension[] = ".pdf";
constexpr size_t kPdfExtensionLength = sizeof(kPdfExtension) - 1;

}  // namespace

bool IsPdfName(const std::string& name) {
  // ".pdf" alone, 4 characters, is refused; "a.PDF" passes.
  if (name.size() <= kPdfExtensionLength) return false;
  return strcasecmp(name.c_str() + name.size() - kPdfExtensionLength, kPdfExtension) == 0;
}

TreeListing::~TreeListing() {
  if (dir_ != nullptr) closedir(dir_);
}

void TreeListing::Seek(off_t offset) {
  if (offset == offset_) return;
  if (dir_ == nullptr) {
    offset_ = offset;
    return;
  }
  if (offset == 0) {
    rewinddir(dir_);
  } else {
    seekdir(dir_, offset);
  }
  offset_ = offset;
}

bool TreeListing::Next(Item* item, int* error) {
  *error = 0;
  if (dir_ == nullptr) {
    // An empty folder: "." at 0, ".." at 1.
    if (offset_ >= 2) return false;
    item->name = offset_ == 0 ? "." : "..";
    item->type = DT_DIR;
    item->real_inode = 0;
    item->next = ++offset_;
    return true;
  }
  const struct dirent* entry;
  do {
    errno = 0;
    entry = readdir(dir_);
    if (entry == nullptr) {
      // A folder removed while open lists nothing more, as in the tree.
      *error = errno == ENOENT ? 0 : errno;
      return false;
    }
    // Moved on for a hidden entry too, so that offset_ keeps matching the stream.
    offset_ = entry->d_off;
  } while (!hidden_.empty() && hidden_ == entry->d_name);
  item->name = entry->d_name;
  item->type = entry->d_type;
  // Only a regular file changes type: a symbolic link named x.pdf stays a link.
  if (item->type == DT_REG && IsPdfName(item->name)) item->type = DT_DIR;
  item->real_inode = entry->d_ino;
  item->next = entry->d_off;
  *error = 0;
  return true;
}

}  // namespace cli
}  // namespace pdffolder
