// SPDX-License-Identifier: GPL-2.0-or-later
/* Compiles the host's records as C, as a host written in C would, and
 * records their layout for abi_test.cc to compare. */
#include "tests/frame/abi_layout.h"

#define ORVEX_C_ITEM(expression, expected) {#expression, expression, expected},

const OrvexLayoutItem kOrvexCLayout[] = {ORVEX_LAYOUT(ORVEX_C_ITEM)};
const size_t kOrvexCLayoutCount = sizeof(kOrvexCLayout) / sizeof(kOrvexCLayout[0]);
