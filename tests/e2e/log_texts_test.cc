// SPDX-License-Identifier: GPL-2.0-or-later
// Every message the loaded add-on gives its host, word for word and at its
// level, one line for each failure: whatever the tool around it adds, the
// host's log holds these texts and nothing else.
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/location.h"
#include "tests/e2e/module_fixture.h"

namespace pdffolder {
namespace {

using host::LogRecord;
using host::MakeLocation;
using ::testing::ElementsAre;

// Drives the loaded module through a table of failing requests and then one successful run,
// comparing the host's log with the exact records expected. A row names a PDF, the faults to
// inject for it, the request to make and a function that builds the message from the location. The
// loop resets faults and log, makes the request, checks that it fails and then reads the log.
// Faults are keyed by path, so SetFaults must get the same path as the request.
const std::string kData = PDFFOLDER_TESTDATA;

int64_t FileSize(const std::string& path) {
  struct stat st;
  EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
  return st.st_size;
}

class LogTextsTest : public FaultSeamTest {};

// Lets a table row set just the faults it needs inside the initialiser and keep the defaults for
// the rest. The parameter is a plain function pointer, so only lambdas without captures can be
// passed.
host::Faults Failing(void (*set)(host::Faults&)) {
  host::Faults faults;
  set(faults);
  return faults;
}

TEST_F(LogTextsTest, EachFailureLogsItsOneText) {
  enum class Ask { kList, kOpenFirstPage };
  const std::string twelve = kData + "/pages-12.pdf";
  const struct {
    const char* file;
    host::Faults faults;
    Ask ask;
    // A std::function and not a function pointer, because the pages-12.pdf row captures the path
    // it measures.
    std::function<std::string(const std::string&)> text;  // of the location
  } kCases[] = {
    {"pages-3.pdf", Failing([](host::Faults& f) { f.fail_open = true; }), Ask::kList,
     [](const std::string& at) { return "Failed to open \"" + at + "\""; }},
    {"letter.pdf", Failing([](host::Faults& f) { f.length = 0; }), Ask::kList,
     [](const std::string& at) { return "Refusing \"" + at + "\", size 0 bytes"; }},
    {"square.pdf", Failing([](host::Faults& f) { f.length = 268435457; }), Ask::kOpenFirstPage,
     [](const std::string& at) { return "Refusing \"" + at + "\", size 268435457 bytes"; }},
    {"pages-12.pdf", Failing([](host::Faults& f) {
       f.max_read = 4096;  // then the end
       f.reads_before_failure = 1;
     }),
     Ask::kList,
     [&](const std::string& at) {
       // The total comes from the fixture on disk, so only the 4096 bytes of the one successful
       // read are fixed in the expected text.
       return "Read 4096 of " + std::to_string(FileSize(twelve)) + " bytes from \"" + at + "\"";
     }},
    {"text.txt",
     {},
     Ask::kList,
     [](const std::string& at) { return "\"" + at + "\": not a readable PDF"; }},
    {"user-password.pdf",
     {},
     Ask::kOpenFirstPage,
     [](const std::string& at) { return "\"" + at + "\": password protected"; }},
    {"no-pages.pdf",
     {},
     Ask::kList,
     [](const std::string& at) { return "\"" + at + "\": no pages"; }},
    // However the page fails, the host hears that it did, not why.
    {"zero-width.pdf",
     {},
     Ask::kOpenFirstPage,
     [](const std::string& at) { return "Page 1 of \"" + at + "\" did not render"; }},
#if defined(PDFFOLDER_HAVE_SPLASH_CORE)
    {"jbig2-huge.pdf",
     {},
     Ask::kOpenFirstPage,
     [](const std::string& at) { return "Page 1 of \"" + at + "\" did not render"; }},
    {"tiling-tiny-step.pdf",
     {},
     Ask::kOpenFirstPage,
     [](const std::string& at) { return "Page 1 of \"" + at + "\" did not render"; }},
#endif
  };
  for (const auto& c : kCases) {
    const std::string pdf = kData + "/" + c.file;
    SCOPED_TRACE(pdf);
    // All rows share one loaded module and one fault seam, so faults left from an earlier row
    // would still be in force.
    faults_.ClearFaults();
    faults_.SetFaults(pdf, c.faults);
    log_.Clear();
    if (c.ask == Ask::kList) {
      EXPECT_FALSE(vfs_->GetDirectory(MakeLocation(pdf)).has_value());
    } else {
      EXPECT_EQ(vfs_->Open(MakeLocation(pdf, "0001.jpg")), nullptr);
    }
    // One matcher means exactly one record: a missing message fails the row, and so does a second
    // one.
    EXPECT_THAT(log_.Records(), ElementsAre(LogRecord{3, c.text(pdf)}));
  }
}

// What works logs nothing: a listing, a page, its status and its reading.
TEST_F(LogTextsTest, WhatWorksLogsNothing) {
  const std::string pdf = kData + "/pages-3.pdf";
  ASSERT_TRUE(vfs_->GetDirectory(MakeLocation(pdf)).has_value());
  void* handle = vfs_->Open(MakeLocation(pdf, "0002.jpg"));
  ASSERT_NE(handle, nullptr);
  std::vector<char> bytes(static_cast<size_t>(vfs_->GetLength(handle)));
  EXPECT_EQ(vfs_->Read(handle, bytes.data(), static_cast<int64_t>(bytes.size())),
            static_cast<int64_t>(bytes.size()));
  EXPECT_TRUE(vfs_->Close(handle));
  // The log is not cleared between the calls, so this covers the listing through to Close.
  EXPECT_TRUE(log_.Records().empty());
}

}  // namespace
}  // namespace pdffolder
