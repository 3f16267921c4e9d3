// SPDX-License-Identifier: GPL-2.0-or-later
// The folder of pages behind a mount, with the add-on loaded and a page
// cache on disk of the test's own: pages rendered at once by several threads
// are kept under their version's one key, which the next mount of the file
// finds.
#include "cli/mount/mounted_folder.h"

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/temp_dir.h"

namespace pdffolder {
namespace cli {
namespace {

class MountedFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    pdf_ = dir_.path() + "/book.pdf";
    std::filesystem::copy_file(std::string(PDFFOLDER_TESTDATA) + "/pages-12.pdf", pdf_);
  }
  // A folder of pdf_'s pages, rendered in this process, kept in the cache.
  std::unique_ptr<MountedFolder> Folder() {
    std::unique_ptr<Session> session = Session::Start(PDFFOLDER_ADDON);
    if (!session) return nullptr;
    auto folder = std::make_unique<MountedFolder>(std::move(session), 0, false);
    cache::CacheSettings settings;
    settings.dir = dir_.path() + "/cache";
    folder->UseCache(
        cache::PageCache::Open(settings, [](const std::string& line) { ADD_FAILURE() << line; }),
        "test build");
    folder->versions().AddPath(pdf_, "book.pdf");
    return folder;
  }

  host::TempDir dir_;
  std::string pdf_;
};

TEST_F(MountedFolderTest, PagesRenderedAtOnceAreKeptUnderTheVersionsOneKey) {
  std::unique_ptr<MountedFolder> first = Folder();
  ASSERT_TRUE(first);
  std::shared_ptr<PdfVersion> version = first->versions().Current();
  ASSERT_TRUE(version);
  const int pages = first->Pages(*version);
  ASSERT_EQ(pages, 12);
  // Every thread's first render asks for the version's key, which none has
  // made yet: they race to make it.
  std::vector<int64_t> sizes(static_cast<size_t>(pages), -1);
  std::vector<std::thread> threads;
  for (int page = 0; page < pages; ++page) {
    threads.emplace_back([&, page] {
      int error = 0;
      const PageBytes bytes = first->Bytes(*version, page, nullptr, &error);
      if (bytes) sizes[static_cast<size_t>(page)] = static_cast<int64_t>(bytes->size());
    });
  }
  for (std::thread& thread : threads) thread.join();

  // A later mount of the same file knows every page's size without a render
  // (one add-on at a time in a process).
  version.reset();
  first.reset();
  std::unique_ptr<MountedFolder> next = Folder();
  ASSERT_TRUE(next);
  const std::shared_ptr<PdfVersion> again = next->versions().Current();
  ASSERT_TRUE(again);
  ASSERT_EQ(next->Pages(*again), pages);
  for (int page = 0; page < pages; ++page) {
    SCOPED_TRACE(page);
    ASSERT_GT(sizes[static_cast<size_t>(page)], 0);
    EXPECT_EQ(next->KnownSize(*again, page), sizes[static_cast<size_t>(page)]);
  }
}

}  // namespace
}  // namespace cli
}  // namespace pdffolder
