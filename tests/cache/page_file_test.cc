// SPDX-License-Identifier: GPL-2.0-or-later
// The names in the cache folder, a page's header and a source record: each
// read back as written, and nothing else taken for one.
#include "cli/cache/page_file.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "cli/cache/digest.h"

namespace pdffolder {
namespace cache {
namespace {

// Runs each writer's output through its matching reader, then hands the reader near misses that
// must be turned down. For page files the checks come in stages: DecodeHeader judges the raw
// header alone, IsHeaderOf holds the result against a key, page and file size, and BytesMatch
// compares it with the picture. The digest is pinned to a literal instead, since a round trip
// would not notice both sides changing together.
const std::string kHex = "0123456789abcdef0123456789abcdef";

TEST(PageFileTest, NamesAreReadAsTheyAreMade) {
  DocumentKey key;
  for (size_t i = 0; i < sizeof(key.digest); ++i) key.digest[i] = static_cast<uint8_t>(0x11 * i);
  key.valid = true;
  std::string hex;
  uint64_t number = 0;
  // Pages count from 0 but names from 1: 9998 gives 9999, the last number of four digits, 9999
  // gives 10000, which needs a fifth, and 4294967294 gives the largest 32-bit value, ten digits
  // long.
  for (const uint32_t page : {0u, 8u, 9998u, 9999u, 4294967294u}) {
    SCOPED_TRACE(page);
    ASSERT_TRUE(ParsePageFileName(PageFileName(key, page).c_str(), &hex, &number));
    EXPECT_EQ(key.Hex(), hex);
    EXPECT_EQ(uint64_t{page} + 1, number);
  }
  EXPECT_EQ(key.Hex() + ".0001", PageFileName(key, 0));
  ASSERT_TRUE(ParseSourceFileName(SourceFileName(kHex).c_str(), &hex));
  EXPECT_EQ(kHex, hex);
  EXPECT_TRUE(IsTemporaryName(TemporaryName().c_str()));
  EXPECT_NE(TemporaryName(), TemporaryName());

  struct Case {
    std::string name;
    bool page;
    bool source;
  };
  // The reader takes fewer digits than the four the writer pads to. Its limit is on digits, not on
  // value: both zero-padded names stand for 1, yet only the shorter passes. Both parsers see every
  // name, so neither may claim the other's.
  const Case cases[] = {
      {kHex + ".1", true, false},
      {kHex + ".0000000001", true, false},
      {kHex + ".00000000001", false, false},  // more than ten digits
      {kHex + ".", false, false},
      {kHex + ".12a", false, false},
      {kHex + "0.0001", false, false},
      {kHex.substr(1) + ".0001", false, false},
      {"0123456789ABCDEF0123456789abcdef.0001", false, false},  // upper case
      {kHex + ".0001.jpg", false, false},
      {"." + kHex + ".src", false, true},
      {"." + kHex + ".src~", false, false},
      {kHex + ".src", false, false},
      {".tmp.1.2.3", false, false},
      {"CACHEDIR.TAG", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.page, ParsePageFileName(c.name.c_str()));
    EXPECT_EQ(c.source, ParseSourceFileName(c.name.c_str()));
  }
}

TEST(PageFileTest, AHeaderIsReadBackOnlyWhole) {
  DocumentKey key;
  key.digest[3] = 7;
  key.valid = true;
  // The space also ends the hex escape: an "a" straight after \xd8 would be read as one more digit
  // of it.
  const std::string bytes = "\xff\xd8 a picture";
  uint8_t raw[kHeaderSize];
  EncodeHeader(HeaderFor(key, 41, bytes.data(), bytes.size()), raw);
  PageHeader header;
  ASSERT_TRUE(DecodeHeader(raw, &header));
  const int64_t file_size = static_cast<int64_t>(kHeaderSize + bytes.size());
  EXPECT_TRUE(IsHeaderOf(header, key, 41, file_size));
  EXPECT_FALSE(IsHeaderOf(header, key, 40, file_size));
  EXPECT_FALSE(IsHeaderOf(header, key, 41, file_size + 1));
  DocumentKey other = key;
  other.digest[0] = 1;
  EXPECT_FALSE(IsHeaderOf(header, other, 41, file_size));
  EXPECT_TRUE(BytesMatch(header, bytes.data(), bytes.size()));
  // Same length, last byte changed, so a comparison of sizes alone would wrongly pass.
  EXPECT_FALSE(BytesMatch(header, "\xff\xd8 a pictur3", bytes.size()));
  // Any byte of the header changed, the format field (an older pdffolder's
  // files) among them: not a header.
  // (The last 8 bytes are not used.)
  for (size_t at = 0; at < kHeaderSize - 8; ++at) {
    uint8_t damaged[kHeaderSize];
    // A new copy each time, so that every header tried differs from the good one in a single bit.
    std::memcpy(damaged, raw, sizeof(raw));
    damaged[at] ^= 1;
    EXPECT_FALSE(DecodeHeader(damaged, &header)) << at;
  }
}

TEST(PageFileTest, SourceRecordsAreReadAsWritten) {
  SourceRecord record;
  record.path = "/home/reader/books/a b.pdf";
  record.identity.device = 2049;
  // The largest 64-bit value, lost if inodes were parsed as signed; the modification time below
  // does need a sign.
  record.identity.inode = 18446744073709551615u;
  record.identity.size = 123456789;
  record.identity.mtime_seconds = -86400;  // before 1970
  record.identity.mtime_nanoseconds = 999999999;
  SourceRecord read;
  ASSERT_TRUE(ParseSourceRecord(FormatSourceRecord(record), &read));
  EXPECT_EQ(record.path, read.path);
  EXPECT_EQ(record.identity.device, read.identity.device);
  EXPECT_EQ(record.identity.inode, read.identity.inode);
  EXPECT_EQ(record.identity.size, read.identity.size);
  EXPECT_EQ(record.identity.mtime_seconds, read.identity.mtime_seconds);
  EXPECT_EQ(record.identity.mtime_nanoseconds, read.identity.mtime_nanoseconds);

  // Past the empty text, each entry breaks one rule: the format number, five plain numbers one
  // space apart, or a path that is present and absolute.
  const char* refused[] = {
      "",
      "pdffolder source 2\n1 2 3 4 5\n/a.pdf\n",
      "pdffolder source 1\n1 2 3 4\n/a.pdf\n",
      "pdffolder source 1\n1 2 3 4 5 6\n/a.pdf\n",
      "pdffolder source 1\n1 2 x 4 5\n/a.pdf\n",
      "pdffolder source 1\n-1 2 3 4 5\n/a.pdf\n",
      "pdffolder source 1\n1  2 3 4 5\n/a.pdf\n",
      "pdffolder source 1\n1 2 3 4 5\na.pdf\n",
      "pdffolder source 1\n1 2 3 4 5\n\n",
      "pdffolder source 1\n1 2 3 4 5",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseSourceRecord(text, &read));
  }
}

// A digest's bytes are XXH3's canonical ones on every machine: a cache moved
// between machines still reads.
TEST(DigestTest, BytesAreCanonical) {
  // Canonical order is the high 64 bits first, each half big-endian. The hash copied straight from
  // a little-endian machine's memory would begin with 7f.
  EXPECT_EQ("99aa06d3014798d86001c324468d497f", HexOf(Digest128("", 0)));
}

}  // namespace
}  // namespace cache
}  // namespace pdffolder
