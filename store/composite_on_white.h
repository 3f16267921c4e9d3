// SPDX-License-Identifier: GPL-2.0-or-later
// The end of a Splash page: its alpha plane composited onto white paper.
//
// Splash's compositeBackground with white paper: the same arithmetic per
// pixel, in one pass by rows, but sixteen pixels (a block's width) that are
// all opaque are left as they stand, sixteen all transparent are written
// white without their colours being read (Splash leaves black where it
// painted at alpha 0, and paper where it did not paint: both must become
// paper), and only the others go eight or one pixel at a time.
//
// Thread-safety: touches only the bitmap and the vector it is given.
#ifndef PDFFOLDER_STORE_COMPOSITE_ON_WHITE_H_
#define PDFFOLDER_STORE_COMPOSITE_ON_WHITE_H_

#include <cstdint>
#include <vector>

#include "store/splash_releases.h"

#if defined(PDFFOLDER_COMPOSITE_ON_WHITE)
class SplashBitmap;

// Composites bitmap (RGB8 with an alpha plane) onto white in place, leaving
// every pixel opaque as Splash would. white_blocks becomes one byte per
// 16x16 block of the rows of whole blocks (height / 16 rows of
// (width + 15) / 16), non-zero where the block was wholly transparent and so
// is now wholly white (PagePixels::white_blocks).
void CompositeOnWhite(SplashBitmap* bitmap, std::vector<uint8_t>* white_blocks);
#endif

#endif  // PDFFOLDER_STORE_COMPOSITE_ON_WHITE_H_
