// SPDX-License-Identifier: GPL-2.0-or-later
// The wholly covered pixels of a solid rectangle that is blended with what
// lies beneath it: painted with a fill alpha below one or through a soft
// mask, on the page or on a transparency group's bitmap.
//
// At full coverage Splash's pipe gives each such pixel, with the normal
// blend mode, no transfer function and outside any non-isolated group:
//   aSrc    = div255(div255(aInput * mask) * 255) with a soft mask,
//             div255(aInput * 255) without (the shape at 16 of 16 samples
//             is aaGamma[16] = 255);
//   aResult = aSrc + aDest - div255(aSrc * aDest);
//   colour  = 0 where aResult is 0, else
//             ((aResult - aSrc) * cDest + aSrc * cSrc) / aResult,
// in pipeRun (a soft mask: alpha0Ptr is null outside a non-isolated group,
// so alphaI is aResult) and in pipeRunAARGB8 and pipeRunAAMono8 (none),
// whose shortcuts for aSrc 255 and for aSrc and aDest 0 are that formula's
// values there. The soft mask is read as pipeSetXY reads it, at
// y * rowSize + x. Inside a non-isolated group alphaI also depends on the
// backdrop's alpha, which Splash keeps to itself: such fills stay Splash's.
// Read in poppler 22.12's and 25.03's Splash.cc, where pipeInit, pipeRun,
// pipeRunAARGB8, pipeRunAAMono8, pipeSetXY, pipeIncX and drawAALine are the
// same code.
//
// Thread-safety: none; the caller's device renders one page at a time.
#ifndef PDFFOLDER_STORE_BLENDED_FILL_H_
#define PDFFOLDER_STORE_BLENDED_FILL_H_

#include <splash/SplashTypes.h>

class SplashBitmap;

// Splash's pipe over the pixels [left, right) x [top, bottom) of bitmap
// (RGB8 or Mono8, with alpha), all inside it: colour at fill alpha a_input,
// through soft_mask where it is not null. False, having painted nothing,
// where soft_mask is smaller than bitmap (Splash would read past it).
bool PaintBlended(SplashBitmap* bitmap, const SplashBitmap* soft_mask, unsigned char a_input,
                  int left, int top, int right, int bottom, const SplashColor colour);

#endif  // PDFFOLDER_STORE_BLENDED_FILL_H_
