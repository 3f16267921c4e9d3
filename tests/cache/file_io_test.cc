// SPDX-License-Identifier: GPL-2.0-or-later
// Files made whole under a temporary name: never through a link, never over
// a file that is there, and renamed over whatever has the final name.
#include "cli/cache/file_io.h"
#include "cli/common/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cache/cache_test_support.h"

namespace pdffolder {
namespace cache {
namespace {

TEST(FileIoTest, ANewFileIsNeverOneThatWasThere) {
  host::TempDir temp;
  const std::string dir = temp.path();
  const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  std::ofstream(dir + "/precious") << "precious";
  std::ofstream(dir + "/taken") << "taken";
  ASSERT_EQ(0, symlink((dir + "/precious").c_str(), (dir + "/planted").c_str()));
  ASSERT_EQ(0, symlink((dir + "/precious").c_str(), (dir + "/page").c_str()));
  // The first names offered are a link and a file: both are passed over.
  std::vector<std::string> names = {"planted", "taken", "fresh"};
  size_t offered = 0;
  NewFile file;
  ASSERT_TRUE(file.Create(
      dir_fd, [&] { return names[offered++]; }, 0600));
  EXPECT_EQ("fresh", file.temporary());
  ASSERT_TRUE(cli::WriteAll(file.fd(), "new page", 8));
  EXPECT_EQ(0, file.Close());
  // The rename replaces the link at the final name, never what it points to.
  EXPECT_EQ(0, file.RenameTo("page"));
  EXPECT_EQ("precious", ReadFile(dir + "/precious"));
  EXPECT_EQ("taken", ReadFile(dir + "/taken"));
  struct stat st;
  ASSERT_EQ(0, lstat((dir + "/page").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ("new page", ReadFile(dir + "/page"));

  const int page = openat(dir_fd, "page", O_RDONLY);
  char bytes[8];
  EXPECT_TRUE(ReadAt(page, bytes, 3, 4));
  EXPECT_EQ("pag", std::string(bytes, 3));
  EXPECT_FALSE(ReadAt(page, bytes, 8, 1)) << "past the end";
  close(page);

  // A failed file leaves nothing behind.
  NewFile failed;
  ASSERT_TRUE(failed.Create(
      dir_fd, [] { return std::string("half"); }, 0600));
  failed.Remove();
  EXPECT_NE(0, access((dir + "/half").c_str(), F_OK));
  // A name always taken: no file, and the reason.
  NewFile none;
  EXPECT_FALSE(none.Create(
      dir_fd, [] { return std::string("taken"); }, 0600));
  EXPECT_EQ(EEXIST, errno);
  close(dir_fd);
}

}  // namespace
}  // namespace cache
}  // namespace pdffolder
