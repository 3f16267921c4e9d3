// SPDX-License-Identifier: GPL-2.0-or-later
// What a command keeps in the page cache of a PDF file that changed after it
// was keyed, while the add-on read it by its name: nothing, whatever the
// change left of the size and the times, so that the key of the old bytes
// never gets the pages of others.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/cache/tool_cache.h"
#include "tests/host/file_text.h"
#include "tests/host/temp_dir.h"

namespace pdffolder {
namespace cli {
namespace {

const std::string kData = PDFFOLDER_TESTDATA;

using test_files::ReadFile;

TEST(ToolCacheKeepTest, APageIsKeptOnlyIfNothingHappenedToItsFileSinceTheKey) {
  host::TempDir dir;
  cache::CacheSettings settings;
  settings.dir = dir.path() + "/cache";
  const std::string pdf = dir.path() + "/book.pdf";
  const std::string original = ReadFile(kData + "/pages-3.pdf");
  std::string other = original;
  other[other.size() / 2] ^= 1;
  struct stat times;
  // The same inode, bytes written over it, its modification time put back.
  const auto rewrite = [&](const std::string& bytes) {
    {
      std::fstream file(pdf, std::ios::in | std::ios::out | std::ios::binary);
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const struct timespec kept[2] = {times.st_atim, times.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, pdf.c_str(), kept, 0), 0);
  };
  const std::string linked = dir.path() + "/linked.pdf";
  const std::string away = dir.path() + "/away.pdf";
  const struct {
    const char* name;
    std::function<void()> change;  // between the key and the page
    bool kept;
  } kCases[] = {
      {"nothing", [] {}, true},
      {"a rewrite, its time put back", [&] { rewrite(other); }, false},
      {"a rewrite and a new link",
       [&] {
         rewrite(other);
         ASSERT_EQ(link(pdf.c_str(), linked.c_str()), 0);
       },
       false},
      {"a rename away, another file, and back",
       [&] {
         ASSERT_EQ(rename(pdf.c_str(), away.c_str()), 0);
         std::ofstream(pdf, std::ios::binary) << other;
         ASSERT_EQ(rename(away.c_str(), pdf.c_str()), 0);
       },
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    unlink(linked.c_str());
    unlink(pdf.c_str());
    std::ofstream(pdf, std::ios::binary) << original;
    ASSERT_EQ(stat(pdf.c_str(), &times), 0);
    const std::string page = std::string("page rendered after: ") + c.name;
    {
      Input input;
      input.shown = pdf;
      const std::unique_ptr<ToolCache> cache =
          ToolCache::Start(settings, pdf, input, PDFFOLDER_ADDON);
      ASSERT_TRUE(cache);
      c.change();
      cache->Put("0001.jpg", page);
    }
    // The old bytes back with their time: the first key again.
    rewrite(original);
    Input input;
    input.shown = pdf;
    const std::unique_ptr<ToolCache> cache =
        ToolCache::Start(settings, pdf, input, PDFFOLDER_ADDON);
    ASSERT_TRUE(cache);
    std::string got;
    EXPECT_EQ(cache->Get("0001.jpg", &got), c.kept);
    if (c.kept) {
      EXPECT_EQ(got, page);
    }
  }
}

}  // namespace
}  // namespace cli
}  // namespace pdffolder
