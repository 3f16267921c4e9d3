// SPDX-License-Identifier: GPL-2.0-or-later
// Reading and seeking in a page handle, including offsets whose naive sum
// with the position or the length would overflow.
#include "vfs/page_handle.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The tests build a handle over a small patterned image, move it with Read and Seek, and check
// both the returned value and the position left behind. These two extremes serve as sizes and
// offsets that would overflow if simply added to the position or the length.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Since 7 is odd, any 256 consecutive bytes all differ (1, 8, 15 and so on), so a copy from the
// wrong offset is noticed.
std::shared_ptr<const PageImage> MakeImage(size_t size) {
  auto image = std::make_shared<PageImage>(size);
  for (size_t i = 0; i < size; ++i) (*image)[i] = static_cast<uint8_t>(i * 7 + 1);
  return image;
}

// The buffer is longer than the request, so a read that ignored the image's end would still write
// inside it. The filler 0xEE does not occur among the first 100 pattern bytes.
TEST(PageHandleTest, ReadClampsAtTheEnd) {
  PageHandle handle(MakeImage(100));
  std::vector<uint8_t> buffer(300, 0xEE);
  EXPECT_EQ(100, handle.Read(buffer.data(), 200));
  EXPECT_EQ(100, handle.position);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, handle.image->begin()));
  EXPECT_EQ(0xEE, buffer[100]);
  EXPECT_EQ(0, handle.Read(buffer.data(), 200));
  EXPECT_EQ(100, handle.position);
}

TEST(PageHandleTest, ReadOfNothingMovesNothing) {
  PageHandle handle(MakeImage(10));
  uint8_t byte = 0xEE;
  // A negative size must return before the copy, where its cast to size_t would become a huge
  // length.
  for (int64_t size : {int64_t{0}, int64_t{-1}, kMin}) {
    EXPECT_EQ(0, handle.Read(&byte, size)) << size;
    EXPECT_EQ(0, handle.position);
    EXPECT_EQ(0xEE, byte);
  }
  ASSERT_EQ(10, handle.Seek(0, 2));
  EXPECT_EQ(0, handle.Read(&byte, 1));
  EXPECT_EQ(10, handle.position);
}

TEST(PageHandleTest, ReadFromTheMiddleCopiesFromThePosition) {
  PageHandle handle(MakeImage(10));
  ASSERT_EQ(4, handle.Seek(4, 0));
  uint8_t bytes[3] = {};
  EXPECT_EQ(3, handle.Read(bytes, 3));
  EXPECT_EQ((*handle.image)[4], bytes[0]);
  EXPECT_EQ((*handle.image)[6], bytes[2]);
  EXPECT_EQ(7, handle.position);
  std::vector<uint8_t> rest(16);
  // From position 7 the count is min(10 - 7, kMax) = 3; no sum of position and size is formed.
  EXPECT_EQ(3, handle.Read(rest.data(), kMax));  // a huge request is clamped too
}

struct SeekCase {
  int64_t start;  // position before the seek
  int64_t offset;
  int32_t whence;
  int64_t expected;  // -1: refused, position stays at start
};

// With length 50 and position 5, a relative seek accepts offsets from -5 to 45, hence the rows
// just inside and just outside both bounds.
TEST(PageHandleTest, SeekTable) {
  constexpr int64_t kLength = 50;
  const SeekCase kCases[] = {
      {0, 0, 0, 0},      {0, 50, 0, 50},  // the end itself is allowed
      {0, 51, 0, -1},    {0, -1, 0, -1},    {0, 0, 2, 50},
      {0, 1, 2, -1},     {0, -50, 2, 0},    {0, -51, 2, -1},
      {5, -5, 1, 0},     {5, -6, 1, -1},    {5, 45, 1, 50},
      {5, 46, 1, -1},    {20, 10, 3, 10},  // unknown whence counts from the start
      {20, 10, -1, 10},  {20, kMax, 0, -1}, {20, kMin, 0, -1},
      {20, kMax, 1, -1},                     // position + offset would overflow
      {20, kMin, 1, -1}, {20, kMax, 2, -1},  // length + offset would overflow
      {20, kMin, 2, -1}, {50, kMax, 1, -1}, {50, kMin + 1, 1, -1},
      {0, kMin, 1, -1},
  };
  for (const SeekCase& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << "start " << c.start << " offset " << c.offset << " whence " << c.whence);
    PageHandle handle(MakeImage(kLength));
    // Setting the position directly keeps the starting point independent of the Seek under test.
    handle.position = c.start;
    EXPECT_EQ(c.expected, handle.Seek(c.offset, c.whence));
    EXPECT_EQ(c.expected < 0 ? c.start : c.expected, handle.position);
  }
}

// With length 0 both bounds collapse to 0, so the end is a valid target but one byte further is
// not.
TEST(PageHandleTest, EmptyImage) {
  PageHandle handle(MakeImage(0));
  uint8_t byte = 0;
  EXPECT_EQ(0, handle.Length());
  EXPECT_EQ(0, handle.Read(&byte, 1));
  EXPECT_EQ(0, handle.Seek(0, 2));
  EXPECT_EQ(-1, handle.Seek(1, 0));
}

}  // namespace
