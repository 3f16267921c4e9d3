// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/solid_fill.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <GfxState.h>
#include <SplashOutputDev.h>
#include <splash/Splash.h>
#include <splash/SplashBitmap.h>
#include <splash/SplashClip.h>
#include <splash/SplashMath.h>
#include <splash/SplashPattern.h>

#include "store/blended_fill.h"
#include "store/page_raster.h"
#include "store/shape_interior.h"

namespace {

// Indexed by DirectFill.
std::atomic<uint64_t> direct_fills[3];

void Count(DirectFill which) {
  direct_fills[static_cast<int>(which)].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void NoteDirectFill(bool in_group, bool blended) {
  Count(DirectFill::kAny);
  if (in_group) Count(DirectFill::kInGroup);
  if (blended) Count(DirectFill::kBlended);
}

uint64_t DirectFills(DirectFill which) {
  return direct_fills[static_cast<int>(which)].load(std::memory_order_relaxed);
}

#if defined(PDFFOLDER_SOLID_FILLS)
namespace {

// The colour at alpha 255 over the pixels [left, right) x [top, bottom),
// all inside the bitmap (RGB8 or Mono8).
void PaintOpaque(SplashBitmap* bitmap, int left, int top, int right, int bottom,
                 const SplashColor colour) {
  const int components = bitmap->getMode() == splashModeMono8 ? 1 : 3;
  const size_t count = static_cast<size_t>(right - left);
  const bool grey = components == 1 || (colour[0] == colour[1] && colour[1] == colour[2]);
  // One row's colour bytes, copied to the others.
  unsigned char* first =
      bitmap->getDataPtr() + static_cast<ptrdiff_t>(top) * bitmap->getRowSize() + components * left;
  if (grey) {
    std::memset(first, colour[0], components * count);
  } else {
    for (size_t i = 0; i < count; ++i) {
      first[3 * i] = colour[0];
      first[3 * i + 1] = colour[1];
      first[3 * i + 2] = colour[2];
    }
  }
  for (int y = top; y < bottom; ++y) {
    unsigned char* row =
        bitmap->getDataPtr() + static_cast<ptrdiff_t>(y) * bitmap->getRowSize() + components * left;
    if (y != top) {
      if (grey) {
        std::memset(row, colour[0], components * count);
      } else {
        std::memcpy(row, first, 3 * count);
      }
    }
    std::memset(bitmap->getAlphaPtr() + static_cast<ptrdiff_t>(y) * bitmap->getWidth() + left, 0xFF,
                count);
  }
}

// The pixels [*left, *right) x [*top, *bottom) of a path as CoveredPixels
// describes it, before the clip; false for any other path.
bool RectangleInterior(const GfxPath* path, const SplashCoord* m, double* left, double* top,
                       double* right, double* bottom) {
  if (path == nullptr || path->getNumSubpaths() != 1) return false;
  const GfxSubpath* sub = path->getSubpath(0);
  const int n = sub->getNumPoints();
  if (n != 4 && n != 5) return false;
  double x[5], y[5];
  for (int i = 0; i < n; ++i) {
    if (sub->getCurve(i)) return false;
    x[i] = sub->getX(i) * m[0] + sub->getY(i) * m[2] + m[4];
    y[i] = sub->getX(i) * m[1] + sub->getY(i) * m[3] + m[5];
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) return false;
  }
  if (n == 5 && (x[4] != x[0] || y[4] != y[0])) return false;
  const bool across_first = y[0] == y[1] && x[1] == x[2] && y[2] == y[3] && x[3] == x[0];
  const bool down_first = x[0] == x[1] && y[1] == y[2] && x[2] == x[3] && y[3] == y[0];
  if (!across_first && !down_first) return false;
  const double x_min = std::min(x[0], x[2]), x_max = std::max(x[0], x[2]);
  const double y_min = std::min(y[0], y[2]), y_max = std::max(y[0], y[2]);
  // Kept to where int arithmetic below cannot overflow.
  constexpr double kLimit = 1 << 24;
  if (x_min < -kLimit || y_min < -kLimit || x_max > kLimit || y_max > kLimit) return false;
  *left = std::floor(x_min) + 2;
  *top = std::floor(y_min) + 2;
  *right = std::ceil(x_max) - 2;
  *bottom = std::ceil(y_max) - 2;
  return true;
}

}  // namespace

bool CoveredPixels(const GfxPath* path, const SplashCoord* m, bool even_odd, SplashClip* clip,
                   int* left, int* top, int* right, int* bottom) {
  double l, t, r, b;
  if (!RectangleInterior(path, m, &l, &t, &r, &b) &&
      !ShapeInterior(path, m, even_odd, &l, &t, &r, &b)) {
    return false;
  }
  // Within the clip, whose rows run from yMinI to yMaxI and whose
  // samples from floor(4 xMin) to floor(4 xMax), and the bitmap it starts as.
  l = std::max(l, std::ceil(clip->getXMin()));
  t = std::max(t, std::ceil(clip->getYMin()));
  r = std::min(r, std::floor(clip->getXMax()));
  b = std::min(b, std::floor(clip->getYMax()));
  l = std::max(l, 0.0);
  t = std::max(t, 0.0);
  // Small rectangles (rules, table lines) are not worth four more fills.
  constexpr double kMinSide = 8;
  if (r - l < kMinSide || b - t < kMinSide) return false;
  *left = static_cast<int>(l);
  *top = static_cast<int>(t);
  *right = static_cast<int>(r);
  *bottom = static_cast<int>(b);
  return true;
}

void FillAround(SplashOutputDev* device, GfxState* state, bool even_odd, int left, int top,
                int right, int bottom) {
  Splash* splash = device->getSplash();
  auto strip = [&](double x0, double y0, double x1, double y1) {
    splash->saveState();
    splash->clipToRect(x0, y0, x1, y1);
    // The base device's own fill, not a shortcut's.
    if (even_odd) {
      device->SplashOutputDev::eoFill(state);
    } else {
      device->SplashOutputDev::fill(state);
    }
    splash->restoreState();
  };
  // Beyond any page; a side left open keeps the clip as it was.
  constexpr double kFar = 1e9;
  // A right or lower bound at n - 1/8 keeps pixel n's samples out: the
  // clip zeroes those above floor(4 xMax) = 4n - 1 and draws up to
  // floor(xMax) = n - 1.
  constexpr double kBelow = 0.125;
  // A strip is skipped only where the clip already draws nothing of it.
  SplashClip* clip = splash->getClip();
  const bool rows_above = clip->getYMinI() < top;
  const bool rows_below = clip->getYMaxI() >= bottom;
  const bool columns_left = clip->getXMin() < left;
  const bool columns_right = clip->getXMax() >= right;
  if (rows_above) strip(-kFar, -kFar, kFar, top);
  if (rows_below) strip(-kFar, bottom, kFar, kFar);
  if (columns_left) strip(-kFar, top, left - kBelow, bottom);
  if (columns_right) strip(right, top, kFar, bottom);
}

bool FillSolidRectangle(SplashOutputDev* device, GfxState* state, bool even_odd, bool in_group) {
  if (state->getFillColorSpace()->isNonMarking() ||
      state->getFillColorSpace()->getMode() == csPattern || state->getTransfer()[0] != nullptr) {
    return false;
  }
  // The page's bitmap or a group's, with the Splash that paints on it.
  Splash* splash = device->getSplash();
  SplashBitmap* bitmap = splash != nullptr ? splash->getBitmap() : nullptr;
  if (bitmap == nullptr || bitmap != device->getBitmap() ||
      (bitmap->getMode() != splashModeRGB8 && bitmap->getMode() != splashModeMono8) ||
      bitmap->getAlphaPtr() == nullptr || !splash->getVectorAntialias() ||
      splash->getBlendFunc() != nullptr || splash->getThinLineMode() != splashThinLineDefault ||
      splash->getFillPattern() == nullptr || !splash->getFillPattern()->isStatic() ||
      splash->getClip()->getNumPaths() != 0) {
    return false;
  }
  // The pipe's source alpha, as fillWithPattern rounds it.
  const auto a_input = static_cast<unsigned char>(splashRound(splash->getFillAlpha() * 255));
  SplashBitmap* soft_mask = splash->getSoftMask();
  const bool opaque = a_input == 255 && soft_mask == nullptr;
  // In a non-isolated group anything but opaque depends on the backdrop's alpha.
  if (!opaque && splash->getInNonIsolatedGroup()) return false;

  int left, top, right, bottom;  // the wholly covered pixels, right and bottom excluded
  if (!CoveredPixels(state->getPath(), splash->getMatrix(), even_odd, splash->getClip(), &left,
                     &top, &right, &bottom)) {
    return false;
  }
  right = std::min(right, bitmap->getWidth());
  bottom = std::min(bottom, bitmap->getHeight());
  if (left >= right || top >= bottom) return false;
  SplashColor colour;
  splash->getFillPattern()->getColor(left, top, colour);
  if (opaque) {
    PaintOpaque(bitmap, left, top, right, bottom, colour);
  } else if (!PaintBlended(bitmap, soft_mask, a_input, left, top, right, bottom, colour)) {
    return false;
  }
  NoteDirectFill(in_group, !opaque);
  FillAround(device, state, even_odd, left, top, right, bottom);
  return true;
}
#endif
