// The host's services: the log sink, the local file system and the fault seam.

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

#include "host/host.h"
#include "tests/host/temp_dir.h"

namespace pdffolder {
namespace host {
namespace {

using ::testing::ElementsAre;

// Exercises the host's services in three layers: the log sink, the services over the local file
// system, and the fault layer that wraps those services. The file tests work on real files in a
// temporary directory. The fault tests replay one fixed sequence of stat, open, length, reads and
// close for each row of a table, then compare what the caller saw and how many calls were counted.
// In the fixtures, objects that others point to are declared first, so they are built earlier and
// destroyed later.
TEST(LogSinkTest, KeepsEveryRecordAndEchoesFromItsLevel) {
  LogSink sink(3);
  ::testing::internal::CaptureStderr();
  // Below the echo level of 3: kept as a record but not written to stderr.
  sink.Add(2, "quiet");
  sink.Add(3, "failed");
  sink.Add(4, "broken");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "failed\nbroken\n");
  EXPECT_EQ(sink.Records().size(), 3u);
  // Texts() picks one level exactly, so "broken" at level 4 is not in the list.
  EXPECT_THAT(sink.Texts(3), ElementsAre("failed"));
  sink.Clear();
  EXPECT_TRUE(sink.Records().empty());
}

// Even level 4, which the sink above echoed, stays off stderr when no echo level is given.
TEST(LogSinkTest, EchoesNothingByDefault) {
  LogSink sink;
  ::testing::internal::CaptureStderr();
  sink.Add(4, "broken");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// ---- PosixServices ---------------------------------------------------------

class PosixServicesTest : public ::testing::Test {
 protected:
  // Returns the full path, ready to hand to the services. The unnamed stream closes at the end of
  // its statement, so the content is complete on disk by then.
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

  // A negative answer ends the loop just as 0 does; the check after the loop tells the two apart.
  // Each round appends only the n bytes delivered, since the rest of the buffer may hold an
  // earlier chunk.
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
  // Fixed and distinct values make the expected times exact and show which field received which
  // time.
  const struct timespec times[2] = {{1000000001, 0}, {1700000002, 0}};  // access, modification
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat st;
  // The change time cannot be chosen through utimensat, so the expected timeB is taken from the
  // system, after the call that altered it.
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

  // Resets the record, so that the folder's flags cannot be left over from the file.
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
  // A byte comparison of the full record: both failed calls must have left the 0xAB pattern in
  // place.
  EXPECT_EQ(std::memcmp(&status, &untouched, sizeof(status)), 0);
}

TEST_F(PosixServicesTest, ReadsAWholeFileInChunks) {
  std::string content;
  // Varied bytes, zeros included, would reveal a chunk that was lost, repeated or cut at a NUL.
  for (int i = 0; i < 100000; ++i) content += static_cast<char>(i * 7);
  const std::string path = Write("big.pdf", content);
  // The chunk sizes give different numbers of full reads before the short one: 1, 24 and 100.
  for (uint64_t chunk : {1u << 16, 4096u, 999u}) {
    SCOPED_TRACE(chunk);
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
  // The call has nothing to verify except that it returns.
  services_.CloseFile(nullptr);

  // A folder opens, but reading it is an error.
  void* folder = services_.OpenFile(dir_.path().c_str(), 0);
  ASSERT_NE(folder, nullptr);
  char byte;
  // The failure shows up at the read and not at the open, so a caller cannot take a non-null
  // handle as proof of a regular file.
  EXPECT_EQ(services_.ReadFile(folder, &byte, 1), -1);
  services_.CloseFile(folder);
}

TEST_F(PosixServicesTest, OpenedFilesAreNotInheritedByChildren) {
  const std::string path = Write("a.pdf", "x");
  // Lists the open descriptors by probing the numbers below 4096; fcntl answers -1 for those not
  // in use.
  auto open_descriptors = [] {
    std::vector<int> fds;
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
    // What is open now but was not before belongs to the OpenFile call.
    if (std::find(before.begin(), before.end(), fd) == before.end()) added.push_back(fd);
  }
  ASSERT_EQ(added.size(), 1u);
  EXPECT_TRUE(fcntl(added[0], F_GETFD) & FD_CLOEXEC);
  services_.CloseFile(file);
  // After the close the list is as it was, so the services keep no descriptor behind.
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(PosixServicesTest, LogGoesToTheSink) {
  services_.Log(3, "failed");
  // Null text arrives in the sink as an empty string, and the record is not dropped.
  services_.Log(1, nullptr);
  const std::vector<LogRecord> records = sink_.Records();
  // Stops the test here if a record is lacking, before the indexing below.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, 3);
  EXPECT_EQ(records[0].text, "failed");
  EXPECT_EQ(records[1].text, "");
}

// ---- FaultServices ---------------------------------------------------------

// What a reader of one location saw, in the order the add-on asks: stat,
// open, length, reads of 4 bytes until one answers 0 or less (at most 8), close.
struct Seen {
  bool stat_ok = false;
  uint64_t size = 0;
  // Relative to the unfaulted time, so a row can state -5 without knowing the file's real time.
  int64_t mtime_shift = 0;
  bool open_ok = false;
  int64_t length = 0;
  // Holds the closing 0 or negative answer as well, so its size equals the number of read calls.
  std::vector<int64_t> reads;
};

// Rows are filled by position, so the order of these fields, and of those in Seen, is part of the
// table's format.
struct FaultCase {
  const char* name;
  Faults faults;
  Seen expected;
};

// Lets a row set one or two faults inline. Only lambdas without captures convert to this pointer
// type.
Faults With(void (*change)(Faults*)) {
  Faults faults;
  change(&faults);
  return faults;
}

// The length and stat_size rows show that a false size does not change the data: the reads still
// give 4, 4, 2, 0. With reads_before_failure = 1 and read_failure = -1, the first read gives 4 and
// the second -1, which ends the loop.
const FaultCase kFaultCases[] = {
    {"none", Faults(), {true, 10, 0, true, 10, {4, 4, 2, 0}}},
    {"fail_stat", With([](Faults* f) { f->fail_stat = true; }), {false, 0, 0, true, 10, {4, 4, 2, 0}}},
    {"fail_open", With([](Faults* f) { f->fail_open = true; }), {true, 10, 0, false, 0, {}}},
    {"length", With([](Faults* f) { f->length = 1000; }), {true, 10, 0, true, 1000, {4, 4, 2, 0}}},
    {"max_read", With([](Faults* f) { f->max_read = 3; }), {true, 10, 0, true, 10, {3, 3, 3, 1, 0}}},
    {"max_read_zero", With([](Faults* f) { f->max_read = 0; }), {true, 10, 0, true, 10, {0}}},
    {"read_error", With([](Faults* f) { f->reads_before_failure = 1; f->read_failure = -1; }),
     {true, 10, 0, true, 10, {4, -1}}},
    {"read_ends_early", With([](Faults* f) { f->reads_before_failure = 2; }),
     {true, 10, 0, true, 10, {4, 4, 0}}},
    {"first_read_fails", With([](Faults* f) { f->reads_before_failure = 0; f->read_failure = -5; }),
     {true, 10, 0, true, 10, {-5}}},
    {"mtime_shift", With([](Faults* f) { f->mtime_shift = -5; }), {true, 10, -5, true, 10, {4, 4, 2, 0}}},
    {"stat_size", With([](Faults* f) { f->stat_size = 7; }), {true, 7, 0, true, 10, {4, 4, 2, 0}}},
};

class FaultServicesTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  // dir_ is already built when this body runs, so the path can be formed here; the file gets ten
  // bytes, the size the table expects.
  FaultServicesTest() { path_ = dir_.path() + "/a.pdf"; std::ofstream(path_) << "0123456789"; }

  // Plays the part of a caller and records the answers without judging them. A failed stat does
  // not end the run; a failed open does.
  Seen Drive() {
    Seen seen;
    STAT_STRUCTURE plain{};
    // Taken from posix_ and not from faults_, so it is neither altered by faults nor counted.
    EXPECT_TRUE(posix_.StatFile(path_.c_str(), &plain));
    STAT_STRUCTURE status{};
    seen.stat_ok = faults_.StatFile(path_.c_str(), &status);
    if (seen.stat_ok) {
      seen.size = status.size;
      seen.mtime_shift = status.modificationTime - plain.modificationTime;
    }
    void* file = faults_.OpenFile(path_.c_str(), 0);
    seen.open_ok = file != nullptr;
    if (file == nullptr) return seen;
    seen.length = faults_.GetFileLength(file);
    char buffer[4];
    for (int i = 0; i < 8; ++i) {
      seen.reads.push_back(faults_.ReadFile(file, buffer, sizeof(buffer)));
      // The ending value is stored before the check, so it appears in the expected lists.
      if (seen.reads.back() <= 0) break;
    }
    faults_.CloseFile(file);
    return seen;
  }

  TempDir dir_;
  std::string path_;
  PosixServices posix_{nullptr};
  FaultServices faults_{&posix_};
};

TEST_P(FaultServicesTest, AppliesTheFaultsAndCountsTheCalls) {
  const FaultCase& c = GetParam();
  // Must come before Drive(), and under the same path, for the faults to take effect.
  faults_.SetFaults(path_, c.faults);
  const Seen seen = Drive();
  EXPECT_EQ(seen.stat_ok, c.expected.stat_ok);
  EXPECT_EQ(seen.size, c.expected.size);
  EXPECT_EQ(seen.mtime_shift, c.expected.mtime_shift);
  EXPECT_EQ(seen.open_ok, c.expected.open_ok);
  EXPECT_EQ(seen.length, c.expected.length);
  EXPECT_EQ(seen.reads, c.expected.reads);

  EXPECT_EQ(faults_.StatCount(path_), 1);
  EXPECT_EQ(faults_.OpenCount(path_), 1);
  EXPECT_EQ(faults_.ReadCount(path_), static_cast<int>(c.expected.reads.size()));
  // Opens are counted even when refused, closes only where the open gave a handle to close.
  EXPECT_EQ(faults_.CloseCount(path_), c.expected.open_ok ? 1 : 0);
  EXPECT_EQ(faults_.OpenFiles(), 0);

  // Without faults the same location reads normally again.
  faults_.ClearFaults();
  EXPECT_EQ(Drive().reads, std::vector<int64_t>({4, 4, 2, 0}));
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultServicesTest, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           // Names each generated test after its row, so a failing fault can be
                           // read from the test's name.
                           return std::string(info.param.name);
                         });

TEST(FaultServicesLocations, FaultsAndCountsBelongToOneLocation) {
  TempDir dir;
  const std::string a = dir.path() + "/a.pdf", b = dir.path() + "/b.pdf";
  std::ofstream(a) << "aaaa";
  std::ofstream(b) << "bbbb";
  PosixServices posix(nullptr);
  FaultServices faults(&posix);
  Faults broken;
  broken.fail_open = true;
  broken.fail_stat = true;
  // Only a gets these faults; the successful calls on b below show that they do not spread.
  faults.SetFaults(a, broken);

  STAT_STRUCTURE status{};
  EXPECT_FALSE(faults.StatFile(a.c_str(), &status));
  EXPECT_TRUE(faults.StatFile(b.c_str(), &status));
  EXPECT_EQ(faults.OpenFile(a.c_str(), 0), nullptr);
  void* file_b = faults.OpenFile(b.c_str(), 0);
  void* file_b2 = faults.OpenFile(b.c_str(), 0);
  ASSERT_NE(file_b, nullptr);
  ASSERT_NE(file_b2, nullptr);
  // Two handles on the same location count as two open files; the refused open of a counts as
  // none.
  EXPECT_EQ(faults.OpenFiles(), 2);

  // Faults set while a file is open apply to its next call.
  Faults short_reads;
  short_reads.max_read = 1;
  faults.SetFaults(b, short_reads);
  char buffer[4];
  // Of the four bytes asked for and present, the new cap lets one through, although file_b was
  // opened before it was set.
  EXPECT_EQ(faults.ReadFile(file_b, buffer, 4), 1);
  faults.CloseFile(file_b);
  faults.CloseFile(file_b2);

  EXPECT_EQ(faults.StatCount(a), 1);
  EXPECT_EQ(faults.OpenCount(a), 1);
  EXPECT_EQ(faults.CloseCount(a), 0);
  EXPECT_EQ(faults.StatCount(b), 1);
  EXPECT_EQ(faults.OpenCount(b), 2);
  EXPECT_EQ(faults.ReadCount(b), 1);
  EXPECT_EQ(faults.CloseCount(b), 2);
  EXPECT_EQ(faults.OpenFiles(), 0);
  EXPECT_EQ(faults.StatCount("never asked"), 0);
}

}  // namespace
}  // namespace host
}  // namespace pdffolder
