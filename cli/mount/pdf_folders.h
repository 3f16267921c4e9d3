// SPDX-License-Identifier: GPL-2.0-or-later
// The PDF folders of a tree mount (tree nodes of kind kPdf) and their pages
// (inode numbers from kTreeInodeLimit on), served as the mount of one PDF
// file serves its folder (cli/mount/page_requests.h): each PDF folder entered
// is a file of the MountedFolder's versions, under the folder's inode number,
// until the tree forgets the folder.
//
// A PDF folder that cannot be listed (a password, a damaged file) holds the
// file itself under its own name ("locked.pdf/locked.pdf"), byte for byte,
// for a PDF viewer that can ask for the password or mend it, since the mount
// shows the file as a folder.
//
// Each request call answers its request. Thread-safe.
#ifndef PDFFOLDER_CLI_MOUNT_PDF_FOLDERS_H_
#define PDFFOLDER_CLI_MOUNT_PDF_FOLDERS_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "cli/mount/mounted_folder.h"
#include "cli/mount/tree.h"
#include "cli/mount/versions.h"
#include "port/thread_annotations.h"

struct fuse_file_info;
struct fuse_req;

namespace pdffolder {
namespace cli {

struct OpenedOriginal;

class PdfFolders {
 public:
  // The PDF folders of tree, whose root is shown as shown_root, served by
  // mount; both outlive this.
  PdfFolders(Tree* tree, std::string shown_root, MountedFolder* mount)
      : tree_(tree), shown_root_(std::move(shown_root)), mount_(mount) {}
  PdfFolders(const PdfFolders&) = delete;
  PdfFolders& operator=(const PdfFolders&) = delete;

  MountedFolder* pages() { return mount_; }

  void LookupPage(fuse_req* req, uint64_t folder, const char* name);
  void OpenFolder(fuse_req* req, uint64_t folder, struct fuse_file_info* info);
  void ReadFolder(fuse_req* req, uint64_t folder, size_t size, off_t offset,
                  struct fuse_file_info* info, bool plus);
  void ReleaseFolder(fuse_req* req, struct fuse_file_info* info);
  void PageStatus(fuse_req* req, uint64_t page, struct fuse_file_info* info);
  void OpenPage(fuse_req* req, uint64_t page, struct fuse_file_info* info);
  void ReadPage(fuse_req* req, uint64_t page, size_t size, off_t offset,
                struct fuse_file_info* info);
  void ReleasePage(fuse_req* req, uint64_t page, struct fuse_file_info* info);
  // No request to answer: the folder's node went (its number may come back
  // as another node's).
  void FolderGone(uint64_t folder);

 private:
  // The current version of folder's file when it is one that cannot be
  // listed, else null.
  std::shared_ptr<PdfVersion> Unlisted(uint64_t folder);
  bool IsOriginalListing(OpenedOriginal* listing);
  void Drop(OpenedOriginal* listing);
  // Makes folder's file one of the mount's versions' files, unless it is.
  void Add(uint64_t folder);
  // The current version of the PDF folder's file, listed: null with *error
  // set when it is gone (ENOENT) or is no PDF the add-on can list (EACCES
  // when it needs a password, else EIO; the add-on said why, once).
  std::shared_ptr<PdfVersion> Enter(uint64_t folder, int* error);
  // The error of folder's version id when it is known not to list; 0 else.
  int KnownFailure(uint64_t folder, uint64_t id);

  Tree* const tree_;
  const std::string shown_root_;
  MountedFolder* const mount_;
  std::mutex mutex_;
  // The errno of each PDF folder whose current version cannot be listed.
  struct Failure {
    uint64_t version;
    int error;
  };
  std::map<uint64_t, Failure> failures_ GUARDED_BY(mutex_);
  // The open listings of folders that offer their file instead of pages.
  std::set<OpenedOriginal*> original_listings_ GUARDED_BY(mutex_);
};

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_PDF_FOLDERS_H_
