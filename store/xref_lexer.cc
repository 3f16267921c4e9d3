// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/xref_lexer.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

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
  if (!IsHeaderSpaceClass(data[obj - 1]) || !IsHeaderDigit(data[obj - 2]) ||
      !IsHeaderSpaceClass(data[obj - 3]) || !IsHeaderDigit(data[obj - 4])) {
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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
namespace {

__attribute__((target("avx2"), always_inline)) inline __m256i Load(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"), always_inline)) inline uint64_t Bits(__m256i hits) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(hits));
}

// The 32 bytes at p. again and once_more are p too, copies that the
// compiler cannot tell are: so it reads the bytes where each is used, as
// operands, rather than once into a register, which takes one
// instruction more.
template <bool kLookBack>
__attribute__((target("avx2"), always_inline)) inline __m256i Hits32(
    const unsigned char* p, const unsigned char* again, const unsigned char* once_more) {
  // By the low four bits of a byte, the one of the three with those bits;
  // elsewhere a byte whose low bits differ from its index, so that no
  // byte matches it (nor, as the lookup gives 0 for them, any byte of 128
  // or more).
  alignas(32) static constexpr unsigned char kByLowBits[32] = {
      0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 'x', 0x1A, 'j', 0x1C, 0x1D, 0x1E, 0x1F, '/',
      0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 'x', 0x1A, 'j', 0x1C, 0x1D, 0x1E, 0x1F, '/',
  };
  // By the same bits, the bit that the fourth byte back gives a 'j'
  // (flipped, it matches no more).
  alignas(32) static constexpr unsigned char kLookBackBit[32] = {
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0,
  };
  const __m256i expected = _mm256_shuffle_epi8(Load(kByLowBits), Load(p));
  if (!kLookBack) return _mm256_cmpeq_epi8(expected, Load(p));
  const __m256i bit = _mm256_shuffle_epi8(Load(kLookBackBit), Load(again));
  const __m256i flip = _mm256_and_si256(bit, Load(p - 4));
  return _mm256_cmpeq_epi8(_mm256_xor_si256(expected, flip), Load(once_more));
}

// BlockHits, and with kLookBack (four bytes or more come before p) the
// 'j's left out as NextHitBlock leaves them out.
template <bool kLookBack>
__attribute__((target("avx2"), always_inline)) inline bool Hits128(const unsigned char* p,
                                                                   uint64_t* low, uint64_t* high) {
  const __m256i h0 = Hits32<kLookBack>(p, p, p), h1 = Hits32<kLookBack>(p + 32, p + 32, p + 32);
  const __m256i h2 = Hits32<kLookBack>(p + 64, p + 64, p + 64),
                h3 = Hits32<kLookBack>(p + 96, p + 96, p + 96);
  const __m256i any = _mm256_or_si256(_mm256_or_si256(h0, h1), _mm256_or_si256(h2, h3));
  if (_mm256_testz_si256(any, any)) return false;
  *low = Bits(h0) | Bits(h1) << 32;
  *high = Bits(h2) | Bits(h3) << 32;
  return true;
}

}  // namespace

__attribute__((target("avx2"))) bool BlockHits(const unsigned char* p, uint64_t* low,
                                               uint64_t* high) {
  return Hits128<false>(p, low, high);
}

// A loop of its own, which keeps its tables in registers.
__attribute__((target("avx2"))) size_t NextHitBlock(const unsigned char* data, size_t* base,
                                                    size_t size, uint64_t hits[4]) {
  const unsigned char* p = data + *base;
  const unsigned char* const end = data + size;
  // One comparison a turn: with the last start of a whole block of 256.
  if (end - p >= 256) {
    for (const unsigned char* const last = end - 256; p <= last; p += 256) {
      const unsigned char* a = p;
      const unsigned char* b = p;
      asm("" : "+r"(a), "+r"(b));
      const __m256i h0 = Hits32<true>(p, a, b), h1 = Hits32<true>(p + 32, a + 32, b + 32);
      const __m256i h2 = Hits32<true>(p + 64, a + 64, b + 64),
                    h3 = Hits32<true>(p + 96, a + 96, b + 96);
      const __m256i h4 = Hits32<true>(p + 128, a + 128, b + 128),
                    h5 = Hits32<true>(p + 160, a + 160, b + 160);
      const __m256i h6 = Hits32<true>(p + 192, a + 192, b + 192),
                    h7 = Hits32<true>(p + 224, a + 224, b + 224);
      const __m256i any =
          _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(h0, h1), _mm256_or_si256(h2, h3)),
                          _mm256_or_si256(_mm256_or_si256(h4, h5), _mm256_or_si256(h6, h7)));
      if (!_mm256_testz_si256(any, any)) {
        hits[0] = Bits(h0) | Bits(h1) << 32;
        hits[1] = Bits(h2) | Bits(h3) << 32;
        hits[2] = Bits(h4) | Bits(h5) << 32;
        hits[3] = Bits(h6) | Bits(h7) << 32;
        *base = static_cast<size_t>(p - data);
        return 256;
      }
    }
  }
  size_t length = 0;
  if (end - p >= 128) {
    if (Hits128<true>(p, &hits[0], &hits[1])) length = 128;
    if (length == 0) p += 128;
  }
  *base = static_cast<size_t>(p - data);
  return length;
}
#endif
