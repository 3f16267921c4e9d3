// SPDX-License-Identifier: GPL-2.0-or-later
// The cache's options as the tool and the mount spell them, and its folder.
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

// Checks how option text turns into CacheSettings and how the cache's folder follows from the
// environment. A table of spellings goes through ParseCacheSize; after it, ApplyCacheOption works
// on one settings object, so each check sees what the calls before it left. The folder test
// changes HOME and XDG_CACHE_HOME, which the whole process shares, and so saves them first.
TEST(CacheSettingsTest, SizesAndSwitches) {
  struct SizeCase {
    const char* text;
    int64_t bytes;  // -1: refused
  };
  // Units are powers of 1024: 512M is 512 << 20, or 536870912. The int64_t{2} matters, since 2 <<
  // 30 does not fit a 32-bit int. 9999999T is about 1.1e19 bytes, over the int64_t limit of about
  // 9.2e18, so it is refused, not wrapped.
  const SizeCase sizes[] = {
      {"1073741824", 1073741824},
      {"512M", 512 << 20},
      {"1G", 1 << 30},
      {"800k", 800 << 10},
      {"2GiB", int64_t{2} << 30},
      {"3T", int64_t{3} << 40},
      {"100B", 100},
      {"0", 0},
      {"", -1},
      {"-1G", -1},
      {"G", -1},
      {"12X", -1},
      {"1GG", -1},
      {"nan", -1},
      {"9e30", -1},
      // Whole numbers only: no fraction, exponent, base or sign, and no
      // number too large for the unit.
      {"1.5G", -1},
      {"0.5", -1},
      {"1e-9", -1},
      {"0x10", -1},
      {"0x1p30", -1},
      {"+5M", -1},
      {" 5M", -1},
      {"5 M", -1},
      {"9999999T", -1},
      {"99999999999999999999", -1},
  };
  for (const SizeCase& c : sizes) {
    SCOPED_TRACE(c.text);
    int64_t bytes = -1;
    std::string error;
    EXPECT_EQ(c.bytes >= 0, ParseCacheSize(c.text, &bytes, &error));
    if (c.bytes >= 0) {
      EXPECT_EQ(c.bytes, bytes);
    } else {
      // A refusal has to quote the text it refused.
      EXPECT_NE(std::string::npos, error.find(c.text));
    }
  }
  CacheSettings settings;
  std::string error;
  EXPECT_TRUE(ApplyCacheOption("cache", "off", &settings, &error));
  EXPECT_FALSE(settings.enabled);
  EXPECT_TRUE(ApplyCacheOption("cache", "on", &settings, &error));
  EXPECT_TRUE(settings.enabled);
  EXPECT_FALSE(ApplyCacheOption("cache", "maybe", &settings, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(ApplyCacheOption("cache_size", "2G", &settings, &error));
  EXPECT_EQ(int64_t{2} << 30, settings.max_bytes);
  EXPECT_TRUE(ApplyCacheOption("no-cache", "", &settings, &error));
  EXPECT_FALSE(settings.enabled);
  // False with an empty error means the option is not one of the cache's, unlike a bad value,
  // which leaves a reason. The text left by "maybe" must be gone by now.
  EXPECT_FALSE(ApplyCacheOption("prefetch", "2", &settings, &error));
  EXPECT_TRUE(error.empty());
}

TEST(CacheSettingsTest, FolderFollowsXdgCacheHomeWhenAbsolute) {
  // The values are copied because setenv may invalidate what getenv returned. Later the pointers
  // serve only to tell whether a variable was set.
  const char* old_xdg = std::getenv("XDG_CACHE_HOME");
  const std::string saved_xdg = old_xdg != nullptr ? old_xdg : "";
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home != nullptr ? old_home : "";
  setenv("HOME", "/home/reader", 1);
  setenv("XDG_CACHE_HOME", "/var/cache/reader", 1);
  EXPECT_EQ("/var/cache/reader/pdffolder", DefaultCacheDir());
  // A relative path is passed over in favour of .cache under HOME, and an empty value counts as
  // unset.
  setenv("XDG_CACHE_HOME", "relative/cache", 1);
  EXPECT_EQ("/home/reader/.cache/pdffolder", DefaultCacheDir());
  setenv("XDG_CACHE_HOME", "", 1);
  EXPECT_EQ("/home/reader/.cache/pdffolder", DefaultCacheDir());
  unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ("/home/reader/.cache/pdffolder", DefaultCacheDir());
  if (old_xdg != nullptr) setenv("XDG_CACHE_HOME", saved_xdg.c_str(), 1);
  if (old_home != nullptr) setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace cache
}  // namespace pdffolder
