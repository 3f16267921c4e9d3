// SPDX-License-Identifier: GPL-2.0-or-later
// PdfCache under several threads: every answer equals a single-threaded
// reference while documents are evicted, reloaded and rendered concurrently.
#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "gtest/gtest.h"
#include "store/pdf_cache.h"
#include "tests/store/store_test_util.h"

namespace {

using pdffolder::host::Faults;
using store_test::Fixture;

struct Document {
  const char* file;
  uint32_t pages;  // the pages requested, from the first
};

// Ten pages in four documents: more than the eight pictures and three
// documents the cache keeps, so threads keep evicting each other's entries.
const Document kDocuments[] = {
    {"pages-3.pdf", 3},
    {"sample.pdf", 3},  // text, vector drawing, photo
    {"a4-landscape.pdf", 1},
    {"pages-12.pdf", 3},
};

using Request = std::pair<std::string, uint32_t>;

std::map<Request, PageImage> RenderReference() {
  std::map<Request, PageImage> reference;
  for (const Document& d : kDocuments) {
    std::string reason;
    std::unique_ptr<CPdfPages> pages =
        CPdfPages::Load(store_test::ReadFile(Fixture(d.file)), reason);
    EXPECT_NE(pages, nullptr) << d.file << ": " << reason;
    if (!pages) continue;
    for (uint32_t i = 0; i < d.pages; ++i) {
      EXPECT_TRUE(pages->RenderJpeg(i, PdfCache::kPixelBudget, reference[{Fixture(d.file), i}]));
    }
  }
  return reference;
}

TEST(PdfCacheConcurrencyTest, EveryThreadGetsTheReferencePictures) {
  store_test::HostHarness host;
  const std::map<Request, PageImage> reference = RenderReference();
  std::vector<Request> requests;
  for (const auto& entry : reference) requests.push_back(entry.first);

  PdfCache cache;
  constexpr int kThreads = 4;
  constexpr int kRounds = 1;
  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      std::vector<Request> order = requests;
      for (int round = 0; round < kRounds; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        for (const Request& r : order) {
          std::shared_ptr<const PageImage> picture = cache.GetPageImage(r.first, r.second);
          if (!picture || *picture != reference.at(r)) mismatches++;
          std::shared_ptr<CPdfPages> document = cache.GetDocument(r.first);
          if (!document || document->PageCount() <= r.second) mismatches++;
        }
      }
    });
  }
  // Meanwhile the files seem to change now and then, so documents are
  // reloaded (and their pictures dropped) under the readers' feet.
  std::thread changer([&] {
    int64_t shift = 0;
    while (!done) {
      for (const Document& d : kDocuments) {
        Faults faults;
        faults.mtime_shift = ++shift;
        host.faults().SetFaults(Fixture(d.file), faults);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (done) break;
      }
    }
  });
  for (std::thread& thread : threads) thread.join();
  done = true;
  changer.join();

  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(host.faults().OpenFiles(), 0);
  EXPECT_TRUE(host.Errors().empty());
}

// A page rendered from a document that was replaced while it rendered is
// handed to its caller but not cached: it shows the old file.
// Threads that ask first about one location at the same moment: one loads,
// the others wait for its result, a document or a failure, and share it; a
// failure is said to each.
TEST(PdfCacheConcurrencyTest, OneLoadPerLocationAtATime) {
  for (const char* name : {"pages-10000.pdf", "text.txt", "size-huge.pdf"}) {
    SCOPED_TRACE(name);
    store_test::HostHarness host;
    PdfCache cache;
    const std::string location = Fixture(name);
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<std::shared_ptr<CPdfPages>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        results[t] = t % 2 == 0 ? cache.GetDocument(location) : nullptr;
        if (t % 2 == 1) cache.GetPageImage(location, 0);  // through the page path too
        if (t % 2 == 1) results[t] = cache.GetDocument(location);
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(host.faults().OpenCount(location), 1);
    // Each failed ask is said once, as if each thread had loaded the file:
    // four GetDocument and four GetPageImage, the latter asking twice.
    EXPECT_EQ(host.Errors().size(), results[0] ? 0u : 12u);
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(results[t], results[0]) << "thread " << t;
    EXPECT_EQ(results[0] != nullptr, std::string(name) == "pages-10000.pdf");
  }
}

TEST(PdfCacheConcurrencyTest, PictureOfAReplacedDocumentIsNotCached) {
  const std::string pdf = Fixture("sample.pdf");
  int tries = 0;
  for (; tries < 20; ++tries) {
    store_test::HostHarness host;
    PdfCache cache;
    std::shared_ptr<CPdfPages> before = cache.GetDocument(pdf);
    ASSERT_NE(before, nullptr);

    // The photo page renders slowly enough for a reload to finish meanwhile.
    std::atomic<bool> rendered{false};
    std::shared_ptr<const PageImage> picture;
    std::thread renderer([&] {
      picture = cache.GetPageImage(pdf, 2);
      rendered = true;
    });
    while (host.faults().StatCount(pdf) < 2) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Faults changed;
    changed.mtime_shift = 1;
    host.faults().SetFaults(pdf, changed);
    std::shared_ptr<CPdfPages> after = cache.GetDocument(pdf);
    const bool reloaded_during_render = !rendered;
    renderer.join();
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(after, before);

    // The interleaving only counts when the renderer had found the old
    // document (one reload, ours) and was still rendering when ours ended.
    if (host.faults().OpenCount(pdf) != 2 || !reloaded_during_render) continue;
    std::shared_ptr<const PageImage> again = cache.GetPageImage(pdf, 2);
    EXPECT_NE(again, picture);
    EXPECT_EQ(*again, *picture);
    EXPECT_EQ(cache.GetPageImage(pdf, 2), again);  // the new one is cached
    break;
  }
  EXPECT_LT(tries, 20) << "the reload never overlapped the render";
}

}  // namespace
