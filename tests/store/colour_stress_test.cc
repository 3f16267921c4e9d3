// SPDX-License-Identifier: GPL-2.0-or-later
// Two threads each rendering a document of their own whose colours go through
// poppler's colour management: ICCBased spaces (icc-colors.pdf) and a
// catalog output intent (output-intent.pdf). poppler keeps its sRGB and XYZ
// profiles in process-wide statics that the first GfxState creates without a
// lock and every transform reads afterwards, so documents that share nothing
// else meet there. Nothing in this process has rendered before the threads
// start: the profiles exist only if the store made them when it opened the
// first document; otherwise the two first renders create them at once, which
// ThreadSanitizer reports. The single-threaded pictures are made afterwards,
// from fresh loads.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "store/pdf_pages.h"
#include "tests/store/store_test_util.h"

namespace {

using store_test::Fixture;
using store_test::ReadFile;

const char* const kDocuments[] = {"icc-colors.pdf", "output-intent.pdf"};
constexpr uint32_t kBudget = 300;  // colour work does not depend on the size
constexpr int kRounds = 6;

std::unique_ptr<CPdfPages> Load(const char* name) {
  std::string reason;
  std::unique_ptr<CPdfPages> pages = CPdfPages::Load(ReadFile(Fixture(name)), reason);
  EXPECT_NE(pages, nullptr) << name << ": " << reason;
  return pages;
}

TEST(ColourStressTest, TwoDocumentsRenderedAtOnceGiveTheirSingleThreadedPictures) {
  std::vector<std::unique_ptr<CPdfPages>> documents;
  for (const char* name : kDocuments) documents.push_back(Load(name));
  for (const auto& document : documents) ASSERT_NE(document, nullptr);

  // rendered[d][round][page]; a page that did not render stays empty.
  std::vector<std::vector<std::vector<std::vector<uint8_t>>>> rendered(documents.size());
  std::atomic<int> waiting{static_cast<int>(documents.size())};
  std::vector<std::thread> threads;
  for (size_t d = 0; d < documents.size(); ++d) {
    threads.emplace_back([&, d] {
      const CPdfPages& document = *documents[d];
      auto& rounds = rendered[d];
      rounds.assign(kRounds, std::vector<std::vector<uint8_t>>(document.PageCount()));
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      for (auto& pages : rounds) {
        for (uint32_t i = 0; i < document.PageCount(); ++i)
          document.RenderJpeg(i, kBudget, pages[i]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (size_t d = 0; d < documents.size(); ++d) {
    const std::unique_ptr<CPdfPages> fresh = Load(kDocuments[d]);
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(fresh->PageCount(), documents[d]->PageCount());
    for (uint32_t i = 0; i < fresh->PageCount(); ++i) {
      std::vector<uint8_t> reference;
      ASSERT_TRUE(fresh->RenderJpeg(i, kBudget, reference)) << kDocuments[d] << " page " << i + 1;
      for (int round = 0; round < kRounds; ++round) {
        EXPECT_TRUE(rendered[d][round][i] == reference)
            << kDocuments[d] << " page " << i + 1 << ", round " << round + 1;
      }
    }
  }
}

}  // namespace
