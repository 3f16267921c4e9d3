// SPDX-License-Identifier: GPL-2.0-or-later
// What the rendered bytes depend on besides the PDF file.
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

TEST(RendererBuildTest, NamesTheAddonsBuild) {
  host::TempDir temp;
  // Not loaded: the library file's bytes stand for its build.
  WriteFile(temp.path() + "/a.so", "one build");
  WriteFile(temp.path() + "/b.so", "another build");
  const std::string a = RendererBuild(temp.path() + "/a.so");
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, RendererBuild(temp.path() + "/a.so"));
  EXPECT_NE(a, RendererBuild(temp.path() + "/b.so"));
  EXPECT_EQ("", RendererBuild(temp.path() + "/missing.so"));
  // Loaded: its GNU build-id, and those of the libraries that render.
  void* addon = dlopen(PDFFOLDER_ADDON, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, addon) << dlerror();
  const std::string loaded = RendererBuild(PDFFOLDER_ADDON);
  EXPECT_EQ(0u, loaded.find("addon build-id=")) << loaded;
  EXPECT_NE(std::string::npos, loaded.find("libpoppler.so")) << loaded;
  EXPECT_NE(std::string::npos, loaded.find("libjpeg.so")) << loaded;
  dlclose(addon);
}

}  // namespace
}  // namespace cache
}  // namespace pdffolder
