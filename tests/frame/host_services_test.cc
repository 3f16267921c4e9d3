// SPDX-License-Identifier: GPL-2.0-or-later
// Formatting, the log helper, and the host's file services as the add-on
// reaches them.

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frame/host_services.h"
#include "tests/frame/frame_test_util.h"

namespace pdffolder {
namespace frame_test {
namespace {

using orvex::tools::StringUtils;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Calls FormatV with the arguments after format.
std::string Formatted(const char* format, ...) {
  // The list is started and ended here, since FormatV takes it ready made. These tests can then
  // reach FormatV directly with plain arguments, without going through Format or Log.
  va_list args;
  va_start(args, format);
  std::string text = StringUtils::FormatV(format, args);
  va_end(args);
  return text;
}

TEST(FormatVTest, NullOrEmptyFormatGivesEmptyText) {
  EXPECT_EQ(Formatted(nullptr), "");
  EXPECT_EQ(Formatted(""), "");
}

// The brackets, bar and number add five characters to length: 501 gives a text of 506, which still
// fits the first buffer with its zero, while 510 gives 515 and needs a larger one.
TEST(FormatVTest, FormatsTextsOfEveryLength) {
  // Around and far beyond the first buffer of 512 bytes.
  for (size_t length : {0, 1, 499, 500, 501, 510, 511, 512, 513, 1023, 1024, 5000, 300000}) {
    SCOPED_TRACE(length);
    const std::string middle(length, 'x');
    EXPECT_EQ(Formatted("<%s|%d>", middle.c_str(), -7), "<" + middle + "|-7>");
  }
  EXPECT_EQ(Formatted("%s: %lld bytes, %zu of %zu, page %u, %.2f", "a.pdf", -1LL, size_t{3},
                      size_t{4}, 9u, 0.5),
            "a.pdf: -1 bytes, 3 of 4, page 9, 0.50");
  EXPECT_EQ(StringUtils::Format("%05d", 42), "00042");
}

TEST(FormatVTest, FormatThatAlwaysFailsGivesEmptyTextWithoutOverflowingTheSize) {
  // A wide character the C locale cannot encode: vsnprintf fails at every
  // size, so the doubling must stop before the signed size overflows.
  EXPECT_EQ(Formatted("%ls", L"\x20AC"), "");
}

// The second line carries a 2000 letter name, so it also proves that the log helper does not cut a
// text that outgrows the first buffer.
TEST_F(FrameTest, LogFormatsIntoTheHostsLog) {
  const std::string long_name(2000, 'n');
  Log(3, "Failed to open \"%s\"", "/data/a.pdf");
  Log(3, "Refusing \"%s\", size %lld bytes", long_name.c_str(), 268435457LL);
  EXPECT_THAT(sink_.Texts(3), ElementsAre("Failed to open \"/data/a.pdf\"",
                                          "Refusing \"" + long_name + "\", size 268435457 bytes"));
}

// Nothing is expected here beyond returning: with no interface set, both calls have to come back
// without reaching for a host.
TEST(LogTest, LogBeforeTheHostCreatedTheAddonIsDropped) {
  orvex::addon::SetInterface(nullptr);
  Log(3, "nobody listens: %d", 1);
  orvex::addon::HostLog(4, "nor here");
}

// ---- File services -------------------------------------------------------------

class HostFileTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    char path[] = "/tmp/frame_host_file_XXXXXX";
    // mkstemp writes the chosen name over the X's, so path must be a writable array and is copied
    // to path_ only afterwards.
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    path_ = path;
    // The stream is a temporary that closes at the end of the statement, so the ten bytes are in
    // the file before a test reads it.
    std::ofstream(path_, std::ios::binary) << "0123456789";
  }
  void TearDown() override {
    ::unlink(path_.c_str());
    FrameTest::TearDown();
  }

  std::string path_;
};

TEST_F(HostFileTest, StatFileFillsTheRecordThroughTheHost) {
  orvex::vfs::FileStatus status;
  ASSERT_TRUE(orvex::vfs::StatFile(path_, status));
  EXPECT_EQ(status.GetSize(), 10u);
  EXPECT_TRUE(status.GetIsRegularFile());
  EXPECT_FALSE(status.GetIsFolder());
  // The count comes from the host's services, so it shows that StatFile asked the host and did so
  // once.
  EXPECT_EQ(services_.StatCount(path_), 1);

  orvex::vfs::FileStatus missing;
  EXPECT_FALSE(orvex::vfs::StatFile(path_ + ".gone", missing));
}

// The open and close counts run on through the three blocks: one close after the first, two after
// the second, three and then four in the last.
TEST_F(HostFileTest, FileReadsAndClosesExactlyOnce) {
  {
    orvex::vfs::CFile file;
    ASSERT_TRUE(file.OpenFile(path_));
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetLength(), 10);
    // Ten bytes are read into sixteen zeroed ones, so the text is terminated for the comparison
    // below.
    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 10);
    EXPECT_STREQ(buffer, "0123456789");
    EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 0);
  }
  EXPECT_EQ(services_.OpenCount(path_), 1);
  EXPECT_EQ(services_.CloseCount(path_), 1);

  {
    orvex::vfs::CFile file;
    ASSERT_TRUE(file.OpenFile(path_));
    file.Close();
    // Two calls and the destructor must add up to one close at the host, or the count after this
    // block would pass 2.
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    // A closed file answers -1, which keeps it apart from the 0 of an open file at its end.
    EXPECT_EQ(file.Read(nullptr, 0), -1);
    EXPECT_EQ(file.GetLength(), -1);
  }
  EXPECT_EQ(services_.CloseCount(path_), 2);

  {
    orvex::vfs::CFile file;
    ASSERT_TRUE(file.OpenFile(path_));
    // Opening again lets go of the first file.
    ASSERT_TRUE(file.OpenFile(path_));
    EXPECT_EQ(services_.CloseCount(path_), 3);
  }
  EXPECT_EQ(services_.CloseCount(path_), 4);
  EXPECT_EQ(services_.OpenCount(path_), 4);
}

TEST_F(HostFileTest, FileThatDoesNotOpenIsNeverClosed) {
  host::Faults faults;
  faults.fail_open = true;
  services_.SetFaults(path_, faults);
  {
    orvex::vfs::CFile file;
    EXPECT_FALSE(file.OpenFile(path_));
    EXPECT_FALSE(file.IsOpen());
  }
  // The refused attempt still counts as an open. The missing close shows that neither OpenFile nor
  // the destructor hands a failed handle back to the host.
  EXPECT_EQ(services_.OpenCount(path_), 1);
  EXPECT_EQ(services_.CloseCount(path_), 0);
  EXPECT_THAT(Fatal(), IsEmpty());
}

}  // namespace
}  // namespace frame_test
}  // namespace pdffolder
