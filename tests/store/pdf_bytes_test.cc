// SPDX-License-Identifier: GPL-2.0-or-later
// A file's buffer holds every byte it was made for, from the heap or from a
// huge-page mapping, and keeps its address when moved.
#include "store/pdf_bytes.h"

#include <cstring>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

TEST(PdfBytesTest, EverySizeHoldsAllItsBytesAndMovesInPlace) {
  for (size_t size : {size_t{0}, size_t{1}, 2 * kMiB - 1, 2 * kMiB, 2 * kMiB + 1, 5 * kMiB + 3}) {
    SCOPED_TRACE(size);
    PdfBytes bytes(size);
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(bytes.empty(), size == 0);
    if (size == 0) continue;
    std::memset(bytes.data(), 0x5A, size);  // every byte is writable
    const char* address = bytes.data();
    PdfBytes moved(std::move(bytes));
    EXPECT_EQ(moved.data(), address);
    EXPECT_EQ(moved.data()[size - 1], 0x5A);
    EXPECT_TRUE(bytes.empty());  // NOLINT: the moved-from state is part of the contract
    PdfBytes assigned(1);
    assigned = std::move(moved);  // drops its own buffer
    EXPECT_EQ(assigned.data(), address);
  }
}

TEST(PdfBytesTest, AVectorIsCopied) {
  std::vector<char> file(3 * kMiB);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7);
  const PdfBytes bytes(file);
  ASSERT_EQ(bytes.size(), file.size());
  EXPECT_EQ(std::memcmp(bytes.data(), file.data(), file.size()), 0);
  EXPECT_NE(bytes.data(), file.data());
}

}  // namespace
