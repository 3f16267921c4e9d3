// SPDX-License-Identifier: GPL-2.0-or-later
// Every host call of a load failing or lying in each way it can, against every
// operation that reaches it, through the loaded add-on.
//
// Each case gets its own copy of a fixture, so that no other case's cache
// entries can stand in for its answers, and its own load of the add-on. A case
// states what the operation answers, the one line logged, that every file
// opened was closed exactly once, and what the document cache holds
// afterwards: whether a follow-up query with the same faults opens the file.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/location.h"
#include "tests/e2e/module_fixture.h"
#include "tests/host/temp_dir.h"

namespace pdffolder {
namespace {

using host::MakeLocation;

const std::string kData = PDFFOLDER_TESTDATA;

enum class Op { kGetDirectory, kStatFolder, kStatPage, kExists, kDirectoryExists, kOpenRead };

const char* OpName(Op op) {
  switch (op) {
    case Op::kGetDirectory:
      return "GetDirectory";
    case Op::kStatFolder:
      return "StatFolder";
    case Op::kStatPage:
      return "StatPage";
    case Op::kExists:
      return "Exists";
    case Op::kDirectoryExists:
      return "DirectoryExists";
    case Op::kOpenRead:
      return "OpenRead";
  }
  return "?";
}

// What happens to the file after it was listed and before the operation.
enum class Replace { kNone, kOtherPdf, kNotPdf, kRemoved };

// The modification time the add-on reports.
enum class Time { kOfFile, kZero, kMinusFive };

struct FileFacts {
  int64_t size;
  int64_t mtime;
};

struct FaultCase {
  const char* name;
  host::Faults (*faults)(const FileFacts& file);
  Replace replace;
  // Expectations.
  bool stat_ok;     // the host's stat answers true (Stat of the folder gives 0)
  bool opens_file;  // the host hands out a file when the load asks for one
  bool loads;       // the document store gets a document
  bool stable_key;  // a second stat gives the same freshness key
  Time time;
  // The one level-3 line of a failed load, given the location and file size.
  std::string (*log)(const std::string& location, const FileFacts& file);
};

// gtest prints a parameter in a failure's report: by name, not as bytes.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }
void PrintTo(Op op, std::ostream* out) { *out << OpName(op); }

host::Faults None(const FileFacts&) { return {}; }

std::string NoLog(const std::string&, const FileFacts&) { return ""; }

std::string Format(const char* format, long long a, long long b, const std::string& location) {
  char text[1024];
  std::snprintf(text, sizeof(text), format, a, b, location.c_str());
  return text;
}

std::string FailedToOpen(const std::string& location, const FileFacts&) {
  return "Failed to open \"" + location + "\"";
}

std::string NotAPdf(const std::string& location, const FileFacts&) {
  return "\"" + location + "\": not a readable PDF";
}

std::string Refusing(const std::string& location, long long length) {
  return "Refusing \"" + location + "\", size " + std::to_string(length) + " bytes";
}

std::string ReadOf(const std::string& location, long long read, long long length) {
  return Format("Read %lld of %lld bytes from \"%s\"", read, length, location);
}

const FaultCase kCases[] = {
    {"NoFault", None, Replace::kNone, true, true, true, true, Time::kOfFile, NoLog},
    // ---- stat
    {"StatFalse",
     [](const FileFacts&) {
       host::Faults f;
       f.fail_stat = true;
       return f;
     },
     Replace::kNone, false, true, true, true, Time::kZero, NoLog},
    {"StatSizeDiffersFromLength",
     [](const FileFacts& file) {
       host::Faults f;
       f.stat_size = file.size + 100;
       return f;
     },
     Replace::kNone, true, true, true, true, Time::kOfFile, NoLog},
    {"StatSizeZero",
     [](const FileFacts&) {
       host::Faults f;
       f.stat_size = 0;
       return f;
     },
     Replace::kNone, true, true, true, true, Time::kOfFile, NoLog},
    {"StatTimeNegative",
     [](const FileFacts& file) {
       host::Faults f;
       f.mtime_shift = -file.mtime - 5;
       return f;
     },
     Replace::kNone, true, true, true, true, Time::kMinusFive, NoLog},
    {"StatTimeChangesOnEveryCall",
     [](const FileFacts&) {
       host::Faults f;
       f.mtime_step = 1;
       return f;
     },
     Replace::kNone, true, true, true, false, Time::kOfFile, NoLog},
    // ---- open
    {"OpenNull",
     [](const FileFacts&) {
       host::Faults f;
       f.fail_open = true;
       return f;
     },
     Replace::kNone, true, false, false, true, Time::kOfFile, FailedToOpen},
    // ---- length
    {"LengthZero",
     [](const FileFacts&) {
       host::Faults f;
       f.length = 0;
       return f;
     },
     Replace::kNone, true, true, false, true, Time::kOfFile,
     [](const std::string& l, const FileFacts&) { return Refusing(l, 0); }},
    {"LengthMinusOne",
     [](const FileFacts&) {
       host::Faults f;
       f.length = -1;
       return f;
     },
     Replace::kNone, true, true, false, true, Time::kOfFile,
     [](const std::string& l, const FileFacts&) { return Refusing(l, -1); }},
    {"LengthMostNegative",
     [](const FileFacts&) {
       host::Faults f;
       f.length = std::numeric_limits<int64_t>::min();
       return f;
     },
     Replace::kNone, true, true, false, true, Time::kOfFile,
     [](const std::string& l, const FileFacts&) {
       return Refusing(l, std::numeric_limits<long long>::min());
     }},
    {"LengthAboveTheLimit",
     [](const FileFacts&) {
       host::Faults f;
       f.length = 268435457;
       return f;
     },
     Replace::kNone, true, true, false, true, Time::kOfFile,
     [](const std::string& l, const FileFacts&) { return Refusing(l, 268435457); }},
    {"LengthLongerThanTheFile",
     [](const FileFacts& file) {
       host::Faults f;
       f.length = file.size + 10;
       return f;
     },
     Replace::kNone, true, true, false, true, Time::kOfFile,
     [](const std::string& l, const FileFacts& file) {
       return ReadOf(l, file.size, file.size + 10);
     }},
    // The first bytes alone are not a document: the cross-reference table is at the end.
    {"LengthShorterThanTheFile",
     [](const FileFacts& file) {
       host::Faults f;
       f.length = file.size / 2;
       return f;
     },
     Replace::kNone, true, true, false, true, Time::kOfFile, NotAPdf},
    // ---- reads
    {"FirstReadZero",
     [](const FileFacts&) {
       host::Faults f;
       f.reads_before_failure = 0;
       return f;
     },
     Replace::kNone, true, true, false, true, Time::kOfFile,
     [](const std::string& l, const FileFacts& file) { return ReadOf(l, 0, file.size); }},
    {"FirstReadNegative",
     [](const FileFacts&) {
       host::Faults f;
       f.reads_before_failure = 0;
       f.read_failure = -1;
       return f;
     },
     Replace::kNone, true, true, false, true, Time::kOfFile,
     [](const std::string& l, const FileFacts& file) { return ReadOf(l, 0, file.size); }},
    {"ShortReadThenZero",
     [](const FileFacts&) {
       host::Faults f;
       f.max_read = 1000;
       f.reads_before_failure = 1;
       return f;
     },
     Replace::kNone, true, true, false, true, Time::kOfFile,
     [](const std::string& l, const FileFacts& file) { return ReadOf(l, 1000, file.size); }},
    {"ShortReadsThenNegative",
     [](const FileFacts&) {
       host::Faults f;
       f.max_read = 1000;
       f.reads_before_failure = 2;
       f.read_failure = -7;
       return f;
     },
     Replace::kNone, true, true, false, true, Time::kOfFile,
     [](const std::string& l, const FileFacts& file) { return ReadOf(l, 2000, file.size); }},
    {"ShortReadsToTheEnd",
     [](const FileFacts&) {
       host::Faults f;
       f.max_read = 333;
       return f;
     },
     Replace::kNone, true, true, true, true, Time::kOfFile, NoLog},
    {"OneByteReads",
     [](const FileFacts&) {
       host::Faults f;
       f.max_read = 1;
       return f;
     },
     Replace::kNone, true, true, true, true, Time::kOfFile, NoLog},
    {"ReadClaimsMoreThanAsked",
     [](const FileFacts& file) {
       host::Faults f;
       f.read_claim = file.size + 1;
       return f;
     },
     Replace::kNone, true, true, false, true, Time::kOfFile,
     [](const std::string& l, const FileFacts& file) {
       return ReadOf(l, file.size + 1, file.size);
     }},
    // ---- the file replaced between the listing and the operation
    {"ReplacedByAnotherPdf", None, Replace::kOtherPdf, true, true, true, true, Time::kOfFile,
     NoLog},
    {"ReplacedByText", None, Replace::kNotPdf, true, true, false, true, Time::kOfFile, NotAPdf},
    {"Removed", None, Replace::kRemoved, false, false, false, true, Time::kZero, FailedToOpen},
};

const Op kOps[] = {Op::kGetDirectory, Op::kStatFolder,      Op::kStatPage,
                   Op::kExists,       Op::kDirectoryExists, Op::kOpenRead};

FileFacts Facts(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FileFacts{-1, 0};
  return FileFacts{static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtime)};
}

void Copy(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

class FaultMatrixTest : public FaultSeamTest,
                        public testing::WithParamInterface<std::tuple<FaultCase, Op>> {
 protected:
  // Page 1 of content, read through a handle on a copy nobody injects faults into.
  std::vector<uint8_t> CleanPage(const std::string& content) {
    const std::string path = dir_.path() + "/clean.pdf";
    Copy(content, path);
    void* handle = vfs_->Open(MakeLocation(path, "0001.jpg"));
    if (handle == nullptr) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(vfs_->GetLength(handle)));
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), vfs_->Read(handle, bytes.data(), bytes.size()));
    vfs_->Close(handle);
    return bytes;
  }

  host::TempDir dir_;
};

TEST_P(FaultMatrixTest, AnswersLogsClosesAndCaches) {
  const FaultCase& c = std::get<0>(GetParam());
  const Op op = std::get<1>(GetParam());
  const std::string path = dir_.path() + "/book.pdf";
  const std::string three = kData + "/pages-3.pdf";
  const std::string twelve = kData + "/pages-12.pdf";
  Copy(three, path);

  std::string content = three;
  if (c.replace != Replace::kNone) {
    ASSERT_TRUE(vfs_->GetDirectory(MakeLocation(path)));
    // rename(2) swaps the file the way an editor saves it: a new inode, new size.
    const std::string next = dir_.path() + "/next";
    if (c.replace == Replace::kOtherPdf) content = twelve;
    if (c.replace == Replace::kNotPdf) content = kData + "/text.txt";
    if (c.replace == Replace::kRemoved) {
      ASSERT_EQ(0, std::remove(path.c_str()));
    } else {
      Copy(content, next);
      ASSERT_EQ(0, std::rename(next.c_str(), path.c_str()));
    }
  }
  // Facts of what the operation will find; a removed file keeps the old ones
  // for the expected log line only.
  FileFacts file = Facts(path);
  if (file.size < 0) file = Facts(three);
  faults_.SetFaults(path, c.faults(file));
  const std::vector<uint8_t> reference = c.loads && (op == Op::kStatPage || op == Op::kOpenRead)
                                             ? CleanPage(content)
                                             : std::vector<uint8_t>();
  const int pages = content == twelve ? 12 : 3;
  const int64_t time = c.time == Time::kOfFile ? file.mtime : c.time == Time::kZero ? 0 : -5;
  log_.Clear();
  const int opens_before = faults_.OpenCount(path);
  const int closes_before = faults_.CloseCount(path);

  const host::Location folder = MakeLocation(path);
  const host::Location page = MakeLocation(path, "0001.jpg");
  bool reaches_load = true;
  switch (op) {
    case Op::kGetDirectory: {
      const auto entries = vfs_->GetDirectory(folder);
      ASSERT_EQ(c.loads, entries.has_value());
      if (c.loads) {
        ASSERT_EQ(static_cast<size_t>(pages), entries->size());
        EXPECT_EQ(time, entries->back().time);
      }
      break;
    }
    case Op::kStatFolder: {
      reaches_load = false;
      STAT_STRUCTURE status;
      std::memset(&status, 0xAB, sizeof(status));
      ASSERT_EQ(c.stat_ok ? 0 : -1, vfs_->Stat(folder, &status));
      if (c.stat_ok) {
        EXPECT_EQ(1, status.isFolder);
        EXPECT_EQ(time, status.modificationTime);
      }
      break;
    }
    case Op::kStatPage: {
      reaches_load = c.stat_ok;
      STAT_STRUCTURE status{};
      const bool answers = c.stat_ok && c.loads;
      ASSERT_EQ(answers ? 0 : -1, vfs_->Stat(page, &status));
      if (c.stat_ok) {
        EXPECT_EQ(time, status.modificationTime);
      }
      if (answers) {
        EXPECT_EQ(1, status.isRegularFile);
        EXPECT_EQ(reference.size(), status.size);
      }
      break;
    }
    case Op::kExists:
      EXPECT_EQ(c.loads, vfs_->Exists(page));
      break;
    case Op::kDirectoryExists:
      EXPECT_EQ(c.loads, vfs_->DirectoryExists(folder));
      break;
    case Op::kOpenRead: {
      void* handle = vfs_->Open(page);
      ASSERT_EQ(c.loads, handle != nullptr);
      if (handle == nullptr) break;
      std::vector<uint8_t> bytes(reference.size() + 10);
      ASSERT_EQ(static_cast<int64_t>(reference.size()),
                vfs_->Read(handle, bytes.data(), static_cast<int64_t>(bytes.size())));
      bytes.resize(reference.size());
      EXPECT_TRUE(bytes == reference) << "page bytes differ from a clean load's";
      EXPECT_EQ(0, vfs_->Read(handle, bytes.data(), 1));
      EXPECT_TRUE(vfs_->Close(handle));
      break;
    }
  }

  const int opens = faults_.OpenCount(path) - opens_before;
  const int closes = faults_.CloseCount(path) - closes_before;
  EXPECT_EQ(reaches_load ? 1 : 0, opens);
  EXPECT_EQ(reaches_load && c.opens_file ? 1 : 0, closes) << "every file opened is closed once";
  EXPECT_EQ(0, faults_.OpenFiles());
  std::vector<std::string> expected_log;
  const std::string line = c.log(path, file);
  if (reaches_load && !line.empty()) expected_log.push_back(line);
  EXPECT_EQ(expected_log, log_.Texts(3));
  EXPECT_TRUE(log_.Texts(4).empty());

  // What the document cache holds: a follow-up query under the same faults
  // opens the file again unless this operation left its document cached, or
  // remembered that this version of the file does not parse.
  const bool parse_failed = c.log == NotAPdf;
  const bool cached = reaches_load && c.stable_key && (c.loads || (parse_failed && c.stat_ok));
  const int follow_up_before = faults_.OpenCount(path);
  EXPECT_EQ(c.loads, vfs_->DirectoryExists(folder));
  EXPECT_EQ(cached ? 0 : 1, faults_.OpenCount(path) - follow_up_before);
  EXPECT_EQ(c.opens_file ? faults_.OpenCount(path) - opens_before : 0,
            faults_.CloseCount(path) - closes_before);
  EXPECT_EQ(0, faults_.OpenFiles());
}

std::string CaseName(const testing::TestParamInfo<std::tuple<FaultCase, Op>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + OpName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Matrix, FaultMatrixTest,
                         testing::Combine(testing::ValuesIn(kCases), testing::ValuesIn(kOps)),
                         CaseName);

}  // namespace
}  // namespace pdffolder
