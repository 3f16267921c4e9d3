#include "cli/mount_prefetch.h"

#include <algorithm>
#include <utility>

namespace pdffolder {
namespace cli {

Prefetcher::Prefetcher(int depth, std::function<void(int)> render)
    : depth_(std::clamp(depth, 0, kMaxPrefetch)), render_(std::move(render)) {}

void Prefetcher::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void Prefetcher::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (depth_ > 0 && !stop_ && !worker_.joinable()) worker_ = std::thread(&Prefetcher::Work, this);
}

void Prefetcher::Follow(int page, int open_pages) {
  if (depth_ == 0 || page < 0) return;
  const int budget = std::min(depth_, kAddonPageCache - std::max(open_pages, 1) - 1);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) return;
    queue_.clear();
    for (int next = page + 1; next <= page + budget; ++next) {
      if (next != busy_page_) queue_.push_back(next);
    }
  }
  changed_.notify_all();
}

void Prefetcher::WaitFor(int page) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return busy_page_ != page; });
}

void Prefetcher::Work() {
  // Runs at the readers' priority: a reader who opens the page being read
  // ahead waits for this worker (WaitFor), and a lower priority would make
  // that reader wait longer on a busy machine.
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    const int page = queue_.front();
    queue_.pop_front();
    busy_page_ = page;
    lock.unlock();
    render_(page);
    lock.lock();
    busy_page_ = -1;
    changed_.notify_all();
  }
}

}  // namespace cli
}  // namespace pdffolder
