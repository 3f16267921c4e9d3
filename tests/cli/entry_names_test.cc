// SPDX-License-Identifier: GPL-2.0-or-later
// The page entry a user typed, and what the tool says when it names no page.
#include "cli/entry_names.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace pdffolder {
namespace cli {
namespace {

TEST(EntryNamesTest, OnlyTheExactNameIsAPage) {
  const struct {
    const char* entry;
    int64_t index;  // of a document of 12 pages; -1: none
  } kCases[] = {
      {"0001.jpg", 0}, {"0012.jpg", 11}, {"0013.jpg", -1}, {"0000.jpg", -1},
      {"3", -1},       {"3.jpg", -1},    {"0003.JPG", -1}, {"page3.jpg", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(c.index, PageIndexOf(c.entry, 12));
  }
}

TEST(EntryNamesTest, NoEntrySaysWhichPageWasMeant) {
  const std::string kNone = "book.pdf: no entry ";
  const struct {
    const char* entry;
    std::optional<size_t> count;
    std::string said;  // after "book.pdf: no entry ENTRY"
  } kCases[] = {
      // Another spelling of a page's number.
      {"3", 12, "; did you mean 0003.jpg?"},
      {"003.JPG", 12, "; did you mean 0003.jpg?"},
      {"0003.jpeg", 12, "; did you mean 0003.jpg?"},
      {"page3.jpg", 12, "; did you mean 0003.jpg?"},
      {"p-3", 12, "; did you mean 0003.jpg?"},
      {"PG_3.jpe", 12, "; did you mean 0003.jpg?"},
      // Past the last page, page 0, and names that spell no number.
      {"13", 12, "; the file has 12 pages, 0001.jpg to 0012.jpg"},
      {"2", 1, "; the file has 1 page, 0001.jpg to 0001.jpg"},
      {"5", 0, "; the file has 0 pages"},
      {"0000.jpg", 12, "; pages count from 1, the first is 0001.jpg"},
      {"0", 0, "; pages count from 1"},
      {"cover.jpg", 12, "; the pages are 0001.jpg to 0012.jpg"},
      {"3.png", 12, "; the pages are 0001.jpg to 0012.jpg"},
      {"1234567890123", 12, "; the pages are 0001.jpg to 0012.jpg"},
      {"cover.jpg", 0, ""},
      // The exact name, and a document whose pages are not known.
      {"0003.jpg", 12, ""},
      {"3", std::nullopt, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(kNone + c.entry + c.said, NoEntry("book.pdf", c.entry, c.count));
  }
}

}  // namespace
}  // namespace cli
}  // namespace pdffolder
