// SPDX-License-Identifier: GPL-2.0-or-later
// The host's records have the same layout in C and C++, and it is the host's.

#include <gtest/gtest.h>

#include "tests/frame/abi_layout.h"

namespace {

#define ORVEX_CXX_ITEM(expression, expected) {#expression, expression, expected},

const OrvexLayoutItem kCxxLayout[] = {ORVEX_LAYOUT(ORVEX_CXX_ITEM)};

TEST(AbiTest, CAndCxxLayOutTheRecordsAsTheHostDoes) {
  ASSERT_EQ(kOrvexCLayoutCount, sizeof(kCxxLayout) / sizeof(kCxxLayout[0]));
  for (size_t i = 0; i < kOrvexCLayoutCount; ++i) {
    const OrvexLayoutItem& c = kOrvexCLayout[i];
    const OrvexLayoutItem& cxx = kCxxLayout[i];
    SCOPED_TRACE(cxx.expression);
    EXPECT_STREQ(c.expression, cxx.expression);
    EXPECT_EQ(c.value, c.expected);
    EXPECT_EQ(cxx.value, cxx.expected);
  }
}

}  // namespace
