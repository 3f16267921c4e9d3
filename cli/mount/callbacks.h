// The FUSE side of pdffolder mount: every request becomes a request to the
// add-on's folder of one PDF file.
//
//   readdir   GetDirectory, answered without attributes: listing renders nothing
//   getattr   the PDF file's times; a page's size once the mount knows it, and
//             0 before (see below), so that no listing program renders
//   open      Open, which renders the page: one add-on handle per open file
//   read      Seek + Read on that handle, one reader of a handle at a time
//   release   Close
//   anything that writes: EROFS (the file system is also mounted "ro")
//
// A page's size is that of its finished JPEG file, which only a render gives
// (the add-on's own listing says "unknown" until then). The mount learns it
// when a page is opened or read ahead and keeps it while the PDF file's time
// stays the same. Until then a page's status says size 0. Every status is
// valid for no time, so that the kernel asks again before fstat and before a
// read past the size it last heard: after an open, both see the true size.
// While a page is open its status keeps the size its files serve. A program that trusts a size seen before the open (tar) needs exact
// sizes (--exact-sizes): then a page's status renders it, as the tool's stat
// does.
//
// A name that is not a page of the document answers ENOENT; an add-on that
// fails to open or render an existing page answers EIO, and its own message
// is reported (cli/session.h).
//
// libfuse calls the operations from several threads at once; MountedFolder
// is what they share, and is thread-safe.
#ifndef PDFFOLDER_CLI_MOUNT_CALLBACKS_H_
#define PDFFOLDER_CLI_MOUNT_CALLBACKS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "cli/mount/prefetch.h"
#include "cli/session.h"
#include "host/location.h"
#include "port/thread_annotations.h"

struct fuse_operations;

namespace pdffolder {
namespace cli {

class MountedFolder {
 public:
  // pdf_path should be absolute: in the background the mount runs in /.
  MountedFolder(std::unique_ptr<Session> session, std::string pdf_path, int prefetch,
                bool exact_sizes);
  // Stops the read-ahead worker before the add-on goes.
  ~MountedFolder();
  MountedFolder(const MountedFolder&) = delete;
  MountedFolder& operator=(const MountedFolder&) = delete;

  Session& session() { return *session_; }
  host::VfsInstance& vfs() { return session_->vfs(); }
  Prefetcher& prefetcher() { return prefetcher_; }

  host::Location Folder() const { return host::MakeLocation(pdf_path_); }
  // False when path is not directly inside the folder.
  bool EntryOf(const char* path, host::Location* location) const;

  bool exact_sizes() const { return exact_sizes_; }

  // The JPEG size of the 0-based page as last learnt while the PDF file had
  // the modification time pdf_time; -1 when unknown.
  int64_t KnownSize(int page, int64_t pdf_time);
  void LearnSize(int page, int64_t size, int64_t pdf_time);

  // The open files of each page, which the read-ahead leaves room for.
  // While a page is open, its status gives the size of what its files serve,
  // whatever becomes of the PDF file meanwhile: a reader that mapped the file
  // must never hear that it shrank.
  void Opened(int page, int64_t size);
  void Released(int page);
  int OpenPages();
  // The size of the last file opened of the page that is still open; -1 when
  // none is.
  int64_t OpenSize(int page);

 private:
  void RenderAhead(int page);

  // Declared before the worker, which uses it.
  const std::unique_ptr<Session> session_;
  const std::string pdf_path_;
  const bool exact_sizes_;
  Prefetcher prefetcher_;
  std::mutex sizes_mutex_;
  // Sizes learnt while the PDF file had this time: a new file is a new
  // document, whose pages may differ.
  int64_t sizes_time_ GUARDED_BY(sizes_mutex_) = 0;
  std::unordered_map<int, int64_t> sizes_ GUARDED_BY(sizes_mutex_);
  std::mutex open_mutex_;
  struct OpenFiles {
    int count = 0;
    int64_t size = -1;
  };
  std::map<int, OpenFiles> open_pages_ GUARDED_BY(open_mutex_);
};

// The operations, for fuse_new with a MountedFolder as its private data.
const struct fuse_operations& MountOperations();

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_CALLBACKS_H_
