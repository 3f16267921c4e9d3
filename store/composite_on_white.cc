// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/composite_on_white.h"

#if defined(PDFFOLDER_COMPOSITE_ON_WHITE)
#include <algorithm>
#include <cstddef>
#include <cstring>

#include <splash/SplashBitmap.h>

namespace {

constexpr unsigned char Div255(int x) {
  return static_cast<unsigned char>((x + (x >> 8) + 0x80) >> 8);
}

// A partly covered pixel's channel c over white paper with coverage a,
// Splash's arithmetic, for every a and c: of[a * 256 + c]. Every glyph
// edge is partly covered, and a page of text is mostly glyph edges and
// paper. Made by the compiler: a render process would otherwise make it
// again at its first page.
struct OverWhiteTable {
  unsigned char of[256 * 256];
  constexpr OverWhiteTable() : of() {
    for (int a = 0; a < 256; ++a) {
      for (int c = 0; c < 256; ++c) of[a * 256 + c] = Div255((255 - a) * 255 + a * c);
    }
  }
};
const unsigned char* OverWhite() {
  static constexpr OverWhiteTable kTable;
  return kTable.of;
}

// The table's row 0 is all white and its row 255 leaves the colour as it
// is, as the arithmetic does; testing for them spares the lookups.
inline __attribute__((always_inline)) void CompositePixel(unsigned char* p, unsigned char alpha,
                                                          const unsigned char* over_white) {
  if (alpha == 0) {
    p[0] = p[1] = p[2] = 0xFF;
  } else if (alpha != 255) {
    const unsigned char* row = over_white + alpha * 256;
    p[0] = row[p[0]];
    p[1] = row[p[1]];
    p[2] = row[p[2]];
  }
}

// Eight pixels, their alphas read as one word as well: all transparent
// (most of a page) become paper at once, all opaque stay as they are.
inline __attribute__((always_inline)) void CompositeEight(unsigned char* p, const unsigned char* q,
                                                          uint64_t alphas,
                                                          const unsigned char* over_white) {
  if (alphas == 0) {
    // Stores, not a call.
    const uint64_t white = ~uint64_t{0};
    std::memcpy(p, &white, 8);
    std::memcpy(p + 8, &white, 8);
    std::memcpy(p + 16, &white, 8);
  } else if (alphas != ~uint64_t{0}) {
    for (int k = 0; k < 8; ++k) CompositePixel(p + 3 * k, q[k], over_white);
  }
}

// Sixteen pixels, a block's width, whose alphas are left and right: all
// opaque stay as they are, all transparent become paper without their
// colours being read, others go eight or one at a time.
inline __attribute__((always_inline)) void CompositeSixteen(unsigned char* p,
                                                            const unsigned char* q, uint64_t left,
                                                            uint64_t right,
                                                            const unsigned char* over_white) {
  if ((left & right) == ~uint64_t{0}) return;
  if ((left | right) == 0) {
    const uint64_t white = ~uint64_t{0};
    for (int i = 0; i < 6; ++i) std::memcpy(p + 8 * i, &white, 8);
    return;
  }
  CompositeEight(p, q, left, over_white);
  CompositeEight(p + 24, q + 8, right, over_white);
}

// One row of width pixels, its alphas ORed into ink, a word per column of
// blocks.
void CompositeRow(unsigned char* p, const unsigned char* q, int width, uint64_t* ink,
                  const unsigned char* over_white) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    uint64_t left, right;
    std::memcpy(&left, q + x, sizeof(left));
    std::memcpy(&right, q + x + 8, sizeof(right));
    ink[x >> 4] |= left | right;
    CompositeSixteen(p + 3 * x, q + x, left, right, over_white);
  }
  for (; x + 8 <= width; x += 8) {
    uint64_t alphas;
    std::memcpy(&alphas, q + x, sizeof(alphas));
    ink[x >> 4] |= alphas;
    CompositeEight(p + 3 * x, q + x, alphas, over_white);
  }
  for (; x < width; ++x) {
    ink[x >> 4] |= q[x];
    CompositePixel(p + 3 * x, q[x], over_white);
  }
}

}  // namespace

// One pass by rows, in the order both planes lie in memory, so that the
// hardware's prefetch keeps ahead of it. Judging each 16x16 block whole
// first (its rows a stride apart) took fewer instructions on slides, but a
// page-sized plane that has left the cache then stalls at nearly every row:
// a page of text took 3-7% longer.
void CompositeOnWhite(SplashBitmap* bitmap, std::vector<uint8_t>* white_blocks) {
  const int width = bitmap->getWidth();
  const int height = bitmap->getHeight();
  const int stride = bitmap->getRowSize();
  const unsigned char* over_white = OverWhite();
  const size_t columns = (static_cast<size_t>(width) + 15) / 16;
  std::vector<uint64_t> ink(columns, 0);
  white_blocks->assign(columns * static_cast<size_t>(height / 16), 0);
  for (int y = 0; y < height; ++y) {
    CompositeRow(bitmap->getDataPtr() + static_cast<ptrdiff_t>(y) * stride,
                 bitmap->getAlphaPtr() + static_cast<ptrdiff_t>(y) * width, width, ink.data(),
                 over_white);
    if (y % 16 == 15) {
      uint8_t* blocks = white_blocks->data() + static_cast<size_t>(y / 16) * columns;
      for (size_t c = 0; c < columns; ++c) blocks[c] = ink[c] == 0;
      std::fill(ink.begin(), ink.end(), 0);
    }
  }
}
#endif  // PDFFOLDER_COMPOSITE_ON_WHITE
