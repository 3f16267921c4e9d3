// SPDX-License-Identifier: GPL-2.0-or-later
// What a document's key covers, and what the tool checks before it keeps a
// page.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cache/cache_test_support.h"

namespace pdffolder {
namespace cache {
namespace {

class DocumentKeyTest : public CacheTest {};

// Each part of a PDF file's identity changes its key, and nothing else
// does: the file is rewritten in ways that keep the other parts.
TEST_F(DocumentKeyTest, KeyChangesWithEveryPartOfTheFilesIdentity) {
  struct Case {
    const char* change;
    size_t size;  // of the PDF file: above 64 MiB it is sampled
    std::function<void(const std::string& path)> apply;
    const char* build;
    uint32_t budget;
  };
  const auto keep_time = [](const std::string& path, const std::function<void()>& change) {
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    change();
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
  };
  const auto rewrite_byte = [keep_time](size_t at) {
    return [keep_time, at](const std::string& path) {
      keep_time(path, [&] {
        const int fd = open(path.c_str(), O_WRONLY);
        ASSERT_EQ(1, pwrite(fd, "#", 1, static_cast<off_t>(at)));
        close(fd);
      });
    };
  };
  const Case cases[] = {
      {"nothing", 5000, [](const std::string&) {}, "", kBudget},
      {"a byte in place, old time kept (whole digest)", 5000, rewrite_byte(2500), "", kBudget},
      {"the last byte in place, old time kept", 3 << 20, rewrite_byte((3 << 20) - 1), "", kBudget},
      {"the first byte in place, old time kept", 3 << 20, rewrite_byte(0), "", kBudget},
      {"a middle byte in place, old time kept (whole digest up to 64 MiB)", 3 << 20,
       rewrite_byte(1500001), "", kBudget},
      {"a sampled middle byte of a larger file, old time kept", (65 << 20) + 5,
       rewrite_byte(((65 << 20) + 5 - 4096) / 65 * 7 + 10), "", kBudget},
      {"the time by one nanosecond", 5000,
       [](const std::string& path) {
         struct stat st;
         ASSERT_EQ(0, stat(path.c_str(), &st));
         struct timespec times[2] = {st.st_atim, st.st_mtim};
         times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
         ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
       },
       "", kBudget},
      {"the size (old time kept)", 5000,
       [keep_time](const std::string& path) {
         keep_time(path, [&] { ASSERT_EQ(0, truncate(path.c_str(), 4999)); });
       },
       "", kBudget},
      {"the inode: same bytes and time copied over it", 5000,
       [](const std::string& path) {
         const std::string copy = path + ".copy";
         std::filesystem::copy_file(path, copy);
         struct stat st;
         ASSERT_EQ(0, stat(path.c_str(), &st));
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(0, utimensat(AT_FDCWD, copy.c_str(), times, 0));
         ASSERT_EQ(0, rename(copy.c_str(), path.c_str()));
       },
       "", kBudget},
      {"the renderer's build", 5000, [](const std::string&) {}, "addon build-id=4567;", kBudget},
      {"the page budget", 5000, [](const std::string&) {}, "", 1280},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    const std::string path = temp_.path() + "/book.pdf";
    WriteFile(path, Bytes(c.size, 'p'));
    int fd = open(path.c_str(), O_RDONLY);
    FileIdentity identity;
    const DocumentKey before = KeyForFile(fd, kBuild, kBudget, &identity);
    close(fd);
    ASSERT_TRUE(before.valid);
    c.apply(path);
    fd = open(path.c_str(), O_RDONLY);
    const DocumentKey after = KeyForFile(fd, c.build[0] != '\0' ? c.build : kBuild, c.budget);
    close(fd);
    ASSERT_TRUE(after.valid);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    const bool unchanged = std::string(c.change) == "nothing";
    EXPECT_EQ(unchanged, before == after);
    if (c.build[0] == '\0' && c.budget == kBudget) {
      // What the tool checks before it keeps a page it rendered; bytes
      // rewritten in place with the old time are the one change a status
      // cannot tell.
      const bool status_changes = std::string(c.change).find("in place") == std::string::npos &&
                                  std::string(c.change).find("sampled") == std::string::npos;
      EXPECT_EQ(unchanged || !status_changes, SameFile(identity, st));
    }
    unlink(path.c_str());
  }
  // A file held in memory is its bytes; and nothing is keyed without a build.
  EXPECT_EQ(KeyOf("abc"), KeyOf("abc"));
  EXPECT_FALSE(KeyOf("abc") == KeyOf("abd"));
  EXPECT_FALSE(KeyForBytes("abc", 3, "", kBudget).valid);
}

}  // namespace
}  // namespace cache
}  // namespace pdffolder
