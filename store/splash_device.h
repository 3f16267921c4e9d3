// SPDX-License-Identifier: GPL-2.0-or-later
// The Splash device of the Splash back end: poppler's SplashOutputDev in
// RGB8, with the bounds on one render and the device's own shortcuts.
//
// What it adds to SplashOutputDev, with the same bytes:
//   - whether the last page was started, so that a page poppler gave up on
//     before painting anything can never hand out the previous page's bitmap;
//   - a clock: a tiling pattern is given up cell by cell past the deadline
//     or with more cells than the page has pixels;
//   - larger glyph caches (glyph_cache.h), a quicker composite of the alpha
//     plane at the end of a page (composite_on_white.h) and solid rectangles
//     painted directly (solid_fill.h), each where splash_releases.h admits it.
//
// Thread-safety: a device renders one page at a time, under its document's
// render mutex; its bitmap is read afterwards without it.
#ifndef PDFFOLDER_STORE_SPLASH_DEVICE_H_
#define PDFFOLDER_STORE_SPLASH_DEVICE_H_

#include <chrono>
#include <cstdint>
#include <vector>

#include <SplashOutputDev.h>

#include "store/splash_releases.h"

// poppler asks the abort callback between the operators of a page's
// content; a page still rendering at its deadline stops there and does not
// count as rendered.
struct RenderClock {
  std::chrono::steady_clock::time_point deadline;
  bool expired = false;
  bool too_many_cells = false;  // given up for a tiling pattern, not for the time
};

// poppler's abort callback over a RenderClock: whether its deadline passed.
bool PastDeadline(void* clock);

class SplashDevice : public SplashOutputDev {
 public:
  // White paper (its 0xFFFFFFFF split into bytes), row padding 4, top row
  // first, as the wrapper's page renderer.
  explicit SplashDevice(SplashColorPtr paper);

  // The clock of the page being rendered, or null.
  void SetClock(RenderClock* clock) { clock_ = clock; }

  bool tilingPatternFill(GfxState* state, Gfx* gfx, Catalog* catalog, GfxTilingPattern* pattern,
                         const double* matrix, int x0, int y0, int x1, int y1, double x_step,
                         double y_step) override;
  void startPage(int page_number, GfxState* state, XRef* xref) override;
#if defined(PDFFOLDER_GLYPH_CACHE)
  void drawChar(GfxState* state, double x, double y, double dx, double dy, double origin_x,
                double origin_y, CharCode code, int bytes, const Unicode* u, int u_length) override;
#endif
#if defined(PDFFOLDER_COMPOSITE_ON_WHITE)
  void endPage() override;
#endif
#if defined(PDFFOLDER_SOLID_FILLS)
  void fill(GfxState* state) override;
  void eoFill(GfxState* state) override;
  // Groups are followed for their knockout flag: fills inside a knockout
  // group, or a group within one, are left to Splash.
  void beginTransparencyGroup(GfxState* state, const double* bbox, GfxColorSpace* blending_space,
                              bool isolated, bool knockout, bool for_soft_mask) override;
  void endTransparencyGroup(GfxState* state) override;
#endif

  void ForgetPage() { started_ = false; }
  bool Started() const { return started_; }
  // See PagePixels::white_blocks; null when the page was not composited here.
  const uint8_t* WhiteBlocks() const {
    return white_blocks_.empty() ? nullptr : white_blocks_.data();
  }

 private:
#if defined(PDFFOLDER_SOLID_FILLS)
  bool InKnockoutGroup() const;
#endif
  // Whether each open transparency group, innermost last, is a knockout one.
  std::vector<bool> knockout_groups_;
  bool started_ = false;
  RenderClock* clock_ = nullptr;
  std::vector<uint8_t> white_blocks_;
};

#endif  // PDFFOLDER_STORE_SPLASH_DEVICE_H_
