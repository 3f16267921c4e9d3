// SPDX-License-Identifier: GPL-2.0-or-later
// Solid rectangles painted directly on a Splash device's page or on a
// transparency group's bitmap.
//
// A page-sized background or a slide's sidebar costs Splash a trip through
// its antialiasing buffer and its pipe for every pixel. An axis-aligned
// rectangle painted opaque, with the normal blend mode, no soft mask, no
// transfer function and clipped by rectangles only, gives every pixel it
// wholly covers exactly its colour at alpha 255 (pipeRunAARGB8 at full
// coverage: aSrc 255 takes the source through the transfer, here the
// identity). Those pixels are set here; every other pixel the rectangle
// touches is painted by Splash itself, as four strips around them: the same
// fill clipped to each strip (other shapes, with a rectangle inside them:
// shape_interior.h). The strips' edges lie on pixel boundaries,
// where a clip rectangle changes none of the samples of the pixels on its
// inner side (SplashClip::clipAALine zeroes samples below floor(4 xMin) and
// above floor(4 xMax), whole rows by yMinI and yMaxI).
//
// The same holds on a transparency group's bitmap, RGB8 or (a luminosity
// soft mask's isolated group in DeviceGray) Mono8, both with alpha: whatever
// the group starts from (clear in an isolated group, the backdrop copied
// by blitTransparent in a non-isolated one, a soft mask's backdrop colour
// composited only when the group ends), an opaque source at full coverage
// gives colour and alpha 255. In a non-isolated group that is pipeRun's
// arithmetic: with aSrc 255, aResult = 255 + aDest - div255(255 aDest) is
// 255 for every aDest, and so is alphaI whatever alpha0 is, and the colour
// (alphaI - aSrc) cDest + aSrc cSrc over alphaI is cSrc; Mono8 takes
// pipeRunAAMono8, whose formula gives the same. The fill's pipe has no
// knockout (fillWithPattern passes none); fills in knockout groups are left
// to Splash all the same. Fills with a fill alpha below one or a soft mask
// in effect are painted by blended_fill.h's arithmetic.
//
// Read in poppler 22.12's and 25.03's Splash.cc (fillWithPattern, pipeInit,
// pipeRun, pipeRunAARGB8, pipeRunAAMono8, drawAALine, drawSpan),
// SplashClip.cc (clipToRect, clipAALine), SplashXPath.cc (the stroke
// adjustment of rectangles) and SplashOutputDev.cc (fill, convertPath,
// getColor, updateTransfer, begin-, end- and paintTransparencyGroup,
// setSoftMask), with Debian's patches applied. 25.03 changed none of the
// pipe's functions nor the groups' set-up: SplashClip.cc, SplashPath.cc and
// SplashMath.h are the same files; the scanner's intersections are sorted
// with std::ranges::sort instead of std::sort, which reorders only
// intersections of one x on a row, that is the edges Splash still paints
// itself; setOverprintMask's new case is for DeviceN, whose mask an RGB8
// pipe never reads; setSoftMask falls back to a 1x1 mask where the full one
// cannot be allocated, which blended_fill.h refuses. Another release is read
// again before splash_releases.h admits it; until then its fills are all
// Splash's.
//
// Thread-safety: as the device, which renders one page at a time; the count
// of direct fills is atomic.
#ifndef PDFFOLDER_STORE_SOLID_FILL_H_
#define PDFFOLDER_STORE_SOLID_FILL_H_

#include <splash/SplashTypes.h>

#include "store/splash_releases.h"

class GfxPath;
class GfxState;
class SplashBitmap;
class SplashClip;
class SplashOutputDev;

// Counts one fill painted here rather than through Splash's pipe, for
// DirectFills() (store/page_raster.h).
void NoteDirectFill(bool in_group, bool blended);

#if defined(PDFFOLDER_SOLID_FILLS)
// The pixels [*left, *right) x [*top, *bottom) that a one-subpath,
// straight-edged path with the corners of an axis-aligned rectangle in
// device space (user space through m) covers at every sample, with room for
// all that Splash does to its edges: stroke adjustment moves an edge to a
// pixel boundary (by at most half a pixel and 0.01), and a pixel one whole
// pixel inside the moved edge has all 16 samples inside whichever way the
// scanner rounds. Other paths, filled by the nonzero rule or even_odd, as
// shape_interior.h finds a rectangle in them. Within the clip's rectangle
// and the bitmap's top left. False when there are none worth it.
bool CoveredPixels(const GfxPath* path, const SplashCoord* m, bool even_odd, SplashClip* clip,
                   int* left, int* top, int* right, int* bottom);

// Paints the pixels of device's page outside [left, right) x [top, bottom)
// that the current fill (even_odd or not) touches through Splash itself:
// the same fill clipped to each of the four strips around them that the
// clip reaches.
void FillAround(SplashOutputDev* device, GfxState* state, bool even_odd, int left, int top,
                int right, int bottom);

// Paints state's fill on device's current bitmap (the page's or a
// transparency group's) as Splash would, when it is such a rectangle;
// returns false, having painted nothing, for any other fill. in_group: the
// device is inside a transparency group (counted apart). The caller keeps
// fills inside knockout groups from it.
bool FillSolidRectangle(SplashOutputDev* device, GfxState* state, bool even_odd, bool in_group);
#endif

#endif  // PDFFOLDER_STORE_SOLID_FILL_H_
