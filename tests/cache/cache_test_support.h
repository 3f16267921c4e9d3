// SPDX-License-Identifier: GPL-2.0-or-later
// What the page cache's tests share: files read and written whole, page
// bytes that show a mix, keys of documents held in memory, a cache on a
// folder of the test's own, and a file system of its own for a body to run
// on.
#ifndef PDFFOLDER_TESTS_CACHE_CACHE_TEST_SUPPORT_H_
#define PDFFOLDER_TESTS_CACHE_CACHE_TEST_SUPPORT_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cache/page_cache.h"
#include "tests/host/file_text.h"
#include "tests/host/temp_dir.h"

namespace pdffolder {
namespace cache {

constexpr uint32_t kBudget = 2560;
extern const std::string kBuild;

using test_files::ReadFile;
void WriteFile(const std::string& path, const std::string& bytes);
std::string Bytes(size_t size, char seed);
DocumentKey KeyOf(const std::string& text);

class CacheTest : public testing::Test {
 protected:
  std::string Dir() const { return temp_.path() + "/cache"; }

  // document_share 1: one document may fill the cache, as the tests of the
  // bound alone want.
  std::unique_ptr<PageCache> Open(int64_t max_bytes = kDefaultMaxBytes, int document_share = 1) {
    CacheSettings settings;
    settings.dir = Dir();
    settings.max_bytes = max_bytes;
    settings.document_share = document_share;
    return PageCache::Open(settings,
                           [this](const std::string& line) { messages_.push_back(line); });
  }

  std::string PagePath(const DocumentKey& key, uint32_t page) const {
    char number[16];
    std::snprintf(number, sizeof(number), ".%04u", page + 1);
    return Dir() + "/" + key.Hex() + number;
  }

  host::TempDir temp_;
  std::vector<std::string> messages_;
};

// A file system of its own (a tmpfs mounted with options in a mount
// namespace of a child process), where body runs; body's return is its
// failures, one a line. "skip: why" where no such namespace can be had.
std::string OnFileSystemOfItsOwn(const std::string& root, const std::string& options,
                                 const std::function<std::string()>& body);

#define ON_FILE_SYSTEM_OF_ITS_OWN(root, options, ...)                              \
  do {                                                                             \
    const std::string failures = OnFileSystemOfItsOwn(root, options, __VA_ARGS__); \
    if (failures.rfind("skip: ", 0) == 0) GTEST_SKIP() << failures;                \
    EXPECT_EQ("", failures);                                                       \
  } while (0)

// What df shows: the share of the file system in use, in percent.
double PercentUsed(const std::string& path);

}  // namespace cache
}  // namespace pdffolder

#endif  // PDFFOLDER_TESTS_CACHE_CACHE_TEST_SUPPORT_H_
