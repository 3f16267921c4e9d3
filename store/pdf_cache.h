// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide cache of loaded documents (3, most recently used first)
// and rendered page pictures (8, shared by all documents).
//
// It has internal synchronization and may be safely used from many threads at
// once. No lock is held while the host is called, a file is parsed or a page
// renders. Results are shares: they stay valid after the cache drops them.
//
// A location is loaded by one thread at a time: others that ask for it under
// the same freshness key meanwhile wait for that load's result, success or
// failure, on the cache mutex's condition. A load whose parse failed (the
// file is not a readable PDF, is password protected or has no pages) is
// remembered under its location and key, for the last kMaxFailedLoads
// files: asking again costs a stat, not a parse, until the file changes.
// Without a key (the stat failed) nothing is remembered. Either way every
// asker whose request fails logs the one line a load of its own would have
// logged, so the host's log reads as if each had loaded the file itself.
#ifndef PDFFOLDER_STORE_PDF_CACHE_H_
#define PDFFOLDER_STORE_PDF_CACHE_H_

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "port/mutex.h"
#include "port/thread_annotations.h"
#include "store/cache_limits.h"
#include "store/page_image.h"
#include "store/pdf_pages.h"

class PdfCache {
 public:
  static constexpr size_t kMaxDocuments = kCachedDocuments;
  static constexpr size_t kMaxPageImages = kCachedPageImages;
  static constexpr uint32_t kPixelBudget = kPagePixelBudget;
  static constexpr int64_t kMaxFileSize = 268435456;
  static constexpr size_t kMaxFailedLoads = 16;

  // The process-wide cache, created on first use and destroyed at unload.
  static PdfCache& Instance();

  PdfCache() = default;
  PdfCache(const PdfCache&) = delete;
  PdfCache& operator=(const PdfCache&) = delete;

  // The current document of location, loading it through the host when it is
  // not cached or its size or modification time changed. When time_out is
  // given it receives the file's modification time, or 0 when the stat failed.
  std::shared_ptr<CPdfPages> GetDocument(const std::string& location, int64_t* time_out = nullptr);

  // The JPEG file of page_index (0-based) of location, rendered on a miss.
  std::shared_ptr<const PageImage> GetPageImage(const std::string& location, uint32_t page_index);

  // The freshness key of a file: its size and modification time in decimal,
  // joined by ':' ("512:77", "512:-3").
  static std::string FreshnessKey(uint64_t size, int64_t modification_time);

 private:
  struct CachedDocument {
    std::string location;
    std::string key;
    std::shared_ptr<CPdfPages> document;
  };
  struct CachedPageImage {
    std::string location;
    uint32_t page_index;
    std::shared_ptr<const PageImage> image;
  };

  // Why a load failed: what its log line says, to be said again to each
  // asker.
  struct LoadFailure {
    enum Kind { kNone, kOpen, kSize, kRead, kParse } kind = kNone;
    int64_t length = 0;    // kSize: the file's length; kRead: the bytes asked for
    size_t delivered = 0;  // kRead: the bytes the host gave
    std::string reason;    // kParse: the document's reason
  };
  // A load in flight, and its result once done.
  struct Load {
    std::string location;
    std::string key;
    bool done = false;
    std::shared_ptr<CPdfPages> document;
    LoadFailure failure;  // written by the loader alone
  };
  struct FailedLoad {
    std::string location;
    std::string key;
    LoadFailure failure;
  };
  // Logs failure's one line for location.
  static void Say(const std::string& location, const LoadFailure& failure);
  // Reads location whole through the host and loads it; null with *failure
  // set when that fails. Logs nothing itself. Runs without the mutex.
  static std::shared_ptr<CPdfPages> ReadAndLoad(const std::string& location, LoadFailure* failure);

  // Takes the mutex. The location's document cached under key, or that of
  // a load of it in flight, waited for; null otherwise, with *failure set
  // where a remembered or awaited load failed, and else a load of this
  // caller's begun in *load.
  std::shared_ptr<CPdfPages> FindOrBegin(const std::string& location, const std::string& key,
                                         std::shared_ptr<Load>* load, LoadFailure* failure);
  // Takes the mutex. Finishes load with document and, where there is one,
  // makes it the location's cached document in place of what was cached
  // of the location.
  void Keep(const std::string& location, std::string key, const std::shared_ptr<Load>& load,
            const std::shared_ptr<CPdfPages>& document);

  // Ends load: records its result, forgets or remembers a failure, and wakes
  // whoever waits for it. Caches nothing.
  void Finish(const std::shared_ptr<Load>& load, std::shared_ptr<CPdfPages> document)
      REQUIRES(mutex_);

  pdffolder::port::Mutex mutex_;
  // mutex_ protects the following state. Documents: at most one entry per
  // location, most recently used first.
  std::list<CachedDocument> documents_ GUARDED_BY(mutex_);
  std::list<CachedPageImage> page_images_ GUARDED_BY(mutex_);
  // Loads in flight: at most one per location and key.
  std::list<std::shared_ptr<Load>> loads_ GUARDED_BY(mutex_);
  // Failed loads, most recent first, at most one per location.
  std::list<FailedLoad> failed_loads_ GUARDED_BY(mutex_);
  // Signalled whenever a load is done.
  pdffolder::port::CondVar load_done_;
};

#endif  // PDFFOLDER_STORE_PDF_CACHE_H_
