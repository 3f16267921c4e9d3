// The mount's command line: FUSE's spellings beside the tool's, and the
// options libfuse gets.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/mount_options.h"

namespace pdffolder {
namespace cli {
namespace {

// Each row is parsed on its own and checked twice, as parsed fields and as the option string built
// from them. Flags may stand before, between or after the two positional arguments, and prefetch
// is 1 when no row entry sets it.
TEST(MountOptionsTest, ReadsFuseAndToolSpellings) {
  const struct {
    std::vector<std::string> args;
    int prefetch;
    bool foreground;
    // Only the tail after the fixed options, hence the leading comma: -oallow_other,uid=1 gives
    // ",allow_other,uid=1". Foreground and prefetch leave nothing in it.
    std::string fuse;  // what libfuse mounts with
  } kCases[] = {
      {{"a.pdf", "m"}, 1, false, ""},
      {{"a.pdf", "m", "-f"}, 1, true, ""},
      {{"-f", "a.pdf", "--foreground", "m"}, 1, true, ""},
      {{"a.pdf", "m", "-o", "allow_other"}, 1, false, ",allow_other"},
      {{"a.pdf", "m", "-oallow_other,uid=1"}, 1, false, ",allow_other,uid=1"},
      {{"a.pdf", "m", "--options=allow_other"}, 1, false, ",allow_other"},
      {{"a.pdf", "m", "--prefetch", "0"}, 0, false, ""},
      {{"a.pdf", "m", "--prefetch=6"}, 6, false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    MountOptions options;
    std::string error;
    // A refused row ends the test here, as the fields checked below count only after a successful
    // parse.
    ASSERT_TRUE(ParseMountOptions(c.args, &options, &error)) << error;
    EXPECT_EQ(options.pdf, "a.pdf");
    EXPECT_EQ(options.mount_point, "m");
    EXPECT_EQ(options.prefetch, c.prefetch);
    EXPECT_EQ(options.foreground, c.foreground);
    EXPECT_EQ(FuseMountOptions(options),
              "ro,default_permissions,fsname=pdffolder,subtype=pdffolder" + c.fuse);
  }
}

TEST(MountOptionsTest, RefusesWithOneLine) {
  const struct {
    std::vector<std::string> args;
    // Compared whole, so rewording a message in the parser means changing it here too. A bare -o
    // is reported under its long name, and the -1 after --prefetch is taken as its value, not as
    // an unknown option.
    std::string error;
  } kCases[] = {
      {{"a.pdf"}, "mount needs FILE.pdf and MOUNTPOINT (see pdffolder mount --help)"},
      {{"a.pdf", "m", "x"}, "mount needs FILE.pdf and MOUNTPOINT (see pdffolder mount --help)"},
      {{"a.pdf", "m", "-o"}, "--options needs a value"},
      {{"a.pdf", "m", "-d"}, "unknown option -d"},
      {{"a.pdf", "m", "--prefetch", "7"}, "--prefetch takes a number from 0 to 6 (the add-on keeps 8 pages)"},
      {{"a.pdf", "m", "--prefetch", "-1"}, "--prefetch takes a number from 0 to 6 (the add-on keeps 8 pages)"},
      {{"a.pdf", "m", "--prefetch", "2x"}, "--prefetch takes a number from 0 to 6 (the add-on keeps 8 pages)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    MountOptions options;
    std::string error;
    // Does not stop the loop, so the remaining rows still run after a mismatch.
    EXPECT_FALSE(ParseMountOptions(c.args, &options, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace cli
}  // namespace pdffolder
