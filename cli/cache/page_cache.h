// SPDX-License-Identifier: GPL-2.0-or-later
// The tool's persistent page cache: the JPEG files of rendered pages kept on
// disk, so that a later extract, cat or mount of the same PDF file copies a
// page instead of rendering it. The add-on knows nothing of it; the tool and
// the mount put in what the add-on rendered and take out what it need not
// render again. This header is the door: the cache, its settings
// (cache_settings.h), the key of a document (document_key.h) and the build it
// is keyed with (renderer_build.h). The rooms behind it:
//   digest         the hash (XXH3)
//   file_io        whole reads and writes, files renamed into place
//   page_file      the names in the folder, a page's header, a source record
//   cache_folder   the no-follow walk to the folder and the verdict on it,
//                  with folder_rights (who may change what) and cache_mark
//                  (CACHEDIR.TAG)
//   folder_scan    what the folder holds; cache_space the room it may take
//   trim           a trim's phases; source_checks whether PDF files are gone
//
// Where. One folder, by default $XDG_CACHE_HOME/pdffolder, or
// ~/.cache/pdffolder when XDG_CACHE_HOME is unset, empty or not absolute. It
// is created mode 0700 and its files 0600, whatever the umask (they are
// pictures of people's documents). A folder that is not the user's own, or
// that others may write into, is refused: the cache steps aside. A folder
// the cache made or adopted carries CACHEDIR.TAG, so that backups skip it.
//
// What. One file per page (page_file.h), holding a header and the page's
// JPEG bytes. Every read checks all of it: a torn, damaged, foreign or
// misplaced file is never served, and the next Put replaces it.
//
// Writing. A page is written under a temporary name created O_EXCL in the
// same folder and renamed into place, so a reader sees the old file or the
// whole new one; every name is opened relative to the folder and without
// following symbolic links (one planted in the folder is replaced, never
// written through). Processes and threads that put the same page at once
// each rename a whole file; the last one stays. Something else under a
// page's name (a folder) is left alone and that page is not kept.
//
// Bound. The folder holds at most max_bytes of page files (default 1 GiB),
// and never more than a tenth of the space the file system could give it
// (what is free plus what the cache holds); and no page is written that
// would leave less than 5% of the file system free. Both are checked before
// every write, and the cache trims itself to make room first. One document
// holds at most a quarter of the bound in force (CacheSettings's
// document_share): a document that reaches it makes room among its own
// pages, its least recently used going first, so that one long document
// read or listed through (ls -l of a mount renders every page) never pushes
// out the others. A trim (trim.h) removes, in this order: files under a
// page's name that are not whole pages, the pages of documents whose PDF
// file is gone or was replaced (SetSource tells which file a document came
// from), and then the least recently used pages (by the access time that
// every Get and Put sets itself, a time in the future counting as now) until
// nine tenths of the bound are used. A process's first write only counts
// the folder; it trims when the bound is reached, after every eighth of the
// bound written, and when asked (Trim). One process at a time trims (a lock
// on the folder; where the file system has no locks, each removal checks
// that the file is still the one it looked at). A trim never waits on
// another file system (source_checks.h). A page removed while another
// process reads it stays readable through its open descriptor, and a page
// removed just after it was renamed into place is only a miss later.
// Temporary files left by a crash are removed once they are an hour old.
//
// Failing. The cache never fails a command or a read: a folder that cannot
// be created or written, a full disk or a quota makes it step aside for the
// rest of the process (Put does nothing more; Get and Size still serve what
// is there) after one message through the reporter; a full disk is trimmed
// first. A page that cannot be read or checked is a miss.
//
// Thread safety: a PageCache has internal synchronization and may be used
// from any number of threads at once. Several processes may share a folder.
#ifndef PDFFOLDER_CLI_CACHE_PAGE_CACHE_H_
#define PDFFOLDER_CLI_CACHE_PAGE_CACHE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/cache/cache_settings.h"
#include "cli/cache/document_key.h"
#include "cli/cache/renderer_build.h"
#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace pdffolder {
namespace cache {

struct SourceChecks;

// What the cache command shows.
struct CacheUsage {
  std::string dir;
  bool exists = false;
  int64_t bytes = 0;  // in page files
  int64_t bound = 0;  // the bound in force now
  int64_t pages = 0;
  int64_t documents = 0;
  // Why the folder cannot be used (not the user's own, not made by the
  // cache, a link...); empty when it can, or when it is not there.
  std::string problem;
};

class PageCache {
 public:
  // Reports one line (without "pdffolder: ") when the cache steps aside.
  using Reporter = std::function<void(const std::string&)>;

  // A cache in settings.dir (or DefaultCacheDir()), created when missing.
  // Null when settings.enabled is false or max_bytes is 0; a cache that
  // cannot be used reports once and steps aside (and then answers misses).
  static std::unique_ptr<PageCache> Open(const CacheSettings& settings, Reporter report);

  ~PageCache();
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  // The size of the 0-based page's JPEG file as kept, from the file's
  // length and its checked header alone (the bytes are not read); -1 when
  // it is not kept. Get of an intact file gives that many bytes; a page whose
  // bytes turn out damaged is rendered anew, which for the same key gives
  // the same size.
  int64_t Size(const DocumentKey& key, uint32_t page);
  // The page's JPEG bytes, checked, into *bytes; false on a miss (nothing
  // kept, or a file that is not intact). A hit makes the page the most
  // recently used.
  bool Get(const DocumentKey& key, uint32_t page, std::string* bytes);
  // Keeps the page's bytes (replacing what was kept). Never fails: a cache
  // that cannot write steps aside.
  void Put(const DocumentKey& key, uint32_t page, const void* data, size_t size);

  // The folder, and whether Put still writes.
  const std::string& dir() const { return dir_; }
  bool writable() const { return !stepped_aside_.load(); }

  // The bound in force (settings and free space), and the folder's use.
  CacheUsage Usage();
  // Tells the cache which PDF file (an absolute path, and its identity when
  // keyed) a document's pages come from, so that a trim removes them first
  // once that file is gone or was replaced. Written beside the pages with the
  // first page Put after it.
  void SetSource(const DocumentKey& key, const std::string& path, const FileIdentity& identity);

  // Removes every page file. Returns the number removed; -1 with a reason in
  // *error when the folder cannot be read. Each entry under a page's or a
  // temporary file's name that stays ("NAME: reason") goes to *not_removed.
  int64_t Clear(std::string* error, std::vector<std::string>* not_removed = nullptr);
  // Looks over the folder now and removes the least recently used pages
  // beyond the bound (Put does so by itself from time to time).
  void Trim();

  // The folder's usage without creating it or taking a lock: for the cache
  // command, which must not make a folder to report that it is empty.
  static CacheUsage Inspect(const CacheSettings& settings);

 private:
  PageCache(std::string dir, int64_t max_bytes, int document_share, int dir_fd, bool owned,
            Reporter report);
  void StepAside(const std::string& why);
  // Whether size more bytes of the document (its key's hex) fit under the
  // bound and its share, and leave the file system its last 5%; they are
  // then counted as being written. *full tells a file system that is nearly
  // full from a bound that is reached, *over_share a document at its share.
  bool Reserve(const std::string& document, int64_t size, bool* full, bool* over_share);
  // Counts the folder; trims when always is set or needed more bytes do not
  // fit, and makes room among document's own pages (when not empty) for
  // needed more of them within its share.
  void TrimFor(int64_t needed, const std::string& document, bool always);
  // Counts what Put wrote (error 0) or failed to write, of need bytes of
  // document. Whether a trim is due.
  bool Written(const std::string& document, int64_t need, int error);
  void WriteSource(const DocumentKey& key);

  const std::string dir_;
  const int64_t max_bytes_;
  const int document_share_;
  const int dir_fd_;  // -1 when the cache stepped aside at Open
  const bool owned_;  // the folder carries the cache's tag: it may remove and chmod
  const Reporter report_;
  std::atomic<bool> stepped_aside_{false};
  std::atomic<bool> reported_{false};
  port::Mutex mutex_;
  int64_t used_ GUARDED_BY(mutex_) = -1;  // page bytes as last counted; -1: not yet
  int64_t written_since_trim_ GUARDED_BY(mutex_) = 0;
  int64_t pending_ GUARDED_BY(mutex_) = 0;  // bytes being written now
  // Page bytes of each document (by key's hex) as last counted, with what
  // this process wrote since and is writing now.
  std::map<std::string, int64_t> document_bytes_ GUARDED_BY(mutex_);
  struct Source {
    std::string path;
    FileIdentity identity;
    bool written = false;
  };
  std::map<std::string, Source> sources_ GUARDED_BY(mutex_);  // by key's hex
  std::atomic<bool> trimming_{false};
  // Shared with the threads that ask whether sources are there: one that
  // waits on a file system that does not answer outlives the cache.
  const std::shared_ptr<SourceChecks> checks_;
};

}  // namespace cache
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_CACHE_PAGE_CACHE_H_
