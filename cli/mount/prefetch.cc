#include "cli/mount/prefetch.h"

#include <algorithm>
#include <utility>

namespace pdffolder {
namespace cli {

Prefetcher::Prefetcher(int depth, std::function<void(int)> render)
    : depth_(std::clamp(depth, 0, kMaxPrefetch)), render_(std::move(render)) {}

void Prefetcher::Stop() {
  {
    port::MutexLock lock(&mutex_);
    stop_ = true;
    queue_.clear();
  }
  changed_.SignalAll();
  if (worker_.joinable()) worker_.join();
}

void Prefetcher::Start() {
  port::MutexLock lock(&mutex_);
  if (depth_ > 0 && !stop_ && !worker_.joinable()) worker_ = std::thread(&Prefetcher::Work, this);
}

void Prefetcher::Follow(int page, int open_pages) {
  if (depth_ == 0 || page < 0) return;
  const int budget = std::min(depth_, kAddonPageCache - std::max(open_pages, 1) - 1);
  {
    port::MutexLock lock(&mutex_);
    if (stop_) return;
    queue_.clear();
    for (int next = page + 1; next <= page + budget; ++next) {
      if (next != busy_page_) queue_.push_back(next);
    }
  }
  changed_.SignalAll();
}

void Prefetcher::WaitFor(int page) {
  port::MutexLock lock(&mutex_);
  while (busy_page_ == page) changed_.Wait(&mutex_);
}

void Prefetcher::Work() {
  // Runs at the readers' priority: a reader who opens the page being read
  // ahead waits for this worker (WaitFor), and a lower priority would make
  // that reader wait longer on a busy machine.
  mutex_.Lock();
  for (;;) {
    while (!stop_ && queue_.empty()) changed_.Wait(&mutex_);
    if (stop_) break;
    const int page = queue_.front();
    queue_.pop_front();
    busy_page_ = page;
    mutex_.Unlock();
    render_(page);
    mutex_.Lock();
    busy_page_ = -1;
    changed_.SignalAll();
  }
  mutex_.Unlock();
}

}  // namespace cli
}  // namespace pdffolder
