// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/xref_lexer.h"

#include <cstring>

Claim ClaimOf(const char* name, size_t length) {
  switch (length) {
    case 4:
      if (std::memcmp(name, "Prev", 4) == 0) return Claim::kPrev;
      if (std::memcmp(name, "Size", 4) == 0) return Claim::kSize;
      return Claim::kNone;
    case 5:
      return std::memcmp(name, "Index", 5) == 0 ? Claim::kIndex : Claim::kNone;
    case 7:
      return std::memcmp(name, "XRefStm", 7) == 0 ? Claim::kXRefStm : Claim::kNone;
    default:
      return Claim::kNone;
  }
}
