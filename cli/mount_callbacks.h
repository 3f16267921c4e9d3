// The FUSE side of pdffolder mount: every request becomes a request to the
// add-on's folder of one PDF file.
//
//   readdir   GetDirectory, answered without attributes: listing renders nothing
//   getattr   Stat of the folder or of the entry (an entry's Stat renders it,
//             because its size is the size of the finished JPEG file)
//   open      Open: one add-on handle per open file
//   read      Seek + Read on that handle, one reader of a handle at a time
//   release   Close
//   anything that writes: EROFS (the file system is also mounted "ro")
//
// A name that is not a page of the document answers ENOENT; an add-on that
// fails to open or render an existing page answers EIO, and its own message
// is reported (cli/session.h).
//
// libfuse calls the operations from several threads at once; MountedFolder
// is what they share, and is thread-safe.
#ifndef PDFFOLDER_CLI_MOUNT_CALLBACKS_H_
#define PDFFOLDER_CLI_MOUNT_CALLBACKS_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cli/mount_prefetch.h"
#include "cli/session.h"
#include "host/location.h"
#include "port/thread_annotations.h"

struct fuse_operations;

namespace pdffolder {
namespace cli {

class MountedFolder {
 public:
  // pdf_path should be absolute: in the background the mount runs in /.
  MountedFolder(std::unique_ptr<Session> session, std::string pdf_path, int prefetch);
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

  // The open files of each page, which the read-ahead leaves room for.
  void Opened(int page);
  void Released(int page);
  int OpenPages();

 private:
  void RenderAhead(int page);

  // Declared before the worker, which uses it.
  const std::unique_ptr<Session> session_;
  const std::string pdf_path_;
  Prefetcher prefetcher_;
  std::mutex open_mutex_;
  std::map<int, int> open_pages_ GUARDED_BY(open_mutex_);  // page -> open files
};

// The operations, for fuse_new with a MountedFolder as its private data.
const struct fuse_operations& MountOperations();

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_CALLBACKS_H_
