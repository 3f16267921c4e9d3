// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/mount/prefetch.h"

#include <algorithm>
#include <utility>

namespace pdffolder {
namespace cli {

namespace {
// Failures remembered: far more than the pages of the versions a mount has
// at once.
constexpr size_t kFailuresKept = 4096;
// How often a waiting asker looks whether it is still wanted.
constexpr std::chrono::milliseconds kInterruptPoll{20};
}  // namespace

Prefetcher::Prefetcher(int workers, int lanes, int kept, Fetch fetch)
    : workers_(std::max(workers, 0)),
      renderers_(std::max(lanes, 1)),
      kept_limit_(std::max(kept, 1)),
      fetch_(std::move(fetch)),
      lane_users_(static_cast<size_t>(std::max(lanes, 1)), 0) {}

void Prefetcher::Start() {
  port::MutexLock lock(&mutex_);
  // A second Start, or one after Stop, starts nothing. The new threads block on mutex_ in Work
  // until this call has left the lock.
  if (stop_ || started_) return;
  started_ = true;
  for (int i = 0; i < renderers_; ++i) threads_.emplace_back(&Prefetcher::Work, this, false);
  for (int i = 0; i < workers_; ++i) threads_.emplace_back(&Prefetcher::Work, this, true);
}

void Prefetcher::Stop() { StopWithin(std::chrono::milliseconds::max()); }

bool Prefetcher::StopWithin(std::chrono::milliseconds grace) {
  // The largest duration stands for no limit. Adding it to now() would overflow, so it becomes the
  // largest time point instead.
  const auto give_up = grace == std::chrono::milliseconds::max()
                           ? std::chrono::steady_clock::time_point::max()
                           : std::chrono::steady_clock::now() + grace;
  {
    port::MutexLock lock(&mutex_);
    stop_ = true;
    queue_.clear();
    wanted_.clear();
    changed_.SignalAll();
    // busy_ also holds pages that Get renders on its caller's own thread, which no join below
    // would wait for. Done signals each end; the 100 ms timeout only bounds how far the wait can
    // run past give_up.
    while (!busy_.empty() && std::chrono::steady_clock::now() < give_up) {
      changed_.WaitFor(&mutex_, kInterruptPoll * 5);
    }
    // The threads stay unjoined in threads_, so a later call can finish the job.
    if (!busy_.empty()) return false;
  }
  // Joined without the lock, because Work needs mutex_ to see stop_ and leave.
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  return true;
}

int Prefetcher::AcquireLane() {
  const auto least = std::min_element(lane_users_.begin(), lane_users_.end());
  ++*least;
  return static_cast<int>(least - lane_users_.begin());
}

void Prefetcher::Keep(const PageKey& key, PageBytes bytes) {
  kept_[key] = Kept{std::move(bytes), ++clock_};
  Trim();
}

void Prefetcher::Trim() {
  while (kept_.size() > static_cast<size_t>(kept_limit_)) {
    // A page that askers wait for stays until they have it: a page got for
    // one of them and pushed out before it looked would be got again, or
    // taken for gone.
    auto oldest = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (waiting_.count(it->first) == 0 &&
          (oldest == kept_.end() || it->second.used < oldest->second.used)) {
        oldest = it;
      }
    }
    if (oldest == kept_.end()) return;
    kept_.erase(oldest);
  }
}

void Prefetcher::StopWaiting(const PageKey& key) {
  const auto waiting = waiting_.find(key);
  if (waiting != waiting_.end() && --waiting->second == 0) {
    waiting_.erase(waiting);
    Trim();
  }
}

void Prefetcher::Done(const PageKey& key, int lane, PageBytes bytes) {
  --lane_users_[static_cast<size_t>(lane)];
  busy_.erase(key);
  if (bytes) {
    Keep(key, std::move(bytes));
  } else {
    failed_[key] = ++clock_;
    if (failed_.size() > kFailuresKept) {
      auto oldest =
          std::min_element(failed_.begin(), failed_.end(),
                           [](const auto& a, const auto& b) { return a.second < b.second; });
      failed_.erase(oldest);
    }
  }
  changed_.SignalAll();
}

bool Prefetcher::Failed(const PageKey& key) {
  port::MutexLock lock(&mutex_);
  return failed_.count(key) != 0;
}

PageBytes Prefetcher::Get(const PageKey& key, const Interrupted& interrupted) {
  int lane;
  {
    port::MutexLock lock(&mutex_);
    bool waiting = false;
    bool render_here = false;
    PageBytes bytes;
    for (;;) {
      const auto kept = kept_.find(key);
      if (kept != kept_.end()) {
        kept->second.used = ++clock_;
        bytes = kept->second.bytes;
        break;
      }
      if (failed_.count(key) != 0 || stop_) break;
      if (busy_.count(key) == 0 &&
          std::find(wanted_.begin(), wanted_.end(), key) == wanted_.end()) {
        // Not under way: handed to the renderers. A page handed before and
        // gone without a trace is one whose failure was forgotten among
        // many: it is tried again.
        const auto queued = std::find(queue_.begin(), queue_.end(), key);
        if (queued != queue_.end()) queue_.erase(queued);
        if (!started_) {
          render_here = true;
          break;
        }
        wanted_.push_back(key);
        changed_.SignalAll();
      }
      if (interrupted && interrupted()) break;
      if (!waiting) {
        ++waiting_[key];
        waiting = true;
      }
      changed_.WaitFor(&mutex_, kInterruptPoll);
    }
    if (waiting) StopWaiting(key);
    if (!render_here) return bytes;
    busy_.insert(key);
    lane = AcquireLane();
  }
  PageBytes bytes = fetch_(key, lane, false);
  port::MutexLock lock(&mutex_);
  Done(key, lane, bytes);
  return bytes;
}

void Prefetcher::Ahead(const std::vector<PageKey>& pages) {
  if (workers_ == 0) return;
  {
    port::MutexLock lock(&mutex_);
    if (stop_) return;
    queue_.clear();
    for (const PageKey& key : pages) {
      if (busy_.count(key) == 0 && kept_.count(key) == 0 && failed_.count(key) == 0) {
        queue_.push_back(key);
      }
    }
  }
  changed_.SignalAll();
}

size_t Prefetcher::KeptPages() {
  port::MutexLock lock(&mutex_);
  return kept_.size();
}

std::vector<PageKey> Prefetcher::Queued() {
  port::MutexLock lock(&mutex_);
  return std::vector<PageKey>(queue_.begin(), queue_.end());
}

void Prefetcher::Work(bool ahead) {
  // Runs at the readers' priority: a reader who opens a page being read
  // ahead waits for this worker, and a lower priority would make that
  // reader wait longer on a busy machine.
  mutex_.Lock();
  std::deque<PageKey>& queue = ahead ? queue_ : wanted_;
  for (;;) {
    while (!stop_ && queue.empty()) changed_.Wait(&mutex_);
    if (stop_) break;
    const PageKey key = queue.front();
    queue.pop_front();
    if (busy_.count(key) != 0 || kept_.count(key) != 0 || failed_.count(key) != 0) continue;
    busy_.insert(key);
    const int lane = AcquireLane();
    mutex_.Unlock();
    PageBytes bytes = fetch_(key, lane, ahead);
    mutex_.Lock();
    Done(key, lane, std::move(bytes));
  }
  mutex_.Unlock();
}

}  // namespace cli
}  // namespace pdffolder
