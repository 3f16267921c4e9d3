// SPDX-License-Identifier: GPL-2.0-or-later
// An axis-aligned rectangle that a filled shape other than a rectangle
// (slides' blocks with rounded corners, L-shaped frames) covers at every
// antialiasing sample, for solid_fill.h.
//
// Splash flattens each curve into chords between points of the curve, so
// the flattened curve lies in the convex hull of its four control points
// and so in their bounding box; a straight segment is its own box. A
// rectangle T kept 2 pixels away from every segment's box is crossed by no
// edge Splash scans, and within 2 pixels of none: its intersections with a
// scanned row lie within floor of the segment's box in samples
// (SplashXPathScanner::computeIntersections), so every sample of T's pixels
// lies in a span between intersections, set where the winding number of the
// flattened outline around it is nonzero (odd for even-odd). That number is
// the same all over T, which no segment crosses, and equals the winding
// number of the control polygon around T's centre: within each curve's box,
// which is convex and misses T, the flattened curve and its control polygon
// are the same path up to a deformation. Paths of six points or more only:
// fillWithPattern adds stroke adjustment hints to paths of four or five.
//
// Read in poppler 22.12's and 25.03's Splash.cc (fillWithPattern),
// SplashXPath.cc (the flattening of curves, the closing of open subpaths)
// and SplashXPathScanner.cc (computeIntersections, renderAALine), where
// 25.03 only sorts the intersections with std::ranges::sort.
//
// Thread-safety: a pure function.
#ifndef PDFFOLDER_STORE_SHAPE_INTERIOR_H_
#define PDFFOLDER_STORE_SHAPE_INTERIOR_H_

#include <splash/SplashTypes.h>

class GfxPath;

// The device-space rectangle [*left, *right) x [*top, *bottom) (in pixels,
// before any clip) that path, one subpath of six points or more under m,
// filled with the nonzero rule or even_odd, covers at every sample; false
// when there is no rectangle worth it.
bool ShapeInterior(const GfxPath* path, const SplashCoord* m, bool even_odd, double* left,
                   double* top, double* right, double* bottom);

#endif  // PDFFOLDER_STORE_SHAPE_INTERIOR_H_
