// The read-ahead worker on its own: what it renders, how much, and that
// stopping while it works is harmless.
#include "cli/mount/prefetch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace pdffolder {
namespace cli {
namespace {

// Records the pages asked for; a page can be held until released.
class Renders {
 public:
  void Render(int page) {
    std::unique_lock<std::mutex> lock(mutex_);
    pages_.push_back(page);
    changed_.notify_all();
    changed_.wait(lock, [&] { return held_.count(page) == 0; });
  }
  void Hold(int page) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.insert(page);
  }
  void Release(int page) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.erase(page);
    changed_.notify_all();
  }
  // Waits until count pages were asked for, or for timeout; returns them.
  std::vector<int> WaitFor(size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return pages_.size() >= count; });
    return pages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> pages_;
  std::set<int> held_;
};

TEST(PrefetcherTest, RendersTheNextPagesWithinTheCache) {
  struct Case {
    int depth, page, open_pages;
    std::vector<int> expected;
  } cases[] = {
      {1, 4, 1, {5}},
      {2, 0, 1, {1, 2}},
      {6, 10, 1, {11, 12, 13, 14, 15, 16}},
      {6, 10, 4, {11, 12, 13}},   // 4 pages read + 3 ahead + 1 spare = 8
      {9, 0, 1, {1, 2, 3, 4, 5, 6}},  // depth is cut to the cache
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    Renders renders;
    Prefetcher prefetcher(c.depth, [&](int page) { renders.Render(page); });
    prefetcher.Start();
    prefetcher.Follow(c.page, c.open_pages);
    EXPECT_EQ(renders.WaitFor(c.expected.size()), c.expected);
    prefetcher.Stop();
    EXPECT_EQ(renders.WaitFor(c.expected.size()), c.expected);
  }
}

TEST(PrefetcherTest, OffRendersNothing) {
  std::atomic<int> calls{0};
  Prefetcher prefetcher(0, [&](int) { ++calls; });
  prefetcher.Start();
  prefetcher.Follow(3, 1);
  prefetcher.WaitFor(4);
  prefetcher.Stop();
  EXPECT_EQ(calls.load(), 0);
}

TEST(PrefetcherTest, ANewPageReplacesTheQueueAndOpenWaitsForTheWorker) {
  Renders renders;
  Prefetcher prefetcher(3, [&](int page) { renders.Render(page); });
  renders.Hold(1);
  prefetcher.Start();
  prefetcher.Follow(0, 1);  // 1 (held), then 2 and 3 queued
  EXPECT_EQ(renders.WaitFor(1), std::vector<int>({1}));
  prefetcher.Follow(7, 1);  // the reader jumped: 2 and 3 are dropped

  std::atomic<bool> opened{false};
  std::thread reader([&] {
    prefetcher.WaitFor(1);  // an open of page 1 waits for the render in progress
    opened = true;
  });
  prefetcher.WaitFor(5);  // nothing renders page 5: no wait
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(opened.load());
  renders.Release(1);
  reader.join();
  EXPECT_TRUE(opened.load());
  EXPECT_EQ(renders.WaitFor(4), std::vector<int>({1, 8, 9, 10}));
}

TEST(PrefetcherTest, StopLetsTheRenderInProgressFinishAndDropsTheRest) {
  Renders renders;
  Prefetcher prefetcher(4, [&](int page) { renders.Render(page); });
  renders.Hold(3);
  prefetcher.Start();
  prefetcher.Follow(2, 1);
  EXPECT_EQ(renders.WaitFor(1), std::vector<int>({3}));
  std::thread stopper([&] { prefetcher.Stop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  renders.Release(3);
  stopper.join();
  prefetcher.Follow(9, 1);  // after Stop: nothing
  EXPECT_EQ(renders.WaitFor(2, std::chrono::milliseconds(200)), std::vector<int>({3}));
}

}  // namespace
}  // namespace cli
}  // namespace pdffolder
