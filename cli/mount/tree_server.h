// SPDX-License-Identifier: GPL-2.0-or-later
// pdffolder mount DIR: the tree (cli/mount/tree.h) served with its callbacks
// (cli/mount/tree_callbacks.h), and its PDF folders (cli/mount/pdf_folders.h)
// served as the mount of one PDF file serves its folder.
#ifndef PDFFOLDER_CLI_MOUNT_TREE_SERVER_H_
#define PDFFOLDER_CLI_MOUNT_TREE_SERVER_H_

#include <memory>
#include <string>

#include "cli/mount/mounted_folder.h"
#include "cli/mount/pdf_folders.h"
#include "cli/mount/tree.h"
#include "cli/mount/tree_callbacks.h"

namespace pdffolder {
namespace cli {

class TreeServer {
 public:
  // Opens the tree at root (absolute; shown as the user typed it) whose PDF
  // folders mount serves, to be mounted on mount_point (absolute), which the
  // tree leaves out where it lies in it. On failure prints one line and
  // returns null.
  static std::unique_ptr<TreeServer> Open(const std::string& root, const std::string& shown,
                                          const std::string& mount_point, MountedFolder* mount);
  TreeServer(const TreeServer&) = delete;
  TreeServer& operator=(const TreeServer&) = delete;

  // The user data of TreeOperations.
  TreeMount* data() { return &data_; }
  // Once mounted, with the mount's device: where the tree holds the mount
  // (bind-mounted into it), it is never entered from there either.
  void MountedAs(dev_t dev) { tree_->MountedAs(dev); }

 private:
  TreeServer(std::unique_ptr<Tree> tree, const std::string& shown, MountedFolder* mount);

  const std::unique_ptr<Tree> tree_;
  PdfFolders pdfs_;
  TreeMount data_;
};

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_TREE_SERVER_H_
