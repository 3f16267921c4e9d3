// SPDX-License-Identifier: GPL-2.0-or-later
// DecodeLocation, PageIndexFromName and PageNameSequence as tables of accepted and refused
// spellings.
#include "vfs/location.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include <cstdio>

#include <gtest/gtest.h>

#include "vfs/page_name.h"

namespace {

// Each test feeds rows or loop values to one of the location and page-name functions and compares
// the result with a literal or with printf's output. Rows hold std::string rather than char
// pointers because one of them contains a zero byte, which would end a C string early.
struct DecodeCase {
  std::string container;
  std::string expected;
};

// Decoding is a single left-to-right pass: in "%%41" the first '%' has no two hex digits after it
// and stays, then "%41" becomes 'A'. "%252F" yields '%' from "%25" and leaves "2F" as plain text.
TEST(DecodeLocationTest, Table) {
  const DecodeCase kCases[] = {
      {"", ""},
      {"/media/book.pdf", "/media/book.pdf"},
      {"%2Fmedia%2Fbook.pdf", "/media/book.pdf"},
      {"%2fmedia%2fbook.pdf", "/media/book.pdf"},
      {"a+b.pdf", "a+b.pdf"},
      {"100%.pdf", "100%.pdf"},
      {"book%4", "book%4"},
      {"book%", "book%"},
      {"%%41", "%A"},
      {"%41", "A"},          // a pair that ends the text
      {"%G1%1G", "%G1%1G"},  // non-hex digits stay
      {"%c3%A9t%C3%a9.pdf", "\xc3\xa9t\xc3\xa9.pdf"},
      {"\xff\x80.pdf", "\xff\x80.pdf"},
      {"%80%fF%7f", "\x80\xff\x7f"},  // the ends of a signed char's range
      {"a%20b", "a b"},
      {"%252F", "%2F"},  // decoded once only
      {std::string("a%00b", 5), std::string("a\0b", 3)},
  };
  for (const DecodeCase& c : kCases) {
    SCOPED_TRACE(c.container);
    EXPECT_EQ(c.expected, DecodeLocation(c.container));
  }
}

TEST(DecodeLocationTest, ReadsTheContainerOfARecord) {
  VFSURL record{};
  record.url = "pdf://x";
  record.container = "%2Fa%2Fb.pdf";
  record.innerPath = "";
  orvex::addon::VFSUrl location(static_cast<const VFSURL*>(&record));
  EXPECT_TRUE(HasLocationTexts(location));
  EXPECT_EQ("/a/b.pdf", DecodeLocation(location));
}

// Each pass nulls exactly one text, so a check that forgot a field fails in that field's pass; the
// printed number is 0 for url, 1 for container and 2 for innerPath.
TEST(DecodeLocationTest, MissingTextsAreNotEmptyTexts) {
  const char* kText = "x";
  for (int missing = 0; missing < 3; ++missing) {
    VFSURL record{};
    record.url = missing == 0 ? nullptr : kText;
    record.container = missing == 1 ? nullptr : kText;
    record.innerPath = missing == 2 ? nullptr : kText;
    orvex::addon::VFSUrl location(static_cast<const VFSURL*>(&record));
    EXPECT_FALSE(HasLocationTexts(location)) << missing;
  }
}

// The name is a plain pointer so that a row can pass nullptr. The expected index is the page
// number minus one, wrapped to 32 bits: 4294967295 gives 4294967294, which reads as -2, while
// 4294967296 is refused with -1.
struct NameCase {
  const char* name;
  int32_t expected;
};

TEST(PageIndexFromNameTest, Table) {
  const NameCase kCases[] = {
      {"0001.jpg", 0},
      {"0010.jpg", 9},
      {"0999.jpg", 998},
      {"9999.jpg", 9998},
      {"10000.jpg", 9999},
      {"12345.jpg", 12344},
      {"2147483647.jpg", 2147483646},
      {"2147483648.jpg", 2147483647},
      // Above 2147483648 the index no longer fits: negative, refused by callers.
      {"2147483649.jpg", INT32_MIN},
      {"4294967295.jpg", -2},
      // Refused spellings.
      {"4294967296.jpg", -1},
      {"99999999999999999999.jpg", -1},
      {"1.jpg", -1},
      {"001.jpg", -1},
      {"00001.jpg", -1},
      {"010000.jpg", -1},
      {"0000.jpg", -1},
      {"0001.JPG", -1},
      {"0001.jpeg", -1},
      {"0001.jp", -1},
      {"0001.jpg ", -1},
      {" 0001.jpg", -1},
      {"+001.jpg", -1},
      {"-001.jpg", -1},
      {"sub/0001.jpg", -1},
      {"0001.jpg/", -1},
      {"0001.jpg.jpg", -1},
      {"0001", -1},
      {"0001.", -1},
      {".jpg", -1},
      {"\xb1\xb2\xb3\xb4.jpg", -1},  // bytes above 0x7F are no digits, signed char or not
      {"0001.jpg\xff", -1},
      {"", -1},
      {nullptr, -1},
  };
  for (const NameCase& c : kCases) {
    SCOPED_TRACE(c.name == nullptr ? "(null)" : c.name);
    EXPECT_EQ(c.expected, PageIndexFromName(c.name));
  }
}

// 2147483648 is the largest page number whose index, 2147483647, is still non-negative.
TEST(PageIndexFromNameTest, RoundTripsEveryFormattedName) {
  for (uint32_t n : {1u, 2u, 9u, 10u, 99u, 100u, 999u, 1000u, 9999u, 10000u, 65536u, 2147483648u}) {
    const std::string name = PageEntryName(n);
    EXPECT_EQ(static_cast<int32_t>(n - 1), PageIndexFromName(name.c_str())) << name;
  }
  EXPECT_EQ("0001.jpg", PageEntryName(1));
  EXPECT_EQ("10000.jpg", PageEntryName(10000));
  EXPECT_EQ("4294967295.jpg", PageEntryName(4294967295u));
  // Every name is printf's.
  for (uint64_t n = 0; n <= 4294967295u; n = n < 200000 ? n + 1 : n * 7 + 3) {
    // Ten digits, ".jpg" and the terminator take 15 bytes, so 16 suffice. The counter tries every
    // number up to 200000, then leaps by a factor of seven; being 64 bits wide it can pass the
    // 32-bit limit and end the loop.
    char expected[16];
    std::snprintf(expected, sizeof(expected), "%04u.jpg", static_cast<unsigned>(n));
    ASSERT_EQ(expected, PageEntryName(static_cast<uint32_t>(n)));
  }
}

// Counted up in place, the names are the formatted ones, across every change
// in the number of digits and from any first page.
TEST(PageNameSequenceTest, CountsUpAsPageEntryNameFormats) {
  // Starting at 998, for instance, the count soon passes 999 to 1000 and later gains a fifth and a
  // sixth digit, so each carry that lengthens the name is met.
  for (uint32_t first : {1u, 9u, 998u, 9990u, 99999u, 4294967280u}) {
    PageNameSequence name(first);
    const uint64_t last = std::min<uint64_t>(first + 120000u, 4294967295u);
    for (uint64_t n = first; n <= last; ++n, name.Next()) {
      // The string is built from data and size, so a stale length after a digit is added would
      // show as a mismatch.
      ASSERT_EQ(PageEntryName(static_cast<uint32_t>(n)), std::string(name.data(), name.size()))
          << "from " << first;
    }
  }
}

}  // namespace
