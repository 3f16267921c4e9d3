// SPDX-License-Identifier: GPL-2.0-or-later
// The pages of the mount as they are obtained, with a stand-in for the
// add-on: each page rendered once whoever asks, the order and reach of the
// read-ahead, parallel lanes, the bound of what is kept, and stopping; and
// the lanes that let one page at a time into each of the add-on's documents.
#include "cli/mount/prefetch.h"
#include "cli/mount/lanes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace pdffolder {
namespace cli {
namespace {

PageKey Key(int page) { return PageKey{1, page}; }

// Records the renders asked for; a page can be held until released, and can
// be made to fail.
class Renders {
 public:
  PageBytes Render(const PageKey& key, int lane, bool ahead) {
    std::unique_lock<std::mutex> lock(mutex_);
    pages_.push_back(key.page);
    ahead_.push_back(ahead);
    lanes_.insert(lane);
    ++running_;
    most_running_ = std::max(most_running_, running_);
    changed_.notify_all();
    changed_.wait(lock, [&] { return held_.count(key.page) == 0; });
    --running_;
    if (failing_.count(key.page) != 0) return nullptr;
    return std::make_shared<const std::string>("page " + std::to_string(key.page));
  }
  Prefetcher::Fetch Fetch() {
    return [this](const PageKey& key, int lane, bool ahead) { return Render(key, lane, ahead); };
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
  void Fail(int page) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_.insert(page);
  }
  // Waits until count renders were asked for, or for timeout; returns them.
  std::vector<int> WaitFor(size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return pages_.size() >= count; });
    return pages_;
  }
  std::vector<bool> ahead() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ahead_;
  }
  size_t lanes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lanes_.size();
  }
  int most_running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_running_;
  }
  int running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> pages_;
  std::vector<bool> ahead_;
  std::set<int> lanes_;
  std::set<int> held_, failing_;
  int running_ = 0, most_running_ = 0;
};

TEST(PrefetcherTest, ReadsAheadInTheOrderGivenOnParallelLanes) {
  Renders renders;
  Prefetcher prefetcher(2, 3, 8, renders.Fetch());
  renders.Hold(5);
  renders.Hold(4);
  prefetcher.Start();
  prefetcher.Ahead({Key(5), Key(4), Key(3)});  // backwards, as a reader may go
  std::vector<int> first = renders.WaitFor(2);
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, std::vector<int>({4, 5}));
  EXPECT_EQ(renders.most_running(), 2);
  EXPECT_EQ(renders.lanes(), 2u);  // each render a location text of its own
  renders.Release(5);
  renders.Release(4);
  EXPECT_EQ(renders.WaitFor(3).back(), 3);
  prefetcher.Stop();
  EXPECT_EQ(prefetcher.KeptPages(), 3u);
  EXPECT_EQ(renders.ahead(), std::vector<bool>(3, true));
}

TEST(PrefetcherTest, EachPageRendersOnceWhoeverAsks) {
  Renders renders;
  Prefetcher prefetcher(1, 3, 8, renders.Fetch());
  renders.Hold(1);
  prefetcher.Start();
  prefetcher.Ahead({Key(1), Key(2)});
  EXPECT_EQ(renders.WaitFor(1), std::vector<int>({1}));
  // Page 1 is being read ahead: the asker waits for it. Page 2 is queued
  // behind it: its asker takes it over and renders it itself.
  std::atomic<bool> got_one{false};
  std::thread waiter([&] {
    EXPECT_EQ(*prefetcher.Get(Key(1)), "page 1");
    got_one = true;
  });
  EXPECT_EQ(*prefetcher.Get(Key(2)), "page 2");
  EXPECT_TRUE(prefetcher.Queued().empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(got_one.load());
  renders.Release(1);
  waiter.join();
  // Kept: asked again, nothing renders.
  EXPECT_EQ(*prefetcher.Get(Key(1)), "page 1");
  EXPECT_EQ(*prefetcher.Get(Key(2)), "page 2");
  prefetcher.Ahead({Key(1), Key(2)});
  EXPECT_TRUE(prefetcher.Queued().empty());
  prefetcher.Stop();
  EXPECT_EQ(renders.WaitFor(3, std::chrono::milliseconds(100)), std::vector<int>({1, 2}));
  EXPECT_EQ(renders.ahead(), std::vector<bool>({true, false}));
}

// A page that fails (a render past its deadline costs a minute) fails once:
// its asker, waiting for the read-ahead, hears of that failure, and nothing
// renders it again, neither askers nor the read-ahead.
TEST(PrefetcherTest, AFailedPageIsRenderedOnceWhoeverAsks) {
  Renders renders;
  Prefetcher prefetcher(1, 3, 8, renders.Fetch());
  renders.Fail(4);
  renders.Fail(6);
  renders.Hold(4);
  prefetcher.Start();
  prefetcher.Ahead({Key(4)});
  renders.WaitFor(1);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    renders.Release(4);
  });
  EXPECT_EQ(prefetcher.Get(Key(4)), nullptr);
  release.join();
  EXPECT_TRUE(prefetcher.Failed(Key(4)));
  EXPECT_EQ(prefetcher.Get(Key(4)), nullptr);
  EXPECT_EQ(prefetcher.Get(Key(6)), nullptr);  // asked first: rendered for the asker
  EXPECT_EQ(prefetcher.Get(Key(6)), nullptr);
  prefetcher.Ahead({Key(4), Key(6)});
  EXPECT_TRUE(prefetcher.Queued().empty());
  EXPECT_EQ(renders.WaitFor(3, std::chrono::milliseconds(200)), std::vector<int>({4, 6}));
  EXPECT_EQ(renders.ahead(), std::vector<bool>({true, false}));
  EXPECT_FALSE(prefetcher.Failed(PageKey{2, 4}));  // another version's page 4
}

// An asker nobody waits for any more (its reader killed) stops waiting at
// once; the render goes on and its page is kept for the next asker. A stop that would wait
// for a render says so instead, after its grace.
TEST(PrefetcherTest, AnInterruptedAskerStopsWaitingAndStopNeedNotWait) {
  Renders renders;
  Prefetcher prefetcher(0, 1, 8, renders.Fetch());
  renders.Hold(2);
  prefetcher.Start();
  std::atomic<bool> interrupted{false};
  std::thread interrupter([&] {
    renders.WaitFor(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    interrupted = true;
  });
  EXPECT_EQ(prefetcher.Get(Key(2), [&] { return interrupted.load(); }), nullptr);
  interrupter.join();
  EXPECT_FALSE(prefetcher.Failed(Key(2)));
  renders.Release(2);
  EXPECT_EQ(*prefetcher.Get(Key(2)), "page 2");
  EXPECT_EQ(renders.WaitFor(2, std::chrono::milliseconds(100)), std::vector<int>({2}));

  renders.Hold(3);
  std::thread asker([&] { EXPECT_EQ(prefetcher.Get(Key(3)), nullptr); });
  renders.WaitFor(2);
  EXPECT_FALSE(prefetcher.StopWithin(std::chrono::milliseconds(50)));
  asker.join();  // stopped: the asker is answered
  renders.Release(3);
  prefetcher.Stop();  // waits for the render
  EXPECT_EQ(renders.running(), 0);
}

// More askers than pages kept, each page quick to get (from the page cache
// on disk): a page got for an asker reaches it, also when the others' pages
// would have pushed it out before it looked.
TEST(PrefetcherTest, EveryAskerGetsItsPageWhenMorePagesComeThanAreKept) {
  std::atomic<int> fetched{0};
  Prefetcher prefetcher(0, 2, 1, [&](const PageKey& key, int, bool) {
    ++fetched;
    return std::make_shared<const std::string>("page " + std::to_string(key.page));
  });
  prefetcher.Start();
  std::atomic<int> missing{0};
  std::vector<std::thread> askers;
  for (int t = 0; t < 8; ++t) {
    askers.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const int page = (t * 7 + i * 13) % 6;
        const PageBytes bytes = prefetcher.Get(Key(page), [] { return false; });
        if (!bytes || *bytes != "page " + std::to_string(page)) ++missing;
      }
    });
  }
  for (std::thread& asker : askers) asker.join();
  EXPECT_EQ(missing.load(), 0) << "of 16000, " << fetched.load() << " fetched";
  EXPECT_LE(prefetcher.KeptPages(), 1u);
  prefetcher.Stop();
}

TEST(PrefetcherTest, ANewQueueReplacesTheOldAndKeptPagesAreBounded) {
  Renders renders;
  Prefetcher prefetcher(1, 3, 3, renders.Fetch());
  renders.Hold(0);
  prefetcher.Start();
  prefetcher.Ahead({Key(0), Key(1), Key(2)});
  renders.WaitFor(1);
  prefetcher.Ahead({Key(7), Key(8)});  // the reader jumped: 1 and 2 are dropped
  EXPECT_EQ(prefetcher.Queued(), std::vector<PageKey>({Key(7), Key(8)}));
  renders.Release(0);
  EXPECT_EQ(renders.WaitFor(3), std::vector<int>({0, 7, 8}));
  for (int page = 20; page < 26; ++page) prefetcher.Get(Key(page));
  EXPECT_EQ(prefetcher.KeptPages(), 3u);
  // The most recently used stay.
  const size_t before = renders.WaitFor(0).size();
  prefetcher.Get(Key(25));
  EXPECT_EQ(renders.WaitFor(0).size(), before);
  prefetcher.Stop();
}

TEST(PrefetcherTest, NoWorkersReadNothingAheadAndStopLetsTheRenderFinish) {
  {
    Renders renders;
    Prefetcher prefetcher(0, 3, 8, renders.Fetch());
    prefetcher.Start();
    prefetcher.Ahead({Key(1), Key(2)});
    EXPECT_EQ(renders.WaitFor(1, std::chrono::milliseconds(100)), std::vector<int>());
    EXPECT_EQ(*prefetcher.Get(Key(1)), "page 1");  // asked for, it renders
  }
  Renders renders;
  Prefetcher prefetcher(2, 3, 8, renders.Fetch());
  renders.Hold(3);
  renders.Hold(4);
  prefetcher.Start();
  prefetcher.Ahead({Key(3), Key(4), Key(5), Key(6)});
  renders.WaitFor(2);
  std::thread stopper([&] { prefetcher.Stop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  renders.Release(3);
  renders.Release(4);
  stopper.join();
  prefetcher.Ahead({Key(9)});  // after Stop: nothing
  std::vector<int> done = renders.WaitFor(5, std::chrono::milliseconds(200));
  std::sort(done.begin(), done.end());
  EXPECT_EQ(done, std::vector<int>({3, 4}));
}

// Each lane has one user at a time; a busy preferred lane gives way to a free
// one, and a user finding none waits for the first released.
TEST(LanesTest, OneUserALaneAndAFreeLaneBeforeWaiting) {
  Lanes lanes(2);
  EXPECT_EQ(lanes.Acquire(1), 1);
  EXPECT_EQ(lanes.Acquire(1), 0);
  std::atomic<int> third{-1};
  std::thread waiter([&] { third = lanes.Acquire(0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(third.load(), -1) << "a third user while both lanes are busy";
  lanes.Release(1);
  waiter.join();
  EXPECT_EQ(third.load(), 1);
  lanes.Release(0);
  lanes.Release(1);

  // Many users at once: never two in a lane, never more than the lanes.
  std::mutex mutex;
  std::vector<int> users(3, 0);
  int most = 0;
  Lanes three(3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const int lane = three.Acquire((t + i) % 3);
        {
          std::lock_guard<std::mutex> lock(mutex);
          EXPECT_EQ(++users[static_cast<size_t>(lane)], 1);
          most = std::max(most, users[0] + users[1] + users[2]);
        }
        std::this_thread::yield();
        {
          std::lock_guard<std::mutex> lock(mutex);
          --users[static_cast<size_t>(lane)];
        }
        three.Release(lane);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(most, 3);
}

}  // namespace
}  // namespace cli
}  // namespace pdffolder
