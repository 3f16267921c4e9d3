// SPDX-License-Identifier: GPL-2.0-or-later
// The fault seam: faults and counts per location, over the local file system.

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/posix_services.h"
#include "tests/host/fault_services.h"
#include "tests/host/temp_dir.h"

namespace pdffolder {
namespace host {
namespace {

// What a reader of one location saw, in the order the add-on asks: stat,
// open, length, reads of 4 bytes until one answers 0 or less (at most 8), close.
struct Seen {
  bool stat_ok = false;
  // Both stat values stay 0 when the stat fails, and length and reads keep their defaults when the
  // open fails, so the rows for those faults expect zeros or an empty list there.
  uint64_t size = 0;
  int64_t mtime_shift = 0;
  bool open_ok = false;
  int64_t length = 0;
  std::vector<int64_t> reads;
};

// The braces of expected fill Seen in field order: {true, 7, 0, true, 10, {4, 4, 2, 0}} is a good
// stat of size 7 with no shift, a good open, length 10, then the reads. Reordering Seen's fields
// would change what the rows mean.
struct FaultCase {
  const char* name;
  Faults faults;
  Seen expected;
};

// Starts from the defaults, so a row names just the fields it changes. The lambdas capture
// nothing, which lets them convert to a plain function pointer.
Faults With(void (*change)(Faults*)) {
  Faults faults;
  change(&faults);
  return faults;
}

const FaultCase kFaultCases[] = {
    {"none", Faults(), {true, 10, 0, true, 10, {4, 4, 2, 0}}},
    {"fail_stat",
     With([](Faults* f) { f->fail_stat = true; }),
     {false, 0, 0, true, 10, {4, 4, 2, 0}}},
    {"fail_open", With([](Faults* f) { f->fail_open = true; }), {true, 10, 0, false, 0, {}}},
    {"length", With([](Faults* f) { f->length = 1000; }), {true, 10, 0, true, 1000, {4, 4, 2, 0}}},
    {"max_read",
     With([](Faults* f) { f->max_read = 3; }),
     {true, 10, 0, true, 10, {3, 3, 3, 1, 0}}},
    {"max_read_zero", With([](Faults* f) { f->max_read = 0; }), {true, 10, 0, true, 10, {0}}},
    {"read_error",
     With([](Faults* f) {
       // One read is served, then the second answers -1 and ends the loop: {4, -1}.
       f->reads_before_failure = 1;
       f->read_failure = -1;
     }),
     {true, 10, 0, true, 10, {4, -1}}},
    {"read_ends_early",
     With([](Faults* f) { f->reads_before_failure = 2; }),
     {true, 10, 0, true, 10, {4, 4, 0}}},
    {"first_read_fails",
     With([](Faults* f) {
       f->reads_before_failure = 0;
       f->read_failure = -5;
     }),
     {true, 10, 0, true, 10, {-5}}},
    {"mtime_shift",
     With([](Faults* f) { f->mtime_shift = -5; }),
     {true, 10, -5, true, 10, {4, 4, 2, 0}}},
    {"stat_size", With([](Faults* f) { f->stat_size = 7; }), {true, 7, 0, true, 10, {4, 4, 2, 0}}},
};

// gtest prints a parameter in a failure's report: by name, not as bytes.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

// gtest builds a new fixture for each row, so the counts start at zero and the file is fresh.
class FaultServicesTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  FaultServicesTest() {
    path_ = dir_.path() + "/a.pdf";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before anything stats or reads it.
    std::ofstream(path_) << "0123456789";
  }

  Seen Drive() {
    Seen seen;
    // Asked of posix_ directly, this stat is not counted by faults_ and gives the true time from
    // which the shift is measured.
    STAT_STRUCTURE plain{};
    EXPECT_TRUE(posix_.StatFile(path_.c_str(), &plain));
    STAT_STRUCTURE status{};
    seen.stat_ok = faults_.StatFile(path_.c_str(), &status);
    if (seen.stat_ok) {
      seen.size = status.size;
      seen.mtime_shift = status.modificationTime - plain.modificationTime;
    }
    void* file = faults_.OpenFile(path_.c_str(), 0);
    seen.open_ok = file != nullptr;
    // There is no handle to read or close, so the test expects a close count of 0 in this case.
    if (file == nullptr) return seen;
    seen.length = faults_.GetFileLength(file);
    char buffer[4];
    for (int i = 0; i < 8; ++i) {
      // The answer that ends the loop is kept too, so the size of reads equals the number of
      // ReadFile calls.
      seen.reads.push_back(faults_.ReadFile(file, buffer, sizeof(buffer)));
      if (seen.reads.back() <= 0) break;
    }
    faults_.CloseFile(file);
    return seen;
  }

  // Members are destroyed in reverse order: faults_ goes before the posix_ it wraps, and dir_ goes
  // last.
  TempDir dir_;
  std::string path_;
  PosixServices posix_{nullptr};
  FaultServices faults_{&posix_};
};

TEST_P(FaultServicesTest, AppliesTheFaultsAndCountsTheCalls) {
  const FaultCase& c = GetParam();
  faults_.SetFaults(path_, c.faults);
  const Seen seen = Drive();
  EXPECT_EQ(seen.stat_ok, c.expected.stat_ok);
  EXPECT_EQ(seen.size, c.expected.size);
  EXPECT_EQ(seen.mtime_shift, c.expected.mtime_shift);
  EXPECT_EQ(seen.open_ok, c.expected.open_ok);
  EXPECT_EQ(seen.length, c.expected.length);
  EXPECT_EQ(seen.reads, c.expected.reads);

  // Checked before the second Drive(), which makes further calls. A stat or an open refused by a
  // fault still counts as one.
  EXPECT_EQ(faults_.StatCount(path_), 1);
  EXPECT_EQ(faults_.OpenCount(path_), 1);
  EXPECT_EQ(faults_.ReadCount(path_), static_cast<int>(c.expected.reads.size()));
  EXPECT_EQ(faults_.CloseCount(path_), c.expected.open_ok ? 1 : 0);
  EXPECT_EQ(faults_.OpenFiles(), 0);

  // Without faults the same location reads normally again.
  faults_.ClearFaults();
  EXPECT_EQ(Drive().reads, std::vector<int64_t>({4, 4, 2, 0}));
}

// The row's name becomes part of the test's name, so it must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FaultServicesTest, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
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
  faults.SetFaults(a, broken);

  STAT_STRUCTURE status{};
  EXPECT_FALSE(faults.StatFile(a.c_str(), &status));
  EXPECT_TRUE(faults.StatFile(b.c_str(), &status));
  EXPECT_EQ(faults.OpenFile(a.c_str(), 0), nullptr);
  void* file_b = faults.OpenFile(b.c_str(), 0);
  // A second open of the same location needs a handle of its own, since open files are tracked by
  // handle.
  void* file_b2 = faults.OpenFile(b.c_str(), 0);
  ASSERT_NE(file_b, nullptr);
  ASSERT_NE(file_b2, nullptr);
  EXPECT_EQ(faults.OpenFiles(), 2);

  // Faults set while a file is open apply to its next call.
  Faults short_reads;
  short_reads.max_read = 1;
  faults.SetFaults(b, short_reads);
  char buffer[4];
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
