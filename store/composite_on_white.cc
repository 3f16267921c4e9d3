// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/composite_on_white.h"

#if defined(PDFFOLDER_COMPOSITE_ON_WHITE)
#include <cstddef>
#include <cstring>

#include <splash/SplashBitmap.h>

namespace {

constexpr unsigned char Div255(int x) { return static_cast<unsigned char>((x + (x >> 8) + 0x80) >> 8); }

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
void CompositePixel(unsigned char* p, unsigned char alpha, const unsigned char* over_white) {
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
void CompositeEight(unsigned char* p, const unsigned char* q, uint64_t alphas, const unsigned char* over_white) {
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

// Sixteen alphas, or sixteen pixels' colour bytes in three, as one value:
// loads, ORs, ANDs and stores of 16 bytes (SSE2 on x86-64, NEON on arm64).
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

Bytes16 Load16(const unsigned char* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
bool AllZero(Bytes16 v) {
  uint64_t half[2];
  std::memcpy(half, &v, sizeof half);
  return (half[0] | half[1]) == 0;
}
bool AllOnes(Bytes16 v) {
  uint64_t half[2];
  std::memcpy(half, &v, sizeof half);
  return (half[0] & half[1]) == ~uint64_t{0};
}

// The page being composited.
struct Sheet {
  unsigned char* data;
  const unsigned char* alpha;
  int width, height, stride;
  const unsigned char* over_white;
};

// What a block's alphas say of it: every pixel opaque, every one
// transparent, or some of each.
enum BlockKind : uint8_t { kOpaque, kPaper, kMixed };

// Per column of whole blocks, one band's ORed and ANDed alphas and what
// they say: made once a page.
struct BandScratch {
  explicit BandScratch(size_t columns) : any(columns), all(columns), kinds(columns) {}
  std::vector<Bytes16> any, all;
  std::vector<BlockKind> kinds;
};

// The row of 16x16 blocks at y0, whole_columns of them; blocks[c] becomes
// true where block c was wholly transparent. Both planes are read and
// written a row at a time, in the order they lie in memory, so that the
// hardware's prefetch keeps ahead. A block at a time instead, its rows a
// stride apart, a page-sized plane that has left the cache stalls at nearly
// every row: a page of text took 7% longer than with a plain pass by rows.
void CompositeBand(const Sheet& s, int y0, int whole_columns, uint8_t* blocks, BandScratch* scratch) {
  const unsigned char* band = s.alpha + static_cast<ptrdiff_t>(y0) * s.width;
  std::vector<Bytes16>& any = scratch->any;
  std::vector<Bytes16>& all = scratch->all;
  std::vector<BlockKind>& kinds = scratch->kinds;
  for (int c = 0; c < whole_columns; ++c) any[c] = all[c] = Load16(band + 16 * c);
  for (int y = 1; y < 16; ++y) {
    const unsigned char* row = band + static_cast<ptrdiff_t>(y) * s.width;
    for (int c = 0; c < whole_columns; ++c) {
      const Bytes16 v = Load16(row + 16 * c);
      any[c] |= v;
      all[c] &= v;
    }
  }
  for (int c = 0; c < whole_columns; ++c) {
    const bool opaque = AllOnes(all[c]), clear = AllZero(any[c]);
    blocks[c] = clear;
    kinds[c] = opaque ? kOpaque : clear ? kPaper : kMixed;
  }
  Bytes16 white;
  std::memset(&white, 0xFF, sizeof white);
  for (int y = 0; y < 16; ++y) {
    unsigned char* p = s.data + static_cast<ptrdiff_t>(y0 + y) * s.stride;
    const unsigned char* q = band + static_cast<ptrdiff_t>(y) * s.width;
    for (int c = 0; c < whole_columns; ++c, p += 48, q += 16) {
      if (kinds[c] == kOpaque) continue;
      if (kinds[c] == kPaper) {
        std::memcpy(p, &white, 16);
        std::memcpy(p + 16, &white, 16);
        std::memcpy(p + 32, &white, 16);
        continue;
      }
      uint64_t left, right;
      std::memcpy(&left, q, sizeof(left));
      std::memcpy(&right, q + 8, sizeof(right));
      CompositeEight(p, q, left, s.over_white);
      CompositeEight(p + 24, q + 8, right, s.over_white);
    }
  }
}

// Pixels [x0, width) of rows [y0, y1), eight at a time where they can be;
// whether all were transparent.
bool CompositeRows(const Sheet& s, int x0, int y0, int y1) {
  unsigned char ink = 0;
  for (int y = y0; y < y1; ++y) {
    unsigned char* p = s.data + static_cast<ptrdiff_t>(y) * s.stride;
    const unsigned char* q = s.alpha + static_cast<ptrdiff_t>(y) * s.width;
    int x = x0;
    for (; x + 8 <= s.width; x += 8) {
      uint64_t alphas;
      std::memcpy(&alphas, q + x, sizeof(alphas));
      ink |= alphas != 0;
      CompositeEight(p + 3 * x, q + x, alphas, s.over_white);
    }
    for (; x < s.width; ++x) {
      ink |= q[x];
      CompositePixel(p + 3 * x, q[x], s.over_white);
    }
  }
  return ink == 0;
}

}  // namespace

void CompositeOnWhite(SplashBitmap* bitmap, std::vector<uint8_t>* white_blocks) {
  const Sheet s{bitmap->getDataPtr(), bitmap->getAlphaPtr(), bitmap->getWidth(), bitmap->getHeight(),
                bitmap->getRowSize(), OverWhite()};
  const size_t columns = (static_cast<size_t>(s.width) + 15) / 16;
  const int whole_columns = s.width / 16;
  white_blocks->assign(columns * static_cast<size_t>(s.height / 16), 0);
  BandScratch scratch(static_cast<size_t>(whole_columns));
  int y0 = 0;
  for (; y0 + 16 <= s.height; y0 += 16) {
    uint8_t* blocks = white_blocks->data() + static_cast<size_t>(y0 / 16) * columns;
    CompositeBand(s, y0, whole_columns, blocks, &scratch);
    // The last, narrower column of blocks.
    if (whole_columns != static_cast<int>(columns)) blocks[columns - 1] = CompositeRows(s, 16 * whole_columns, y0, y0 + 16);
  }
  // The rows below the last whole band.
  CompositeRows(s, 0, y0, s.height);
}
#endif  // PDFFOLDER_COMPOSITE_ON_WHITE
