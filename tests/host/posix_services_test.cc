// SPDX-License-Identifier: GPL-2.0-or-later
// The host's services over the local file system.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/posix_services.h"
#include "tests/host/temp_dir.h"

namespace pdffolder {
namespace host {
namespace {

using ::testing::ElementsAre;

// Runs the host's file services against real files in a fresh temporary directory. Write() makes
// the input, Marked() gives a stat record whose untouched bytes can be recognised, and ReadAll()
// drains an open file. The tests cover stat results, chunked reading, failure answers, descriptor
// inheritance and the path of log messages into the sink. The sink is declared before the services
// because they are built with its address.
class PosixServicesTest : public ::testing::Test {
 protected:
  // The stream is a temporary, so the content is flushed and closed before the path is returned.
  // Binary mode keeps the bytes unchanged.
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir_.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // All bytes 0xAB, so that a field left alone shows.
  static STAT_STRUCTURE Marked() {
    STAT_STRUCTURE status;
    std::memset(&status, 0xAB, sizeof(status));
    return status;
  }

  // Collects chunks until a read answers 0 or less, then requires 0, so that a read error is not
  // mistaken for the end of the file. The last chunk may be short, hence n and not chunk as the
  // length to append.
  std::vector<uint8_t> ReadAll(void* file, uint64_t chunk) {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> buffer(chunk);
    int64_t n;
    while ((n = services_.ReadFile(file, buffer.data(), chunk)) > 0) {
      bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
    }
    EXPECT_EQ(n, 0);
    return bytes;
  }

  TempDir dir_;
  LogSink sink_;
  PosixServices services_{&sink_};
};

TEST_F(PosixServicesTest, StatFillsSizeTimesAndKind) {
  const std::string path = Write("a.pdf", std::string(12345, 'x'));
  // The two times differ, so a record with access and modification time swapped would be noticed.
  const struct timespec times[2] = {{1000000001, 0}, {1700000002, 0}};  // access, modification
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat st;
  // Read after utimensat, because setting the times itself updates the change time that timeB is
  // compared with.
  ASSERT_EQ(stat(path.c_str(), &st), 0);

  STAT_STRUCTURE status = Marked();
  ASSERT_TRUE(services_.StatFile(path.c_str(), &status));
  EXPECT_EQ(status.size, 12345u);
  EXPECT_EQ(status.timeA, 1000000001);
  EXPECT_EQ(status.modificationTime, 1700000002);
  EXPECT_EQ(status.timeB, st.st_ctime);
  EXPECT_EQ(status.isFolder, 0);
  EXPECT_EQ(status.isRegularFile, 1);
  // The host's own bytes are left as they were.
  EXPECT_EQ(status.reserved0, 0xABABABABABABABABu);
  EXPECT_THAT(status.reserved1, ElementsAre(0xAB, 0xAB, 0xAB, 0xAB));
  EXPECT_THAT(status.reserved2, ::testing::Each(0xAB));

  // Marked afresh, so values from the first stat cannot satisfy the checks for the folder.
  status = Marked();
  ASSERT_TRUE(services_.StatFile(dir_.path().c_str(), &status));
  EXPECT_EQ(status.isFolder, 1);
  EXPECT_EQ(status.isRegularFile, 0);
}

TEST_F(PosixServicesTest, StatOfAMissingFileFailsAndLeavesTheRecord) {
  STAT_STRUCTURE status = Marked();
  EXPECT_FALSE(services_.StatFile((dir_.path() + "/missing.pdf").c_str(), &status));
  EXPECT_FALSE(services_.StatFile("", &status));
  const STAT_STRUCTURE untouched = Marked();
  // Compares the whole record, so a failed stat must not have written even one field.
  EXPECT_EQ(std::memcmp(&status, &untouched, sizeof(status)), 0);
}

TEST_F(PosixServicesTest, ReadsAWholeFileInChunks) {
  std::string content;
  // The cast keeps the low byte, so the pattern runs through all 256 values, zero included, before
  // it repeats.
  for (int i = 0; i < 100000; ++i) content += static_cast<char>(i * 7);
  const std::string path = Write("big.pdf", content);
  // None of these sizes divides 100000, so a short piece remains at the end: 34464, 1696 and 100
  // bytes.
  for (uint64_t chunk : {1u << 16, 4096u, 999u}) {
    SCOPED_TRACE(chunk);
    // Opened again for each size, so that reading starts at the first byte.
    void* file = services_.OpenFile(path.c_str(), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(services_.GetFileLength(file), 100000);
    const std::vector<uint8_t> bytes = ReadAll(file, chunk);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
    services_.CloseFile(file);
  }
}

TEST_F(PosixServicesTest, OpenAndReadFailures) {
  EXPECT_EQ(services_.OpenFile((dir_.path() + "/missing.pdf").c_str(), 0), nullptr);
  EXPECT_EQ(services_.OpenFile("", 0), nullptr);
  EXPECT_EQ(services_.ReadFile(nullptr, nullptr, 1), -1);
  EXPECT_EQ(services_.GetFileLength(nullptr), -1);
  // Has no result to check; closing null just has to return.
  services_.CloseFile(nullptr);

  // A folder opens, but reading it is an error.
  void* folder = services_.OpenFile(dir_.path().c_str(), 0);
  ASSERT_NE(folder, nullptr);
  char byte;
  EXPECT_EQ(services_.ReadFile(folder, &byte, 1), -1);
  services_.CloseFile(folder);
}

TEST_F(PosixServicesTest, OpenedFilesAreNotInheritedByChildren) {
  const std::string path = Write("a.pdf", "x");
  auto open_descriptors = [] {
    std::vector<int> fds;
    // F_GETFD fails for a number that is not open, so probing finds the open ones. Descriptors
    // from 4096 up would go unseen.
    for (int fd = 0; fd < 4096; ++fd) {
      if (fcntl(fd, F_GETFD) >= 0) fds.push_back(fd);
    }
    return fds;
  };
  const std::vector<int> before = open_descriptors();
  void* file = services_.OpenFile(path.c_str(), 0);
  ASSERT_NE(file, nullptr);
  std::vector<int> added;
  for (int fd : open_descriptors()) {
    if (std::find(before.begin(), before.end(), fd) == before.end()) added.push_back(fd);
  }
  // Must stop the test on failure, since added[0] is used next.
  ASSERT_EQ(added.size(), 1u);
  // With this flag the descriptor is closed when the process executes another program.
  EXPECT_TRUE(fcntl(added[0], F_GETFD) & FD_CLOEXEC);
  services_.CloseFile(file);
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(PosixServicesTest, LogGoesToTheSink) {
  services_.Log(3, "failed");
  // A null message is still recorded, with empty text.
  services_.Log(1, nullptr);
  const std::vector<LogRecord> records = sink_.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, 3);
  EXPECT_EQ(records[0].text, "failed");
  EXPECT_EQ(records[1].text, "");
}

}  // namespace
}  // namespace host
}  // namespace pdffolder
