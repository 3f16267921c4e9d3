// SPDX-License-Identifier: GPL-2.0-or-later
// Several host threads opening and reading pages at once, also of the same
// file under different location texts (as the tool's extract does): every
// thread must read exactly the bytes a lone reader gets.
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/location.h"
#include "tests/e2e/module_fixture.h"

namespace pdffolder {
namespace {

// Reads six pages of one PDF on a single thread, then lets four threads read them again under
// three spellings of the path and compares the bytes. The expected bytes are complete before the
// first thread starts, and differences go into an atomic counter that is checked after the joins.
const std::string kData = PDFFOLDER_TESTDATA;

using VfsConcurrencyTest = LoadedModuleTest;

TEST_F(VfsConcurrencyTest, ThreadsReadTheSameBytesAsOneReader) {
  host::VfsInstance* vfs = vfs_;
  // Reads in chunks until Read returns 0 or less. A failed Open gives no bytes, which later counts
  // as a mismatch because the expected pages are asserted to be non-empty.
  auto read_entry = [vfs](const std::string& pdf, const std::string& entry) {
    std::vector<uint8_t> bytes;
    void* handle = vfs->Open(host::MakeLocation(pdf, entry));
    if (handle == nullptr) return bytes;
    uint8_t chunk[4096];
    int64_t count;
    while ((count = vfs->Read(handle, chunk, sizeof(chunk))) > 0) {
      bytes.insert(bytes.end(), chunk, chunk + count);
    }
    vfs->Close(handle);
    return bytes;
  };

  const std::string pdf = kData + "/pages-12.pdf";
  const std::vector<std::string> locations = {pdf, kData + "/./pages-12.pdf",
                                              kData + "/././pages-12.pdf"};
  constexpr int kPages = 6;
  std::map<int, std::vector<uint8_t>> expected;
  for (int page = 1; page <= kPages; ++page) {
    char name[16];
    std::snprintf(name, sizeof(name), "%04d.jpg", page);
    expected[page] = read_entry(pdf, name);
    ASSERT_FALSE(expected[page].empty());
  }

  constexpr int kThreads = 4;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2; ++round) {
        for (int page = 1; page <= kPages; ++page) {
          char name[16];
          // Staggers the threads: thread 0 starts at page 2, thread 3 at page 5, and page 6 wraps
          // to 1 for thread 0. Each thread still covers all six pages per round.
          std::snprintf(name, sizeof(name), "%04d.jpg", (page + t) % kPages + 1);
          const std::string& location = locations[(t + round) % locations.size()];
          // The key is always present, so operator[] inserts nothing; an insertion here would be a
          // data race on the map.
          if (read_entry(location, name) != expected[(page + t) % kPages + 1]) ++mismatches;
          if (!vfs->Exists(host::MakeLocation(location, name))) ++mismatches;
          if (!vfs->GetDirectory(host::MakeLocation(location))) ++mismatches;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, mismatches.load());
  EXPECT_TRUE(log_.Records().empty());
}

}  // namespace
}  // namespace pdffolder
