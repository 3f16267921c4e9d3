// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/splash_device.h"

#include <algorithm>

#include <splash/SplashBitmap.h>

#include "store/composite_on_white.h"
#include "store/glyph_cache.h"
#include "store/solid_fill.h"

namespace {

// Extends poppler's Splash output device with a limit on one page's render and quicker routes for
// some painting. Starting a page resets the per-page state, fills consult the stack of open
// transparency groups before trying a direct rectangle, and ending a page composites the bitmap on
// white. Where a shortcut does not apply, the base class does the work.
constexpr int kRowPadding = 4;

}  // namespace

bool PastDeadline(void* data) {
  auto* clock = static_cast<RenderClock*>(data);
  // Expiry latches: once set, the clock is not read again, so a page given up early for its cell
  // count also counts as past its deadline.
  if (!clock->expired && std::chrono::steady_clock::now() >= clock->deadline) clock->expired = true;
  return clock->expired;
}

SplashDevice::SplashDevice(SplashColorPtr paper)
    : SplashOutputDev(splashModeRGB8, kRowPadding, false, paper, true) {}

// A tiling pattern that Splash does not paint as one image is painted by
// poppler cell by cell, each cell a form, asking for the deadline only
// within a cell: past the deadline, or with more cells than the page has
// pixels (a step far below a pixel), the page is given up instead.
bool SplashDevice::tilingPatternFill(GfxState* state, Gfx* gfx, Catalog* catalog,
                                     GfxTilingPattern* pattern, const double* matrix, int x0,
                                     int y0, int x1, int y1, double x_step, double y_step) {
  // Returning true tells poppler the pattern is dealt with, which keeps it from going on to the
  // cells.
  if (clock_ != nullptr && PastDeadline(clock_)) return true;
  if (SplashOutputDev::tilingPatternFill(state, gfx, catalog, pattern, matrix, x0, y0, x1, y1,
                                         x_step, y_step)) {
    return true;
  }
  const SplashBitmap* page = getBitmap();
  // Multiplied as doubles, since the product could overflow int. 3000 x 3000 cells make 9,000,000,
  // too many for a page of 1000 x 1400 = 1,400,000 pixels.
  const double cells = (static_cast<double>(x1) - x0) * (static_cast<double>(y1) - y0);
  if (clock_ != nullptr && page != nullptr &&
      cells > static_cast<double>(page->getWidth()) * static_cast<double>(page->getHeight())) {
    clock_->expired = true;
    clock_->too_many_cells = true;
    return true;
  }
  return false;
}

void SplashDevice::startPage(int page_number, GfxState* state, XRef* xref) {
  started_ = true;
  white_blocks_.clear();
  // A page abandoned inside a group leaves its entries behind; a stale true would turn off direct
  // fills on the next page.
  knockout_groups_.clear();
  SplashOutputDev::startPage(page_number, state, xref);
}

#if defined(PDFFOLDER_GLYPH_CACHE)
void SplashDevice::drawChar(GfxState* state, double x, double y, double dx, double dy,
                            double origin_x, double origin_y, CharCode code, int bytes,
                            const Unicode* u, int u_length) {
  SplashOutputDev::drawChar(state, x, y, dx, dy, origin_x, origin_y, code, bytes, u, u_length);
  // Read after the base call, which may change the current font.
  if (SplashFont* font = getCurrentFont()) EnlargeGlyphCache(font);
}
#endif

#if defined(PDFFOLDER_COMPOSITE_ON_WHITE)
void SplashDevice::endPage() {
  SplashBitmap* bitmap = getBitmap();
  if (bitmap->getMode() != splashModeRGB8 || bitmap->getAlphaPtr() == nullptr) {
    SplashOutputDev::endPage();
    return;
  }
  CompositeOnWhite(bitmap, &white_blocks_);
}
#endif

#if defined(PDFFOLDER_SOLID_FILLS)
bool SplashDevice::InKnockoutGroup() const {
  // Searches the whole stack, not just its top: {true, false} still counts as inside a knockout
  // group.
  return std::find(knockout_groups_.begin(), knockout_groups_.end(), true) !=
         knockout_groups_.end();
}

void SplashDevice::fill(GfxState* state) {
  // A false result means nothing was painted, so the base fill never paints over a partial one.
  if (InKnockoutGroup() || !FillSolidRectangle(this, state, false, !knockout_groups_.empty()))
    SplashOutputDev::fill(state);
}

void SplashDevice::eoFill(GfxState* state) {
  if (InKnockoutGroup() || !FillSolidRectangle(this, state, true, !knockout_groups_.empty()))
    SplashOutputDev::eoFill(state);
}

void SplashDevice::beginTransparencyGroup(GfxState* state, const double* bbox,
                                          GfxColorSpace* blending_space, bool isolated,
                                          bool knockout, bool for_soft_mask) {
  knockout_groups_.push_back(knockout);
  SplashOutputDev::beginTransparencyGroup(state, bbox, blending_space, isolated, knockout,
                                          for_soft_mask);
}

void SplashDevice::endTransparencyGroup(GfxState* state) {
  SplashOutputDev::endTransparencyGroup(state);
  // pop_back on an empty vector is undefined, hence the check.
  if (!knockout_groups_.empty()) knockout_groups_.pop_back();
}
#endif
