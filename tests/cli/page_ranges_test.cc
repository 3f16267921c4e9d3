// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/page_ranges.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pdffolder {
namespace cli {
namespace {

// The rows are parsed against a last page of 12, so "11-" runs on to 12, while "13" and "1-13"
// must be refused rather than cut to fit.
TEST(PageRangesTest, Table) {
  const struct {
    const char* text;
    std::vector<uint32_t> pages;  // empty: refused
  } kCases[] = {
      {"1", {1}},
      {"1-3", {1, 2, 3}},
      {"1-3,12", {1, 2, 3, 12}},
      {"11-", {11, 12}},
      {"12,1", {12, 1}},
      {"2-4,3-5,4", {2, 3, 4, 5}},  // every page once, first mention first
      {"5-5", {5}},
      {"-3", {1, 2, 3}},
      {"-3,11-", {1, 2, 3, 11, 12}},
      {"0", {}},
      {"13", {}},
      {"1-13", {}},
      {"13-", {}},
      {"4-2", {}},
      {"", {}},
      {"1,", {}},
      {",1", {}},
      {"a", {}},
      {"-", {}},
      {"-13", {}},
      {"-0", {}},
      {"--3", {}},
      {"+3", {}},
      {" 3", {}},
      {"1-2-3", {}},
      {"99999999999", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // Declared inside the loop so that no row sees pages or an error left by the one before.
    std::vector<uint32_t> pages;
    std::string error;
    const bool ok = ParsePageRanges(c.text, 12, &pages, &error);
    EXPECT_EQ(!c.pages.empty(), ok) << error;
    if (ok) {
      // Order counts in this comparison: "12,1" must give 12 before 1. What a refused text leaves
      // in pages is not checked.
      EXPECT_EQ(c.pages, pages);
    } else {
      // A refusal must give a reason, but its wording is left open here.
      EXPECT_FALSE(error.empty());
    }
  }
}

}  // namespace
}  // namespace cli
}  // namespace pdffolder
