// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/pages_ahead.h"

#include <algorithm>
#include <string>

namespace pdffolder {
namespace cli {

PagesAhead::PagesAhead(render::CommandPages& pages, ToolCache* cache,
                       const std::vector<host::Entry>& entries, int jobs)
    : pages_(pages),
      cache_(cache),
      entries_(entries),
      jobs_(static_cast<size_t>(std::max(1, jobs))),
      sizes_(entries.size(), kNotYet) {
  // Started in the body, when the members that Work reads are initialized.
  for (size_t t = 0; t < jobs_; ++t) threads_.emplace_back([this] { Work(); });
}

PagesAhead::~PagesAhead() {
  {
    // Set under the lock, so that a thread between testing its condition and falling asleep cannot
    // miss the wake-up. A page already being rendered is finished before join returns.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wanted_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

int64_t PagesAhead::Size(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Moves the window that Work waits on: with 2 jobs and index 10 asked for, pages up to index 14
  // may be begun.
  asked_ = index;
  wanted_.notify_all();
  // A failed page is stored as -1, which differs from kNotYet, so it ends the wait too.
  done_.wait(lock, [&] { return sizes_[index] != kNotYet; });
  return sizes_[index];
}

void PagesAhead::Work() {
  for (;;) {
    size_t index;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // No further ahead of the reader than the threads can use.
      wanted_.wait(lock,
                   [&] { return stop_ || (next_ < sizes_.size() && next_ <= asked_ + 2 * jobs_); });
      if (stop_) return;
      // Claimed under the lock, so no two threads take the same page; the rendering then runs
      // without it.
      index = next_++;
    }
    const int64_t size = Find(index);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sizes_[index] = size;
    }
    done_.notify_all();
  }
}

int64_t PagesAhead::Find(size_t index) {
  const std::string& name = entries_[index].name;
  const int64_t kept = cache_ != nullptr ? cache_->Size(name) : -1;
  // A negative size means the cache has no such page; 0 counts as kept.
  if (kept >= 0) return kept;
  std::string bytes;
  if (!pages_.Page(static_cast<uint32_t>(index), &bytes)) return -1;
  if (cache_ != nullptr) cache_->Put(name, bytes);
  return static_cast<int64_t>(bytes.size());
}

}  // namespace cli
}  // namespace pdffolder
