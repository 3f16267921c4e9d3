// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/mount/prefetch.h"

#include <algorithm>
#include <utility>

namespace pdffolder {
namespace cli {

Prefetcher::Prefetcher(int workers, int slots, int kept, Fetch fetch)
    : workers_(std::max(workers, 0)),
      kept_limit_(std::max(kept, 1)),
      fetch_(std::move(fetch)),
      slot_users_(static_cast<size_t>(std::max(slots, 1)), 0) {}

void Prefetcher::Start() {
  port::MutexLock lock(&mutex_);
  if (stop_ || !threads_.empty()) return;
  for (int i = 0; i < workers_; ++i) threads_.emplace_back(&Prefetcher::Work, this);
}

void Prefetcher::Stop() {
  {
    port::MutexLock lock(&mutex_);
    stop_ = true;
    queue_.clear();
  }
  changed_.SignalAll();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

int Prefetcher::AcquireSlot() {
  const auto least = std::min_element(slot_users_.begin(), slot_users_.end());
  ++*least;
  return static_cast<int>(least - slot_users_.begin());
}

void Prefetcher::Keep(const PageKey& key, PageBytes bytes) {
  kept_[key] = Kept{std::move(bytes), ++clock_};
  while (kept_.size() > static_cast<size_t>(kept_limit_)) {
    auto oldest = kept_.begin();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->second.used < oldest->second.used) oldest = it;
    }
    kept_.erase(oldest);
  }
}

PageBytes Prefetcher::Get(const PageKey& key) {
  int slot;
  {
    port::MutexLock lock(&mutex_);
    for (;;) {
      const auto kept = kept_.find(key);
      if (kept != kept_.end()) {
        kept->second.used = ++clock_;
        return kept->second.bytes;
      }
      // A render of it under way ends kept, or failed: then this thread
      // tries, and hears why it fails.
      if (busy_.count(key) == 0) break;
      changed_.Wait(&mutex_);
    }
    const auto queued = std::find(queue_.begin(), queue_.end(), key);
    if (queued != queue_.end()) queue_.erase(queued);
    busy_.insert(key);
    slot = AcquireSlot();
  }
  PageBytes bytes = fetch_(key, slot, false);
  {
    port::MutexLock lock(&mutex_);
    --slot_users_[static_cast<size_t>(slot)];
    busy_.erase(key);
    if (bytes) Keep(key, bytes);
  }
  changed_.SignalAll();
  return bytes;
}

void Prefetcher::Ahead(const std::vector<PageKey>& pages) {
  if (workers_ == 0) return;
  {
    port::MutexLock lock(&mutex_);
    if (stop_) return;
    queue_.clear();
    for (const PageKey& key : pages) {
      if (busy_.count(key) == 0 && kept_.count(key) == 0) queue_.push_back(key);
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

void Prefetcher::Work() {
  // Runs at the readers' priority: a reader who opens a page being read
  // ahead waits for this worker, and a lower priority would make that
  // reader wait longer on a busy machine.
  mutex_.Lock();
  for (;;) {
    while (!stop_ && queue_.empty()) changed_.Wait(&mutex_);
    if (stop_) break;
    const PageKey key = queue_.front();
    queue_.pop_front();
    if (busy_.count(key) != 0 || kept_.count(key) != 0) continue;
    busy_.insert(key);
    const int slot = AcquireSlot();
    mutex_.Unlock();
    PageBytes bytes = fetch_(key, slot, true);
    mutex_.Lock();
    --slot_users_[static_cast<size_t>(slot)];
    busy_.erase(key);
    if (bytes) Keep(key, std::move(bytes));
    changed_.SignalAll();
  }
  mutex_.Unlock();
}

}  // namespace cli
}  // namespace pdffolder
