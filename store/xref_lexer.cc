// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/xref_lexer.h"

#include <algorithm>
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

bool Reader::EntryByTokens(size_t* pos) {
  uint64_t value = 0;
  return Count(pos, &value) && Count(pos, &value) && (Keyword(pos, 'n') || Keyword(pos, 'f'));
}

namespace {

// The value of the decimal digits from from to to where it is at most
// kIntMax; some larger value where it is not.
uint64_t DigitsValue(const unsigned char* from, const unsigned char* to) {
  while (from < to && *from == '0') ++from;
  if (to - from > 10) return kIntMax + 1;
  uint64_t value = 0;
  for (; from < to; ++from) value = value * 10 + (*from - '0');
  return value;
}

bool IsHeaderDigit(unsigned char c) { return kHeaderClasses.of[c] == kHeaderDigit; }
bool IsHeaderSpaceClass(unsigned char c) { return kHeaderClasses.of[c] == kHeaderSpace; }

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The usual header, "N G obj" with one digit G, one white space byte either
// side and N of at most 7 digits, its "obj" at obj (12 or more): N's value
// read from the 8 bytes that end with its last digit, at once; false
// where the header is another.
bool UsualHeaderNumber(const unsigned char* data, size_t obj, uint64_t* number) {
  if (!IsHeaderSpaceClass(data[obj - 1]) || !IsHeaderDigit(data[obj - 2]) || !IsHeaderSpaceClass(data[obj - 3]) ||
      !IsHeaderDigit(data[obj - 4])) {
    return false;
  }
  uint64_t word = 0;
  std::memcpy(&word, data + obj - 11, 8);
  // Each byte's value as a digit; a bit 0x80 in those that are none.
  const uint64_t values = word ^ 0x3030303030303030;
  const uint64_t others =
      (values | ((values & 0x7F7F7F7F7F7F7F7F) + 0x7676767676767676)) & 0x8080808080808080;
  if (others == 0) return false;
  // N's digits are the top bytes (the last, at obj - 4, is a digit); below
  // them zeros, as leading zeros.
  const int digits = __builtin_clzll(others) / 8;
  uint64_t v = values & ~uint64_t{0} << (8 * (8 - digits));
  // Pairs of digits, then fours, then all eight, each the first times a
  // power of ten plus the second.
  v = ((v * (10 * 256 + 1)) >> 8) & 0x00FF00FF00FF00FF;
  v = ((v * (100 * 65536 + 1)) >> 16) & 0x0000FFFF0000FFFF;
  *number = (v * (10000 * (1ULL << 32) + 1)) >> 32;
  return true;
}
#endif

}  // namespace

uint64_t HeaderClaim(const unsigned char* data, size_t obj) {
  uint64_t claim = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (obj >= 12 && UsualHeaderNumber(data, obj, &claim)) return claim == 0 ? 0 : claim + 1;
#endif
  size_t p = obj;
  while (p > 0 && IsHeaderSpaceClass(data[p - 1])) --p;
  const size_t gen_end = p;
  while (p > 0 && IsHeaderDigit(data[p - 1])) --p;
  const size_t gen_start = p;
  if (gen_start == gen_end) return 0;
  if (gen_end - gen_start > 1) claim = DigitsValue(data + gen_start, data + gen_end - 1);
  while (p > 0 && IsHeaderSpaceClass(data[p - 1])) --p;
  const size_t number_end = p;
  while (p > 0 && IsHeaderDigit(data[p - 1])) --p;
  if (p < number_end) claim = std::max(claim, DigitsValue(data + p, data + number_end));
  if (claim == 0) return 0;
  return claim > kIntMax ? UINT64_MAX : claim + 1;
}
