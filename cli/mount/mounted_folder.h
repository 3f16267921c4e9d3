// SPDX-License-Identifier: GPL-2.0-or-later
// What a mount of a PDF file serves, whoever asks (cli/mount/callbacks.h
// turns FUSE's requests into these questions): the versions of the PDF file
// (cli/mount/versions.h), the page count, size and bytes of each of their
// pages, and where those come from: what the version learnt, the read-ahead
// (cli/mount/prefetch.h), the page cache on disk (cli/cache/page_cache.h),
// the add-on.
//
// A version serves only bytes it was made from, and only pages whose bytes
// are as long as the size it gave for them: a file changed under the version
// (cli/mount/versions.h) or a size that the bytes contradict (a page cache
// file whose size was given before its damaged bytes were seen) ends the
// version; its pages not yet had then fail with ESTALE, and the kernel looks
// the name up again, in the new version.
//
// A page that fails to render is remembered (per version: its key is the
// version's) and fails at once from then on.
//
// Thread-safe: libfuse calls from several threads at once.
#ifndef PDFFOLDER_CLI_MOUNT_MOUNTED_FOLDER_H_
#define PDFFOLDER_CLI_MOUNT_MOUNTED_FOLDER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "cli/cache/page_cache.h"
#include "cli/common/addon_session.h"
#include "cli/mount/lanes.h"
#include "cli/mount/prefetch.h"
#include "cli/mount/versions.h"
#include "cli/render/pool.h"
#include "host/location.h"
#include "port/thread_annotations.h"

namespace pdffolder {
namespace cli {

class MountedFolder {
 public:
  // The PDF files served are those of versions() (AddPath, AddFile): each
  // message names the file it is about. prefetch pages are read ahead while
  // a page is read (0: no read-ahead at all). render_jobs: pages rendered at
  // once in render processes (RenderInProcesses); 0: in this process's
  // add-on, on as many lanes as its cache of documents allows.
  MountedFolder(std::unique_ptr<Session> session, int prefetch, bool lazy_sizes,
                int render_jobs = 0);
  // Keeps rendered pages in cache (on disk), as keyed with build
  // (cache::RendererBuild), and takes pages and sizes from it. Before
  // serving; without it nothing is kept.
  void UseCache(std::unique_ptr<cache::PageCache> cache, std::string build);
  // From now on pages are listed and rendered in render processes
  // (cli/render/pool.h), at most render_jobs of them; the add-on of this
  // process only where none can be started. Stop ends them, before the
  // mount goes into the background (a fork keeps neither threads nor
  // children) and at its end; Resume starts them again as they were, if
  // they were. None of these while serving.
  void RenderInProcesses(render::PoolSettings settings);
  void StopRenderProcesses();
  void ResumeRenderProcesses();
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
  // the add-on cannot list it (it says why). Once serving, a file written
  // within the last seconds may be one being written: what is wrong with it
  // is said only once it stays so.
  int Pages(PdfVersion& version);
  void StartServing() { serving_.store(true); }

  // Where a page's size and bytes come from: the one place that knows (what
  // the version learnt, the cache on disk, the add-on).
  // Its size without rendering; -1 when nobody knows it yet.
  int64_t KnownSize(PdfVersion& version, int page);
  // Its bytes, rendered unless kept or read ahead, of the size the version
  // gave for the page if it gave one. Null with *error set otherwise: EIO
  // when the page does not render (the add-on has said why, once), ESTALE
  // when the version ended, ENOTCONN when interrupted() said so while
  // waiting or the mount is stopping (nobody is left to hear otherwise).
  PageBytes Bytes(PdfVersion& version, int page, const Prefetcher::Interrupted& interrupted,
                  int* error);

  // A page was looked up (listing) or opened (reading, by the process
  // reader): reads ahead in the direction the pages go, while they go in
  // page order, forwards or backwards (and from a reader's first page on).
  void Listed(PdfVersion& version, int page);
  void Reading(PdfVersion& version, int page, int64_t reader);

 private:
  PageBytes Render(const PageKey& key, int lane, bool ahead);
  // The version's key in the cache, made the first time (it reads parts of
  // the file); invalid when nothing is cached.
  cache::DocumentKey CacheKey(PdfVersion& version);
  // Keeps the bytes of the version's page unless the file changed since the
  // version was made.
  void KeepOnDisk(PdfVersion& version, int page, const std::string& bytes);
  bool WrongSizeOnDisk(const cache::DocumentKey& key, int page);
  // Reads the page through the add-on whole, on a free lane (lane if it is
  // free); null when it does not render.
  PageBytes FromAddon(PdfVersion& version, int page, int lane, bool ahead);
  // The same in a render process; *here set when none could be started
  // (then nothing was tried).
  PageBytes FromRenderProcess(PdfVersion& version, int page, bool* here);
  // The page count of the version as a render process lists it; nullopt
  // when it cannot (said), or with *here set when no process started.
  std::optional<size_t> CountInRenderProcess(PdfVersion& version, bool* here);
  // The version's page count, from a render process or this process's
  // add-on; nullopt when it cannot be listed.
  std::optional<size_t> Count(PdfVersion& version);
  // A source for the render processes: a descriptor of the version's file
  // of its own (the version may let its own go meanwhile). Null when none
  // can be had.
  std::shared_ptr<const render::Source> SourceOf(PdfVersion& version);
  void ReadAhead(PdfVersion& version, int page, int direction, int depth, bool for_sizes);

  // Declared before the workers, which use it.
  const std::unique_ptr<Session> session_;
  const int render_jobs_;
  std::unique_ptr<render::RenderPool> pool_;           // set and reset while not serving
  std::optional<render::PoolSettings> pool_settings_;  // set while not serving
  const bool lazy_sizes_;
  std::atomic<bool> serving_{false};
  const int prefetch_;
  const int listing_depth_;
  PdfVersions versions_;
  Lanes lanes_;
  std::unique_ptr<cache::PageCache> cache_;  // set before serving
  std::string build_;
  // Held for lookups alone, never while a file is read: renders wait on it.
  std::mutex keys_mutex_;
  std::map<uint64_t, cache::DocumentKey> keys_ GUARDED_BY(keys_mutex_);  // by version
  // Pages (document key, page) whose size on disk proved not to be the size
  // of their bytes.
  std::set<std::pair<std::string, int>> wrong_sizes_ GUARDED_BY(keys_mutex_);
  Prefetcher prefetcher_;
  std::mutex cursor_mutex_;
  struct Cursor {
    uint64_t version = 0;
    int page = -1;
  };
  Cursor listed_ GUARDED_BY(cursor_mutex_);
  std::map<int64_t, Cursor> readers_ GUARDED_BY(cursor_mutex_);
};

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_MOUNTED_FOLDER_H_
