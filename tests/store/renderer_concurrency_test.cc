// SPDX-License-Identifier: GPL-2.0-or-later
// Threads turning pages of one shared document through the Splash back end:
// renders overlap encodings, devices are handed between threads, extra ones
// are made and dropped; every file must still be the wrapper's.
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "store/pdf_pages.h"
#include "tests/store/store_test_util.h"

namespace {

using store_test::Fixture;
using store_test::ReadFile;

TEST(RendererConcurrencyTest, ThreadsSharingADocumentGetTheWrappersFiles) {
  const std::vector<char> bytes = ReadFile(Fixture("sample.pdf"));
  std::string reason;
  std::unique_ptr<CPdfPages> cpp = CPdfPages::Load(bytes, reason, Renderer::kPopplerCpp);
  std::unique_ptr<CPdfPages> splash = CPdfPages::Load(bytes, reason, Renderer::kSplash);
  ASSERT_NE(cpp, nullptr);
  ASSERT_NE(splash, nullptr);
  const uint32_t count = cpp->PageCount();
  constexpr uint32_t kBudget = 600;  // small pictures: many rounds in little time
  std::vector<std::vector<uint8_t>> reference(count);
  for (uint32_t i = 0; i < count; ++i) ASSERT_TRUE(cpp->RenderJpeg(i, kBudget, reference[i]));

  constexpr int kThreads = 3;
  constexpr int kRounds = 4;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (uint32_t i = 0; i < count; ++i) {
          const uint32_t page = (i + static_cast<uint32_t>(t)) % count;
          std::vector<uint8_t> ours;
          if (!splash->RenderJpeg(page, kBudget, ours) || ours != reference[page]) ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
