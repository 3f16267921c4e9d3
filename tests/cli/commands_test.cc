// SPDX-License-Identifier: GPL-2.0-or-later
// The commands' own formats, against the programs people compare them with.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "cli/commands.h"

namespace pdffolder {
namespace cli {
namespace {

// What coreutils' ls -lh shows as the size of a (sparse) file of size bytes.
std::string LsSize(int64_t size) {
  char dir[] = "/tmp/pdffolder-ls-XXXXXX";
  if (mkdtemp(dir) == nullptr) return "?";
  const std::string file = std::string(dir) + "/f";
  const std::string line = "truncate -s " + std::to_string(size) + " " + file + " && ls -lh " +
                           file + " | awk '{print $5}'; rm -rf " + dir;
  FILE* pipe = popen(line.c_str(), "r");
  char text[64] = "";
  if (pipe == nullptr || std::fgets(text, sizeof(text), pipe) == nullptr) text[0] = '\0';
  if (pipe != nullptr) pclose(pipe);
  std::string shown = text;
  if (!shown.empty() && shown.back() == '\n') shown.pop_back();
  return shown;
}

TEST(CommandsTest, HumanReadableSizesAreThoseOfLs) {
  // Each side of every rounding step: bytes to K, one decimal to none, a
  // unit up, and the large units.
  const int64_t kK = 1024, kM = kK * kK, kG = kM * kK, kT = kG * kK;
  for (const int64_t size : {int64_t{0}, int64_t{1}, kK - 1, kK, kK + 1, kK * 3 / 2, 10 * kK - 103,
                             10 * kK - 102, 10 * kK, 10 * kK + 1, int64_t{768666}, kM - kK, kM - 1,
                             kM, 3 * kM / 2, 1000 * kM, kG - 1, kG, 5 * kT + 1}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(LsSize(size), HumanReadableSize(size));
  }
}

}  // namespace
}  // namespace cli
}  // namespace pdffolder
