// SPDX-License-Identifier: GPL-2.0-or-later
// The FUSE side of pdffolder mount (libfuse's low-level interface): every
// request becomes a question about one version of the PDF file
// (cli/mount/versions.h) and its pages (cli/mount/prefetch.h).
//
//   lookup    a page's entry: its inode of the current version and its true
//             size, rendering the page when the size is not known yet
//   getattr   the folder: the PDF file's times; a page: its version's size
//   readdir   the page names of the current version, without attributes
//   open      the page's bytes, rendered unless kept, read ahead or in the
//             page cache on disk (cli/cache/page_cache.h); the open
//             file holds them, so it is its own file whatever happens to the
//             PDF file (read, fstat and mmap agree)
//   read      a slice of the open file's bytes
//   release   drops them
//   forget    lets a version that the kernel no longer knows go
//   anything that writes: EROFS (the file system is also mounted "ro")
//
// Timeouts. A page inode belongs to one version, whose sizes never change
// once learnt: the kernel may keep its attributes and cached data for long.
// A name is looked up again after kEntrySeconds, and the folder's status is
// asked again as often, so that a changed PDF file is noticed then (by
// device, inode, size and modification time to the nanosecond) and its pages
// get inodes of their own. The mount never asks the kernel to drop anything:
// that would wait for reads in flight, which may wait for the mount.
//
// Sizes. By default a lookup of a page whose size is unknown (to the
// version, and to the page cache on disk) renders it, and lookups in page
// order (ls -l, du, tar, file managers) read the next pages ahead on the
// other cores. With lazy sizes a page's size is 0 until the page is rendered
// (opened or read ahead); its attributes then stay for no time, so that
// fstat and a read past the size ask again.
//
// Errors: a name that is not a page of the document answers ENOENT; a page
// that fails to render is listed with size 0 for no time and its open
// answers EIO, with the add-on's message (cli/common/addon_session.h).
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

#include "cli/cache/page_cache.h"
#include "cli/mount/prefetch.h"
#include "cli/mount/versions.h"
#include "cli/common/addon_session.h"
#include "host/location.h"
#include "port/thread_annotations.h"

struct fuse_lowlevel_ops;

namespace pdffolder {
namespace cli {

// How long the kernel keeps a name, and the folder's status.
constexpr double kEntrySeconds = 1.0;
// How long it keeps the status of a page whose size is known: for good.
constexpr double kKnownPageSeconds = 365.0 * 24 * 3600;

class MountedFolder {
 public:
  // pdf_path should be absolute (in the background the mount runs in /);
  // shown is the file as the user typed it. prefetch pages are read ahead
  // while a page is read (0: no read-ahead at all).
  MountedFolder(std::unique_ptr<Session> session, std::string pdf_path, std::string shown,
                int prefetch, bool lazy_sizes);
  // Keeps rendered pages in cache (on disk), as keyed with build
  // (cache::RendererBuild), and takes pages and sizes from it. Before
  // serving; without it nothing is kept.
  void UseCache(std::unique_ptr<cache::PageCache> cache, std::string build);
  // Stops the read-ahead workers before the add-on goes.
  ~MountedFolder();
  MountedFolder(const MountedFolder&) = delete;
  MountedFolder& operator=(const MountedFolder&) = delete;

  Session& session() { return *session_; }
  host::VfsInstance& vfs() { return session_->vfs(); }
  Prefetcher& prefetcher() { return prefetcher_; }
  PdfVersions& versions() { return versions_; }
  bool lazy_sizes() const { return lazy_sizes_; }

  // The version's page count, listed by the add-on the first time; -1 when
  // the add-on cannot list it.
  int Pages(PdfVersion& version);

  // Where a page's size and bytes come from: the one place that knows (what
  // the version learnt, the cache on disk, the add-on).
  // Its size without rendering; -1 when nobody knows it yet.
  int64_t KnownSize(PdfVersion& version, int page);
  // Its bytes, rendered unless kept or read ahead; null when the page does
  // not render (the add-on has said why).
  PageBytes Bytes(const PdfVersion& version, int page);

  // A page was looked up (listing) or opened (reading, by the process
  // reader): reads ahead in the direction the pages go, while they go in
  // page order, forwards or backwards (and from a reader's first page on).
  void Listed(PdfVersion& version, int page);
  void Reading(PdfVersion& version, int page, int64_t reader);

 private:
  PageBytes Render(const PageKey& key, int slot, bool ahead);
  // The version's key in the cache, made the first time (it reads parts of
  // the file); invalid when nothing is cached.
  cache::DocumentKey CacheKey(PdfVersion& version);
  // Keeps the bytes of the version's page unless the file changed since it
  // was keyed.
  void KeepOnDisk(PdfVersion& version, int page, const std::string& bytes);
  void ReadAhead(PdfVersion& version, int page, int direction, int depth, bool for_sizes);

  // Declared before the workers, which use it.
  const std::unique_ptr<Session> session_;
  const std::string pdf_path_;
  const bool lazy_sizes_;
  const int prefetch_;
  const int listing_depth_;
  PdfVersions versions_;
  std::unique_ptr<cache::PageCache> cache_;  // set before serving
  std::string build_;
  std::mutex keys_mutex_;
  struct CacheEntry {
    cache::DocumentKey key;
    cache::FileIdentity identity;
  };
  std::map<uint64_t, CacheEntry> keys_ GUARDED_BY(keys_mutex_);  // by version
  Prefetcher prefetcher_;
  std::mutex cursor_mutex_;
  struct Cursor {
    uint64_t version = 0;
    int page = -1;
  };
  Cursor listed_ GUARDED_BY(cursor_mutex_);
  std::map<int64_t, Cursor> readers_ GUARDED_BY(cursor_mutex_);
};

// The operations, for fuse_session_new with a MountedFolder as its user data.
const struct fuse_lowlevel_ops& MountOperations();

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_CALLBACKS_H_
