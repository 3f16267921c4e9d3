// SPDX-License-Identifier: GPL-2.0-or-later
// The versions of each PDF file a mount serves (cli/mount/pdf_version.h says
// what a version is): the current one of each file, made anew when the file
// changed, and those the kernel still knows, until it forgets them.
//
// Thread-safe: the mount's request threads and read-ahead workers share it.
#ifndef PDFFOLDER_CLI_MOUNT_VERSIONS_H_
#define PDFFOLDER_CLI_MOUNT_VERSIONS_H_

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cli/common/addon_session.h"
#include "cli/mount/pdf_version.h"
#include "port/thread_annotations.h"

namespace pdffolder {
namespace cli {

class PdfVersions {
 public:
  // lanes location texts per version. With path, the versions of the file
  // there are served as by AddPath.
  PdfVersions(Session* session, int lanes);
  PdfVersions(Session* session, std::string path, std::string shown, int lanes);

  // From now on Current() gives the versions of the file at path (absolute;
  // shown is the file as the user typed it), which keep their descriptors:
  // the one PDF file mounted. Before serving.
  void AddPath(std::string path, std::string shown);

  // Where the versions of another PDF file come from, for a mount of many
  // (a folder mount's PDF folders): the file's status now (stat, 0 or an
  // errno value), and a descriptor of it as it is now (open: the descriptor
  // or -1 with errno set). text is the file's absolute path, which their
  // location texts begin with; shown names the file in the add-on's messages.
  struct Source {
    std::function<int(struct stat*)> stat;
    std::function<int()> open;
    std::string text;
    std::string shown;
  };
  // From now on Current(file) gives the versions of source, under the key
  // file (a folder's inode number; not kRootInode, the path's own).
  void AddFile(uint64_t file, Source source);
  bool HasFile(uint64_t file);
  // The file is no longer served: its last version goes once the kernel
  // holds none of its pages.
  void RemoveFile(uint64_t file);
  // From now on at most max versions of added files keep a descriptor (the
  // others open their file again when used). Before serving; without it
  // every version keeps its own.
  void KeepOpen(size_t max);
  // Lets go of every descriptor that can be opened again and is not in use:
  // for a process that met its limit.
  void LetGoIdle();
  // Stops serving every version.
  ~PdfVersions();
  PdfVersions(const PdfVersions&) = delete;
  PdfVersions& operator=(const PdfVersions&) = delete;

  // The version the path names now: the last one when the file is unchanged
  // or gone (and the version has not ended), else a new one. Null, with errno set, when there is no
  // version and the file cannot be opened.
  std::shared_ptr<PdfVersion> Current();
  // The same for the file added under the key file; null with errno ENOENT
  // for a key not added.
  std::shared_ptr<PdfVersion> Current(uint64_t file);
  // A version the kernel may still ask about; null once it has gone.
  std::shared_ptr<PdfVersion> Find(uint64_t id);

  // The kernel heard of an inode of version id (once per entry reply), or
  // forgot count of those.
  void Looked(uint64_t id);
  void Forget(uint64_t id, uint64_t count);

  // Versions still registered, the current one included (for tests).
  size_t Live();

  // Calls retired(id) whenever a version stops being served, under the
  // versions' lock (retired must not call back): for what the caller keeps
  // per version. Before serving.
  void OnRetired(std::function<void(uint64_t)> retired) { retired_ = std::move(retired); }

 private:
  struct Entry {
    std::shared_ptr<PdfVersion> version;
    uint64_t file = kRootInode;  // whose version it is
    uint64_t lookups = 0;
  };
  struct File {
    std::shared_ptr<const Source> source;
    uint64_t current = 0;  // its current version's id, 0 before the first
  };
  // The version of file that fd (opened from source, with status opened)
  // is, made and served unless another thread came first with the same file;
  // null when the file is no longer served. Takes fd.
  std::shared_ptr<PdfVersion> Made(uint64_t file, const Source& source, int fd,
                                   const struct stat& opened);
  // Stops serving the version unless it is current or known to the kernel.
  // REQUIRES: mutex_ held.
  void RetireIfIdle(std::map<uint64_t, Entry>::iterator it) REQUIRES(mutex_);

  Session* const session_;
  const int lanes_;
  std::shared_ptr<OpenVersions> open_;  // set before serving
  std::mutex mutex_;
  uint64_t next_id_ GUARDED_BY(mutex_) = 1;
  // The files served, by key: the path's own under kRootInode.
  std::map<uint64_t, File> files_ GUARDED_BY(mutex_);
  std::map<uint64_t, Entry> live_ GUARDED_BY(mutex_);
  std::function<void(uint64_t)> retired_;  // set before serving
};

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_VERSIONS_H_
