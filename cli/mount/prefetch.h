// SPDX-License-Identifier: GPL-2.0-or-later
// The pages of a mounted PDF as they are obtained: read ahead by background
// workers, asked for by the mount's requests, and the last few kept, so that
// no page is rendered twice for two askers.
//
// Get is the one way to a page's bytes: a kept page is answered at once; a
// page that a worker is rendering is waited for; any other (also one only
// queued for read-ahead) is handed to the renderers, which serve askers
// before the read-ahead. The asker only waits, so that it can stop waiting
// when nobody wants its answer any more (a reader being killed, the mount
// going away): the render goes on, and its page is kept for the next asker.
// A page that failed is remembered and never rendered again (its key is its
// version's).
// Ahead replaces the queue of pages to read ahead, which the workers take in
// order.
//
// Renders run in parallel on distinct lanes (the add-on serialises the
// renders of one location text): each render is given the least busy lane.
// At most `kept` pages are kept, the least recently used leave first, and
// besides them those that askers still wait for (one per asker at most): a
// page got for an asker reaches it however many pages come meanwhile. Open
// files hold their own share of their bytes.
//
// Thread-safe. fetch runs without the lock, on the workers and on the
// threads that call Get, at most once at a time per page.
#ifndef PDFFOLDER_CLI_MOUNT_PREFETCH_H_
#define PDFFOLDER_CLI_MOUNT_PREFETCH_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "port/mutex.h"
#include "port/thread_annotations.h"
#include "store/cache_limits.h"

namespace pdffolder {
namespace cli {

// The add-on keeps this many rendered pages.
constexpr int kAddonPageCache = static_cast<int>(kCachedPageImages);
// Deepest read-ahead accepted: leaves room in what is kept for two pages
// being read.
constexpr int kMaxPrefetch = kAddonPageCache - 2;

// A page of a version of the PDF file.
struct PageKey {
  uint64_t version = 0;
  int page = -1;
  bool operator<(const PageKey& other) const {
    return version != other.version ? version < other.version : page < other.page;
  }
  bool operator==(const PageKey& other) const {
    return version == other.version && page == other.page;
  }
};

using PageBytes = std::shared_ptr<const std::string>;

class Prefetcher {
 public:
  // fetch(key, lane, ahead) gets the bytes of a page, null when it cannot;
  // ahead says that a worker asks, whose failure nobody needs to hear of.
  using Fetch = std::function<PageBytes(const PageKey& key, int lane, bool ahead)>;

  // Whether nobody wants the page any more (the asker is gone, or the mount
  // is); asked every few hundredths of a second while it waits, under the
  // lock (it must not wait itself).
  using Interrupted = std::function<bool()>;

  // workers background threads (0: no read-ahead), lanes distinct render
  // lanes (and as many threads that render what is asked for), kept pages
  // kept.
  Prefetcher(int workers, int lanes, int kept, Fetch fetch);
  ~Prefetcher() { Stop(); }
  Prefetcher(const Prefetcher&) = delete;
  Prefetcher& operator=(const Prefetcher&) = delete;

  // Starts the workers. Separate from construction because the mount may
  // fork into the background in between.
  void Start();
  // Lets the renders under way finish, drops the queues and joins the
  // threads; Ahead and Get do nothing afterwards.
  void Stop();
  // The same, waiting at most grace for the renders under way. False when
  // some still run: then the caller either calls Stop, which waits for
  // them, or ends the process (a render on its way to the deadline is not
  // worth waiting for when nobody wants it).
  bool StopWithin(std::chrono::milliseconds grace);

  // The bytes of key; null when its render failed (now or before), when
  // interrupted() says so, or once stopped. Before Start, the caller renders.
  PageBytes Get(const PageKey& key, const Interrupted& interrupted = nullptr);
  // Whether the render of key failed.
  bool Failed(const PageKey& key);
  // The pages to read ahead, nearest first, in place of those queued before.
  // Pages kept or being rendered are left out. Never waits for a render.
  void Ahead(const std::vector<PageKey>& pages);

  // For tests: the pages kept, and those queued.
  size_t KeptPages();
  std::vector<PageKey> Queued();

 private:
  // A render thread: for read-ahead (ahead) or for askers.
  void Work(bool ahead);
  int AcquireLane() REQUIRES(mutex_);
  // Records how the render of key ended.
  void Done(const PageKey& key, int lane, PageBytes bytes) REQUIRES(mutex_);
  void Keep(const PageKey& key, PageBytes bytes) REQUIRES(mutex_);
  // Lets the least recently used pages go, down to the bound, but none that
  // an asker waits for.
  void Trim() REQUIRES(mutex_);
  // An asker of key no longer waits.
  void StopWaiting(const PageKey& key) REQUIRES(mutex_);

  const int workers_;
  const int renderers_;
  const int kept_limit_;
  const Fetch fetch_;
  port::Mutex mutex_;
  port::CondVar changed_;                          // signalled when the state below changes
  std::deque<PageKey> queue_ GUARDED_BY(mutex_);   // to read ahead
  std::deque<PageKey> wanted_ GUARDED_BY(mutex_);  // asked for
  std::set<PageKey> busy_ GUARDED_BY(mutex_);      // being rendered
  struct Kept {
    PageBytes bytes;
    uint64_t used = 0;
  };
  std::map<PageKey, Kept> kept_ GUARDED_BY(mutex_);
  std::map<PageKey, int> waiting_ GUARDED_BY(mutex_);  // -> askers waiting
  uint64_t clock_ GUARDED_BY(mutex_) = 0;
  std::map<PageKey, uint64_t> failed_ GUARDED_BY(mutex_);  // -> when, the last few
  std::vector<int> lane_users_ GUARDED_BY(mutex_);
  bool stop_ GUARDED_BY(mutex_) = false;
  bool started_ GUARDED_BY(mutex_) = false;
  // Started under mutex_; joined by Stop.
  std::vector<std::thread> threads_;
};

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_PREFETCH_H_
