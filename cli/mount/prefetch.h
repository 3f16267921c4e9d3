// Read-ahead for a mounted PDF: while a program reads page N, one background
// worker asks the add-on for the status of the next pages, which renders them
// into the add-on's page cache, so that turning the page costs a cache hit.
//
// The queue never holds more than the depth given (a new page being read
// replaces what was queued for the previous one), and the depth is cut so
// that the pages being read plus those read ahead fit the add-on's page cache.
// Work that is dropped or still running when the reader moves on does no harm:
// it only leaves a page in the cache.
#ifndef PDFFOLDER_CLI_MOUNT_PREFETCH_H_
#define PDFFOLDER_CLI_MOUNT_PREFETCH_H_

#include <deque>
#include <functional>
#include <thread>

#include "port/mutex.h"
#include "port/thread_annotations.h"
#include "store/cache_limits.h"

namespace pdffolder {
namespace cli {

// The add-on keeps this many rendered pages.
constexpr int kAddonPageCache = static_cast<int>(kCachedPageImages);
// Deepest read-ahead accepted: leaves room for two pages being read.
constexpr int kMaxPrefetch = kAddonPageCache - 2;

class Prefetcher {
 public:
  // render(page) asks the add-on for the status of the 0-based page; it runs
  // on the worker thread only. depth 0 turns read-ahead off (no thread).
  Prefetcher(int depth, std::function<void(int)> render);
  ~Prefetcher() { Stop(); }
  Prefetcher(const Prefetcher&) = delete;
  Prefetcher& operator=(const Prefetcher&) = delete;

  // Starts the worker. Separate from construction because the mount may fork
  // into the background in between.
  void Start();
  // Lets the page being rendered finish, drops the rest and joins the worker;
  // Follow does nothing afterwards.
  void Stop();

  // Page is being read while open_pages distinct pages are open. Never waits
  // for the worker.
  void Follow(int page, int open_pages);

  // Returns once the worker is not rendering page (at once when it is not):
  // an open of that page then finds it in the cache instead of rendering it a
  // second time beside the worker.
  void WaitFor(int page);

 private:
  void Work();

  const int depth_;
  const std::function<void(int)> render_;
  port::Mutex mutex_;
  port::CondVar changed_;  // signalled when the state below changes
  std::deque<int> queue_ GUARDED_BY(mutex_);
  int busy_page_ GUARDED_BY(mutex_) = -1;
  bool stop_ GUARDED_BY(mutex_) = false;
  // Started under mutex_; joined by Stop.
  std::thread worker_;
};

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_PREFETCH_H_
