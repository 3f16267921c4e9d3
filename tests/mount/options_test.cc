// SPDX-License-Identifier: GPL-2.0-or-later
// The mount's command line as libfuse's parsers read it: FUSE's spellings
// beside the tool's, in any order, and the arguments libfuse gets.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/mount/options.h"

namespace pdffolder {
namespace cli {
namespace {

using Args = std::vector<std::string>;

TEST(MountOptionsTest, ReadsFuseAndToolSpellingsInAnyOrder) {
  const Args kDefault = {"pdffolder", "-o",
                         "fsname=pdffolder,subtype=pdffolder,default_permissions", "-oro"};
  const struct {
    Args args;
    int prefetch;
    bool lazy_sizes, foreground, debug, single_thread;
    Args fuse;  // what libfuse gets; kDefault when empty
  } kCases[] = {
      {{"a.pdf", "m"}, 1, false, false, false, false, {}},
      {{"a.pdf", "m", "-f"}, 1, false, true, false, false, {}},
      {{"-f", "a.pdf", "--foreground", "m"}, 1, false, true, false, false, {}},
      {{"-s", "a.pdf", "m"}, 1, false, false, false, true, {}},
      // -d prints libfuse's requests, which needs the foreground.
      {{"a.pdf", "m", "-d"},
       1,
       false,
       true,
       true,
       false,
       {"pdffolder", "-o", "fsname=pdffolder,subtype=pdffolder,default_permissions", "-d", "-oro"}},
      {{"a.pdf", "m", "-o", "allow_other"},
       1,
       false,
       false,
       false,
       false,
       {"pdffolder", "-o", "fsname=pdffolder,subtype=pdffolder,default_permissions,allow_other",
        "-oro"}},
      // As mount.fuse3 runs it: the tool's own options inside -o, and rw,
      // which the mount never is.
      {{"a.pdf", "m", "-o", "rw,nosuid,prefetch=3,allow_other,lazy_sizes"},
       3,
       true,
       false,
       false,
       false,
       {"pdffolder", "-o",
        "fsname=pdffolder,subtype=pdffolder,default_permissions,nosuid,allow_other", "-oro"}},
      // The user's fsname comes after the default, and so wins.
      {{"-ofsname=mybook", "a.pdf", "m"},
       1,
       false,
       false,
       false,
       false,
       {"pdffolder", "-o", "fsname=pdffolder,subtype=pdffolder,default_permissions,fsname=mybook",
        "-oro"}},
      {{"a.pdf", "m", "--prefetch", "0"}, 0, false, false, false, false, {}},
      {{"a.pdf", "m", "--prefetch=6", "--lazy-sizes"}, 6, true, false, false, false, {}},
      // The default by name, harmless; the last spelling wins.
      {{"a.pdf", "m", "--exact-sizes"}, 1, false, false, false, false, {}},
      {{"a.pdf", "m", "-o", "lazy_sizes,exact_sizes"}, 1, false, false, false, false, {}},
      {{"a.pdf", "m", "--exact-sizes", "-o", "lazy_sizes"}, 1, true, false, false, false, {}},
      // "--" ends the options: what follows is a file, whatever it looks like.
      {{"-f", "--", "a.pdf", "m"}, 1, false, true, false, false, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    MountOptions options;
    std::string error;
    ASSERT_TRUE(ParseMountOptions(c.args, &options, &error)) << error;
    EXPECT_EQ(options.pdf, "a.pdf");
    EXPECT_EQ(options.mount_point, "m");
    EXPECT_EQ(options.prefetch, c.prefetch);
    EXPECT_EQ(options.lazy_sizes, c.lazy_sizes);
    EXPECT_EQ(options.foreground, c.foreground);
    EXPECT_EQ(options.debug, c.debug);
    EXPECT_EQ(options.single_thread, c.single_thread);
    EXPECT_FALSE(options.help || options.version);
    EXPECT_EQ(options.fuse_args, c.fuse.empty() ? kDefault : c.fuse);
  }
}

TEST(MountOptionsTest, ReadsTheCacheOptionsInBothSpellings) {
  const struct {
    Args args;
    bool enabled;
    int64_t max_bytes;
  } kCases[] = {
      {{"a.pdf", "m"}, true, cache::kDefaultMaxBytes},
      {{"a.pdf", "m", "--no-cache"}, false, cache::kDefaultMaxBytes},
      {{"a.pdf", "m", "-o", "allow_other,cache=off"}, false, cache::kDefaultMaxBytes},
      {{"a.pdf", "m", "-o", "cache=off,cache=on"}, true, cache::kDefaultMaxBytes},
      {{"a.pdf", "m", "--cache-size", "500M"}, true, int64_t{500} << 20},
      {{"a.pdf", "m", "--cache-size=2G"}, true, int64_t{2} << 30},
      {{"a.pdf", "m", "-o", "cache_size=1M"}, true, int64_t{1} << 20},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    MountOptions options;
    std::string error;
    ASSERT_TRUE(ParseMountOptions(c.args, &options, &error)) << error;
    EXPECT_EQ(options.cache.enabled, c.enabled);
    EXPECT_EQ(options.cache.max_bytes, c.max_bytes);
    // None of them reaches libfuse.
    for (const std::string& arg : options.fuse_args)
      EXPECT_EQ(arg.find("cache"), std::string::npos);
  }
}

// /proc/mounts is for every user to read: the mount's name says nothing of
// the file (whose name may say what the document is) unless the user says
// otherwise.
TEST(MountOptionsTest, TheMountIsNamedPdffolderUnlessTheUserNamesIt) {
  MountOptions options;
  std::string error;
  ASSERT_TRUE(ParseMountOptions({"/home/ann/letters/diagnosis.pdf", "m"}, &options, &error))
      << error;
  EXPECT_EQ(options.fuse_args[2], "fsname=pdffolder,subtype=pdffolder,default_permissions");
  ASSERT_TRUE(ParseMountOptions({"/", "m", "-o", "fsname=book"}, &options, &error)) << error;
  EXPECT_EQ(options.fuse_args[2],
            "fsname=pdffolder,subtype=pdffolder,default_permissions,fsname=book");
}

TEST(MountOptionsTest, HelpAndVersionNeedNoFiles) {
  for (const Args& args : {Args{"-h"}, Args{"--help"}, Args{"a.pdf", "-h"}}) {
    MountOptions options;
    std::string error;
    ASSERT_TRUE(ParseMountOptions(args, &options, &error)) << error;
    EXPECT_TRUE(options.help);
  }
  for (const Args& args : {Args{"-V"}, Args{"--version"}}) {
    MountOptions options;
    std::string error;
    ASSERT_TRUE(ParseMountOptions(args, &options, &error)) << error;
    EXPECT_TRUE(options.version);
  }
}

TEST(MountOptionsTest, RefusesWithOneLine) {
  const std::string kPrefetch = "--prefetch takes a number from 0 to 6 (the add-on keeps 8 pages)";
  const struct {
    Args args;
    std::string error;
  } kCases[] = {
      {{"a.pdf"}, "mount needs FILE.pdf and MOUNTPOINT (see pdffolder mount --help)"},
      {{}, "mount needs FILE.pdf and MOUNTPOINT (see pdffolder mount --help)"},
      {{"a.pdf", "m", "x"},
       "unexpected argument x (mount takes FILE.pdf and MOUNTPOINT; see pdffolder mount --help)"},
      {{"a.pdf", "m", "-o"}, "missing argument after `-o'"},
      {{"a.pdf", "m", "-x"}, "unknown option -x (see pdffolder mount --help)"},
      {{"a.pdf", "m", "--verbose-fuse"},
       "unknown option --verbose-fuse (see pdffolder mount --help)"},
      {{"-", "m"}, "mount: standard input cannot be mounted; give a file"},
      {{"a.pdf", "m", "--prefetch"}, "missing argument after `--prefetch'"},
      {{"a.pdf", "m", "--prefetch", "7"}, kPrefetch},
      {{"a.pdf", "m", "--prefetch", "-1"}, kPrefetch},
      {{"a.pdf", "m", "--prefetch", "2x"}, kPrefetch},
      {{"a.pdf", "m", "-o", "prefetch="}, kPrefetch},
      {{"a.pdf", "m", "-o", "cache=maybe"}, "-o cache: on or off is wanted, not \"maybe\""},
      {{"a.pdf", "m", "--cache-size", "12X"},
       "--cache-size: a whole size such as 500M or 2G (K, M, G, T) is wanted, not \"12X\""},
      // Named as the user spelt it (mount.fuse3 and fstab spell only -o).
      {{"a.pdf", "m", "-o", "cache_size=12X"},
       "-o cache_size: a whole size such as 500M or 2G (K, M, G, T) is wanted, not \"12X\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    MountOptions options;
    std::string error;
    EXPECT_FALSE(ParseMountOptions(c.args, &options, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace cli
}  // namespace pdffolder
