// SPDX-License-Identifier: GPL-2.0-or-later
// The Splash back end: poppler's core interface, one device per document
// whose bitmap is reused from page to page.
//
// Every call into poppler's core interface lives in this file. That interface
// carries no stability promise between releases; the version checks below
// name the releases it was written against, and the package depends on the
// exact poppler library it was built with.
//
// What it reproduces of poppler's C++ wrapper, so that both give the same
// bytes (tests/store check it on every fixture):
//   - opening: a PDFDoc over a MemStream on the caller's bytes with empty
//     owner and user passwords; fewer than 10 bytes, or a document that is
//     neither OK nor merely encrypted, is unreadable; an encrypted one is
//     locked.
//   - rendering: SplashOutputDev with row padding 4, white paper, vector and
//     font antialiasing, no hinting; displayPageSlice of the whole page
//     with the crop box, no added rotation, not printing.
// The wrapper renders in XBGR8, four bytes a pixel, for its ARGB32 images;
// here the device renders in RGB8, the three bytes the JPEG file is made
// from, as pdftoppm does: Splash computes the same colours either way, and
// the bitmap (15 MB of the 20 for US Letter at 2560) and the work of
// clearing and compositing it per page shrink by a quarter.
// What it does not reproduce: the wrapper's copied XRef for every page (the
// document's own objects are parsed once), its new device, font engine and
// bitmap for every page, and the copy of that bitmap into its image.
// What it does beyond Splash, with the same bytes: larger glyph caches and a
// quicker composite of the alpha plane at the end of a page (the device
// section below, behind its own version check).
//
// Global parameters and poppler's message sink are not set up here. A small
// document of the C++ wrapper is kept open beside every document, so the
// wrapper's reference-counted set-up of globalParams is shared with any other
// poppler user in the process exactly as before, and poppler's messages keep
// going through the wrapper's own sink: the lines on standard error, or a
// host's poppler::set_debug_error_function, are the same as on the wrapper's
// path.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <poppler-config.h>
#include <cpp/poppler-version.h>

#include <ErrorCodes.h>
#include <GfxState.h>
#include <GlobalParams.h>
#include <goo/GooString.h>
#include <Object.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <XRef.h>
#include <goo/gmem.h>
#include <splash/Splash.h>
#include <splash/SplashBitmap.h>
#include <splash/SplashClip.h>
#include <splash/SplashMath.h>
#include <splash/SplashPattern.h>
#include <splash/SplashFont.h>
#include <splash/SplashTypes.h>
#include <poppler-document.h>

#include "store/page_image_check.h"
#include "store/page_raster.h"

// PDFDoc's passwords became std::optional<GooString> in 22.03, the last
// change to the calls below; the package pins the exact library.
#if !defined(POPPLER_VERSION_MAJOR) || (POPPLER_VERSION_MAJOR * 100 + POPPLER_VERSION_MINOR) < 2203
#error "poppler 22.03 or later is needed for its core interface"
#endif

std::unique_ptr<PageRaster> OpenSplashRaster(const char* data, size_t size, std::string& reason);

namespace {

std::atomic<uint64_t> direct_fills{0};

// As the wrapper's page renderer: white paper (its 0xFFFFFFFF split into
// bytes), row padding 4, top row first.
constexpr int kRowPadding = 4;

// ---- The device: glyph cache and page end ---------------------------------
//
// Splash sizes each scaled font's glyph cache from the font's bounding box:
// at 2560 pixels a text font's box exceeds 1024 bytes, and Splash then keeps
// 8 glyphs per font (one set of 8 ways), keyed by glyph code and sub-pixel
// position, so nearly every glyph drawn is rasterised by FreeType again.
// The device gives each scaled font a larger cache of the same kind instead:
// SplashFont::getGlyph still looks glyphs up, rasterises misses and fills
// slots itself, so every bitmap drawn is one Splash made for that font, code
// and position, exactly as with its own cache. Only the geometry differs.
//
// The hook: a scaled font comes only from SplashOutputDev::doUpdateFont,
// which only drawChar calls, so after each drawChar getCurrentFont() is the
// font that drew it; a font still carrying Splash's own geometry (8 ways) is
// given the larger arrays there, once. The font frees them with its own when
// the font engine drops it (gfree on both, as for Splash's own arrays), so no
// pointer to a font or its cache is kept here.
//
// Bound: at most kFontGlyphCacheBytes a scaled font (slots and tags), and
// Splash's font engine keeps at most 16 scaled fonts a device, so a device's
// glyph caches hold at most 16 x kFontGlyphCacheBytes = 8 MiB, allocated as
// used fonts appear and touched only as slots are filled. Eviction: within a
// set, the least recently used glyph goes (Splash's own order); whole fonts
// go with the font engine's least recently used one.
//
// What this relies on, read in poppler 22.12's and 25.03's SplashFont.cc,
// SplashFTFont.cc, SplashFontEngine.cc and SplashOutputDev.cc (25.03 changed
// none of it: SplashFont.cc is the same file, its header only gained the
// export attribute): SplashFont's protected cache
// members (cache, cacheTags, glyphW/H, glyphSize, cacheSets, cacheAssoc) and
// the layout of SplashFontCacheTag, which is private to SplashFont.cc;
// getGlyph working with any power-of-two set count and any associativity;
// the destructor freeing both arrays with gfree; initCache choosing 8 ways;
// the current font set nowhere but in doUpdateFont under drawChar. A release
// that changes any of these must be read again before the version check below
// admits it; until then the device leaves Splash's caches alone.
#if (POPPLER_VERSION_MAJOR == 22 && POPPLER_VERSION_MINOR == 12) || \
    (POPPLER_VERSION_MAJOR == 25 && POPPLER_VERSION_MINOR == 3)
#define PDFFOLDER_GLYPH_CACHE 1
// SplashOutputDev::endPage does nothing but composite the alpha plane onto
// the paper in 22.12 and 25.03, with the same Splash::compositeBackground.
#define PDFFOLDER_COMPOSITE_ON_WHITE 1
#endif

// Solid rectangles painted directly (the device's fill below): read in
// poppler 22.12's and 25.03's Splash.cc (fillWithPattern, pipeInit,
// pipeRunAARGB8, drawAALine, drawSpan), SplashClip.cc (clipToRect,
// clipAALine), SplashXPath.cc (the stroke adjustment of rectangles) and
// SplashOutputDev.cc (fill, convertPath, getColor, updateTransfer, the
// transparency groups), with Debian's patches applied. 25.03 changed none
// of them: SplashClip.cc, SplashPath.cc and SplashMath.h are the same
// files; the scanner's intersections are sorted with std::ranges::sort
// instead of std::sort, which reorders only intersections of one x on a
// row, that is the edges Splash still paints itself; setOverprintMask's new
// case is for DeviceN, whose mask an RGB8 pipe never reads. Another release
// is read again before it is admitted here; until then its fills are all
// Splash's.
#if (POPPLER_VERSION_MAJOR == 22 && POPPLER_VERSION_MINOR == 12) || \
    (POPPLER_VERSION_MAJOR == 25 && POPPLER_VERSION_MINOR == 3)
#define PDFFOLDER_SOLID_FILLS 1
#endif

#if defined(PDFFOLDER_GLYPH_CACHE)
constexpr int kFontGlyphCacheBytes = 1 << 19;  // 512 KiB

// SplashFont.cc's cache tag, which its header only declares.
struct GlyphTag {
  int c;
  short x_frac, y_frac;
  int mru;  // valid bit (0x80000000) and rank in its set
  int x, y, w, h;
};
static_assert(sizeof(GlyphTag) == 28, "SplashFontCacheTag of 22.12 and 25.03 is 28 bytes");

// Reaches SplashFont's protected cache members through pointers to members
// formed in a derived class, the one access the language gives to them.
class FontCache : public SplashFont {
 public:
  // Gives font a larger cache unless it has one already (or none at all).
  static void Enlarge(SplashFont* font) {
    int& assoc = font->*(&FontCache::cacheAssoc);
    if (assoc != kSplashAssoc) return;
    const int glyph_size = font->*(&FontCache::glyphSize);
    if (glyph_size <= 0) return;
    const long slot_bytes = static_cast<long>(glyph_size) + static_cast<long>(sizeof(GlyphTag));
    const long slots = kFontGlyphCacheBytes / slot_bytes;
    int ways = kSplashAssoc;
    while (ways < kMaxAssoc && ways * 2 <= slots) ways *= 2;
    int sets = 1;
    while (sets < kMaxSets && static_cast<long>(sets) * 2 * ways <= slots) sets *= 2;
    if (sets * ways <= kSplashAssoc * (font->*(&FontCache::cacheSets))) return;

    auto* cache = static_cast<unsigned char*>(gmallocn_checkoverflow(sets * ways, glyph_size));
    auto* tags = static_cast<GlyphTag*>(gmallocn_checkoverflow(sets * ways, sizeof(GlyphTag)));
    if (cache == nullptr || tags == nullptr) {
      gfree(cache);
      gfree(tags);
      return;
    }
    for (int i = 0; i < sets * ways; ++i) tags[i] = GlyphTag{0, 0, 0, i % ways, 0, 0, 0, 0};
    unsigned char*& old_cache = font->*(&FontCache::cache);
    SplashFontCacheTag*& old_tags = font->*(&FontCache::cacheTags);
    gfree(old_cache);
    gfree(old_tags);
    old_cache = cache;
    old_tags = reinterpret_cast<SplashFontCacheTag*>(tags);
    font->*(&FontCache::cacheSets) = sets;
    assoc = ways;
  }

 private:
  static constexpr int kSplashAssoc = 8;  // initCache's choice for every font
  // A set holds every sub-pixel position of a code (4 x 4) and more; sets
  // beyond 256 would only spread the codes of one-byte fonts thinner.
  static constexpr int kMaxAssoc = 32;
  static constexpr int kMaxSets = 256;
};
#endif  // PDFFOLDER_GLYPH_CACHE

// ---- Bounds on one render ------------------------------------------------
// poppler asks the abort callback between the operators of a page's
// content; a page still rendering at its deadline stops there and does not
// count as rendered.
struct RenderClock {
  std::chrono::steady_clock::time_point deadline;
  bool expired = false;
  bool too_many_cells = false;  // given up for a tiling pattern, not for the time
};

bool PastDeadline(void* data) {
  auto* clock = static_cast<RenderClock*>(data);
  if (!clock->expired && std::chrono::steady_clock::now() >= clock->deadline) clock->expired = true;
  return clock->expired;
}

// The refusal of a page for an oversized image.
std::string OversizedImage(const ImageSize& size) {
  char text[128];
  std::snprintf(text, sizeof text, "an image of %llu x %llu pixels, more than %llu",
                static_cast<unsigned long long>(size.width), static_cast<unsigned long long>(size.height),
                static_cast<unsigned long long>(kMaxImagePixels));
  return text;
}

constexpr char kTooManyCells[] = "a tiling pattern of more cells than the page has pixels";
// ---------------------------------------------------------------------------

// A Splash device that records whether the last page was started, so that a
// page poppler gave up on before painting anything can never hand out the
// previous page's bitmap; with the glyph cache above.
class Device : public SplashOutputDev {
 public:
  explicit Device(SplashColorPtr paper) : SplashOutputDev(splashModeRGB8, kRowPadding, false, paper, true) {}

  // The clock of the page being rendered, or null.
  void SetClock(RenderClock* clock) { clock_ = clock; }

  // A tiling pattern that Splash does not paint as one image is painted by
  // poppler cell by cell, each cell a form, asking for the deadline only
  // within a cell: past the deadline, or with more cells than the page has
  // pixels (a step far below a pixel), the page is given up instead.
  bool tilingPatternFill(GfxState* state, Gfx* gfx, Catalog* catalog, GfxTilingPattern* pattern,
                         const double* matrix, int x0, int y0, int x1, int y1, double x_step,
                         double y_step) override {
    if (clock_ != nullptr && PastDeadline(clock_)) return true;
    if (SplashOutputDev::tilingPatternFill(state, gfx, catalog, pattern, matrix, x0, y0, x1, y1, x_step, y_step)) {
      return true;
    }
    const SplashBitmap* page = getBitmap();
    const double cells = (static_cast<double>(x1) - x0) * (static_cast<double>(y1) - y0);
    if (clock_ != nullptr && page != nullptr &&
        cells > static_cast<double>(page->getWidth()) * static_cast<double>(page->getHeight())) {
      clock_->expired = true;
      clock_->too_many_cells = true;
      return true;
    }
    return false;
  }

  void startPage(int page_number, GfxState* state, XRef* xref) override {
    started_ = true;
    white_blocks_.clear();
    groups_ = 0;
    SplashOutputDev::startPage(page_number, state, xref);
  }

#if defined(PDFFOLDER_GLYPH_CACHE)
  void drawChar(GfxState* state, double x, double y, double dx, double dy, double origin_x, double origin_y,
                CharCode code, int bytes, const Unicode* u, int u_length) override {
    SplashOutputDev::drawChar(state, x, y, dx, dy, origin_x, origin_y, code, bytes, u, u_length);
    if (SplashFont* font = getCurrentFont()) FontCache::Enlarge(font);
  }
#endif

#if defined(PDFFOLDER_COMPOSITE_ON_WHITE)
  // Splash's compositeBackground with this device's white paper: the same
  // arithmetic per pixel, but eight pixels that are all transparent (most
  // of a text page) or all opaque are settled at once.
  void endPage() override {
    SplashBitmap* bitmap = getBitmap();
    if (bitmap->getMode() != splashModeRGB8 || bitmap->getAlphaPtr() == nullptr) {
      SplashOutputDev::endPage();
      return;
    }
    CompositeOnWhite(bitmap);
  }
#endif

#if defined(PDFFOLDER_SOLID_FILLS)
  void fill(GfxState* state) override {
    if (!FillRectangle(state, false)) SplashOutputDev::fill(state);
  }
  void eoFill(GfxState* state) override {
    if (!FillRectangle(state, true)) SplashOutputDev::eoFill(state);
  }
  // Inside a group Splash paints onto the group's own bitmap with the
  // group's arithmetic; rectangles there are left to it.
  void beginTransparencyGroup(GfxState* state, const double* bbox, GfxColorSpace* blending_space, bool isolated,
                              bool knockout, bool for_soft_mask) override {
    ++groups_;
    SplashOutputDev::beginTransparencyGroup(state, bbox, blending_space, isolated, knockout, for_soft_mask);
  }
  void endTransparencyGroup(GfxState* state) override {
    SplashOutputDev::endTransparencyGroup(state);
    --groups_;
  }
#endif

  void ForgetPage() { started_ = false; }
  bool Started() const { return started_; }
  // See PagePixels::white_blocks; null when the page was not composited here.
  const uint8_t* WhiteBlocks() const { return white_blocks_.empty() ? nullptr : white_blocks_.data(); }

 private:
#if defined(PDFFOLDER_COMPOSITE_ON_WHITE)
  static constexpr unsigned char Div255(int x) { return static_cast<unsigned char>((x + (x >> 8) + 0x80) >> 8); }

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
  static const unsigned char* OverWhite() {
    static constexpr OverWhiteTable kTable;
    return kTable.of;
  }

  // Eight pixels, their alphas read as one word as well: all transparent
  // (most of a page) become paper at once, all opaque stay as they are.
  static void CompositeEight(unsigned char* p, const unsigned char* q, uint64_t alphas,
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

  // The table's row 0 is all white and its row 255 leaves the colour as it
  // is, as the arithmetic does; testing for them spares the lookups.
  static void CompositePixel(unsigned char* p, unsigned char alpha, const unsigned char* over_white) {
    if (alpha == 0) {
      p[0] = p[1] = p[2] = 0xFF;
    } else if (alpha != 255) {
      const unsigned char* row = over_white + alpha * 256;
      p[0] = row[p[0]];
      p[1] = row[p[1]];
      p[2] = row[p[2]];
    }
  }

  // Sixteen alphas, or sixteen pixels' colour bytes in three, as one value:
  // loads, ORs, ANDs and stores of 16 bytes (SSE2 on x86-64, NEON on arm64).
  typedef unsigned char Bytes16 __attribute__((vector_size(16)));

  static Bytes16 Load16(const unsigned char* p) {
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static bool AllZero(Bytes16 v) {
    uint64_t half[2];
    std::memcpy(half, &v, sizeof half);
    return (half[0] | half[1]) == 0;
  }
  static bool AllOnes(Bytes16 v) {
    uint64_t half[2];
    std::memcpy(half, &v, sizeof half);
    return (half[0] & half[1]) == ~uint64_t{0};
  }

  // Also notes the 16x16 blocks left wholly transparent, so wholly white,
  // for the encoder.
  //
  // A page is mostly blocks that are paper or wholly opaque (a slide's
  // background), and each 16x16 block is looked at as a whole first, its
  // alphas ORed and ANDed a row of it at a time: a wholly opaque block is
  // left as it stands, a wholly transparent one is written white (Splash
  // leaves black where it painted at alpha 0, and paper where it did not
  // paint: both must become paper) without reading its colours, and only
  // the others go pixel by pixel. The columns right of the last whole block
  // and the rows below the last whole band are done as before, by rows.
  void CompositeOnWhite(SplashBitmap* bitmap) {
    const int width = bitmap->getWidth();
    const int height = bitmap->getHeight();
    const int stride = bitmap->getRowSize();
    const unsigned char* over_white = OverWhite();
    unsigned char* data = bitmap->getDataPtr();
    const unsigned char* alpha = bitmap->getAlphaPtr();
    const size_t columns = (static_cast<size_t>(width) + 15) / 16;
    const int whole_columns = width / 16;
    white_blocks_.assign(columns * static_cast<size_t>(height / 16), 0);
    band_any_.resize(columns);
    band_all_.resize(columns);
    band_kind_.resize(columns);
    Bytes16 white;
    std::memset(&white, 0xFF, sizeof white);
    int y0 = 0;
    for (; y0 + 16 <= height; y0 += 16) {
      uint8_t* blocks = white_blocks_.data() + static_cast<size_t>(y0 / 16) * columns;
      // The band's alphas are read in the order they lie in memory, a row
      // at a time, so that the hardware's prefetch keeps ahead of the reads.
      // Read a block at a time instead, sixteen rows apart, a page-sized
      // plane that has left the cache stalls at nearly every row: a page of
      // text then took 7% longer than with a plain pass by rows.
      const unsigned char* band = alpha + static_cast<ptrdiff_t>(y0) * width;
      for (int c = 0; c < whole_columns; ++c) band_any_[c] = band_all_[c] = Load16(band + 16 * c);
      for (int y = 1; y < 16; ++y) {
        const unsigned char* row = band + static_cast<ptrdiff_t>(y) * width;
        for (int c = 0; c < whole_columns; ++c) {
          const Bytes16 v = Load16(row + 16 * c);
          band_any_[c] |= v;
          band_all_[c] &= v;
        }
      }
      // Then the band's colours, also a row at a time: a block's rows lie a
      // stride apart, and writing a block at a time costs a miss at each.
      for (int c = 0; c < whole_columns; ++c) {
        const bool opaque = AllOnes(band_all_[c]), clear = AllZero(band_any_[c]);
        blocks[c] = clear;
        band_kind_[c] = opaque ? kOpaque : clear ? kPaper : kMixed;
      }
      for (int y = 0; y < 16; ++y) {
        unsigned char* p = data + static_cast<ptrdiff_t>(y0 + y) * stride;
        const unsigned char* q = band + static_cast<ptrdiff_t>(y) * width;
        for (int c = 0; c < whole_columns; ++c, p += 48, q += 16) {
          if (band_kind_[c] == kOpaque) continue;
          if (band_kind_[c] == kPaper) {
            std::memcpy(p, &white, 16);
            std::memcpy(p + 16, &white, 16);
            std::memcpy(p + 32, &white, 16);
            continue;
          }
          uint64_t left, right;
          std::memcpy(&left, q, sizeof(left));
          std::memcpy(&right, q + 8, sizeof(right));
          CompositeEight(p, q, left, over_white);
          CompositeEight(p + 24, q + 8, right, over_white);
        }
      }
      if (whole_columns == static_cast<int>(columns)) continue;
      // The last, narrower column of blocks.
      unsigned char ink = 0;
      for (int y = y0; y < y0 + 16; ++y) {
        unsigned char* p = data + static_cast<ptrdiff_t>(y) * stride;
        const unsigned char* q = alpha + static_cast<ptrdiff_t>(y) * width;
        for (int x = 16 * whole_columns; x < width; ++x) {
          ink |= q[x];
          CompositePixel(p + 3 * x, q[x], over_white);
        }
      }
      blocks[columns - 1] = ink == 0;
    }
    for (int y = y0; y < height; ++y) {
      unsigned char* p = data + static_cast<ptrdiff_t>(y) * stride;
      const unsigned char* q = alpha + static_cast<ptrdiff_t>(y) * width;
      int x = 0;
      for (; x + 8 <= width; x += 8) {
        uint64_t alphas;
        std::memcpy(&alphas, q + x, sizeof(alphas));
        CompositeEight(p + 3 * x, q + x, alphas, over_white);
      }
      for (; x < width; ++x) CompositePixel(p + 3 * x, q[x], over_white);
    }
  }
#endif

#if defined(PDFFOLDER_SOLID_FILLS)
  // A page-sized background or a slide's sidebar costs Splash a trip
  // through its antialiasing buffer and its pipe for every pixel. An
  // axis-aligned rectangle painted opaque, with the normal blend mode, no
  // soft mask, no transfer function and clipped by rectangles only, gives
  // every pixel it wholly covers exactly its colour at alpha 255
  // (pipeRunAARGB8 at full coverage: aSrc 255 takes the source through the
  // transfer, here the identity). Those pixels are set here; every other
  // pixel the rectangle touches is painted by Splash itself, as four strips
  // around them: the same fill clipped to each strip. The strips' edges lie
  // on pixel boundaries, where a clip rectangle changes none of the samples
  // of the pixels on its inner side (SplashClip::clipAALine zeroes samples
  // below floor(4 xMin) and above floor(4 xMax), whole rows by yMinI and
  // yMaxI). Returns false, having painted nothing, for any other fill.
  bool FillRectangle(GfxState* state, bool even_odd) {
    if (groups_ != 0 || state->getFillColorSpace()->isNonMarking() ||
        state->getFillColorSpace()->getMode() == csPattern || state->getTransfer()[0] != nullptr) {
      return false;
    }
    Splash* splash = getSplash();
    SplashBitmap* bitmap = splash != nullptr ? splash->getBitmap() : nullptr;
    if (bitmap == nullptr || bitmap != getBitmap() || bitmap->getMode() != splashModeRGB8 ||
        bitmap->getAlphaPtr() == nullptr || !splash->getVectorAntialias() || splash->getSoftMask() != nullptr ||
        splash->getBlendFunc() != nullptr || splash->getInNonIsolatedGroup() ||
        splash->getThinLineMode() != splashThinLineDefault || splash->getFillPattern() == nullptr ||
        !splash->getFillPattern()->isStatic() || splash->getClip()->getNumPaths() != 0) {
      return false;
    }
    // The pipe's source alpha, as fillWithPattern rounds it.
    if (static_cast<unsigned char>(splashRound(splash->getFillAlpha() * 255)) != 255) return false;

    int left, top, right, bottom;  // the wholly covered pixels, right and bottom excluded
    if (!CoveredPixels(state->getPath(), splash->getMatrix(), splash->getClip(), &left, &top, &right, &bottom)) {
      return false;
    }
    SplashColor colour;
    splash->getFillPattern()->getColor(left, top, colour);
    PaintOpaque(bitmap, left, top, right, bottom, colour);
    direct_fills.fetch_add(1, std::memory_order_relaxed);

    auto strip = [&](double x0, double y0, double x1, double y1) {
      splash->saveState();
      splash->clipToRect(x0, y0, x1, y1);
      if (even_odd) {
        SplashOutputDev::eoFill(state);
      } else {
        SplashOutputDev::fill(state);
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
    return true;
  }

  // The pixels that a one-subpath, straight-edged path with the corners of
  // an axis-aligned rectangle in device space covers at every sample, with
  // room for all that Splash does to its edges: stroke adjustment moves an
  // edge to a pixel boundary (by at most half a pixel and 0.01), and a
  // pixel one whole pixel inside the moved edge has all 16 samples inside
  // whichever way the scanner rounds. False when there are none worth it.
  static bool CoveredPixels(const GfxPath* path, const SplashCoord* m, SplashClip* clip, int* left, int* top,
                            int* right, int* bottom) {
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
    double l = std::floor(x_min) + 2, t = std::floor(y_min) + 2;
    double r = std::ceil(x_max) - 2, b = std::ceil(y_max) - 2;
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

  // The colour at alpha 255 over the pixels [left, right) x [top, bottom),
  // all inside the bitmap.
  static void PaintOpaque(SplashBitmap* bitmap, int left, int top, int right, int bottom, const SplashColor colour) {
    right = std::min(right, bitmap->getWidth());
    bottom = std::min(bottom, bitmap->getHeight());
    if (left >= right || top >= bottom) return;
    const size_t count = static_cast<size_t>(right - left);
    const bool grey = colour[0] == colour[1] && colour[1] == colour[2];
    // One row's colour bytes, copied to the others.
    unsigned char* first = bitmap->getDataPtr() + static_cast<ptrdiff_t>(top) * bitmap->getRowSize() + 3 * left;
    if (grey) {
      std::memset(first, colour[0], 3 * count);
    } else {
      for (size_t i = 0; i < count; ++i) {
        first[3 * i] = colour[0];
        first[3 * i + 1] = colour[1];
        first[3 * i + 2] = colour[2];
      }
    }
    for (int y = top; y < bottom; ++y) {
      unsigned char* row = bitmap->getDataPtr() + static_cast<ptrdiff_t>(y) * bitmap->getRowSize() + 3 * left;
      if (y != top) {
        if (grey) {
          std::memset(row, colour[0], 3 * count);
        } else {
          std::memcpy(row, first, 3 * count);
        }
      }
      std::memset(bitmap->getAlphaPtr() + static_cast<ptrdiff_t>(y) * bitmap->getWidth() + left, 0xFF, count);
    }
  }

  int groups_ = 0;
#endif

  bool started_ = false;
  RenderClock* clock_ = nullptr;
  std::vector<uint8_t> white_blocks_;
  // One block row's ORed and ANDed alphas per column of blocks.
  std::vector<Bytes16> band_any_, band_all_;
  enum BlockKind : uint8_t { kOpaque, kPaper, kMixed };
  std::vector<BlockKind> band_kind_;
};

// The devices of one document that are not rendering or being encoded.
//
// At most two are kept: one rendering page N+1 while page N's bitmap is read
// by the encoder is all a document's pipeline needs, since its renders are
// serialised. A third render at the same time gets a device of its own that
// is dropped afterwards, so rendering never waits for an encoding and no
// more than two bitmaps outlive their pages. When the last page in flight is
// done, only one is kept: an idle document holds one bitmap of its last page
// size (about 20 MB for US Letter at 2560 pixels: 3 bytes of colour and one
// of alpha a pixel) and its font engine: up to 16 scaled fonts with their
// glyph caches, 8 MiB at most (see the device above).
//
// Devices are taken under the render mutex and given back without it, so
// the slots are atomic. A device's destruction frees its bitmap and font
// engine and touches nothing of the document.
class DevicePool {
 public:
  DevicePool() = default;
  DevicePool(const DevicePool&) = delete;
  DevicePool& operator=(const DevicePool&) = delete;
  ~DevicePool() {
    for (std::atomic<Device*>& slot : idle_) delete slot.exchange(nullptr);
  }

  // Under the render mutex.
  Device* Take(PDFDoc* doc) {
    in_flight_.fetch_add(1);
    for (std::atomic<Device*>& slot : idle_) {
      if (Device* device = slot.exchange(nullptr)) return device;
    }
    SplashColor paper;
    paper[0] = paper[1] = paper[2] = 0xFF;
    paper[3] = 0;
    auto device = std::make_unique<Device>(paper);
    device->setFontAntialias(true);
    device->setFreeTypeHinting(false, false);
    device->setVectorAntialias(true);
    device->startDoc(doc);
    return device.release();
  }

  // From any thread; a device that failed half-way is never reused.
  void Give(Device* device, bool reusable) {
    std::unique_ptr<Device> owned(device);
    const bool last = in_flight_.fetch_sub(1) == 1;
    if (!reusable) return;
    for (std::atomic<Device*>& slot : idle_) {
      Device* empty = nullptr;
      if (last && slot.load() != nullptr) return;  // keep one while idle
      if (slot.compare_exchange_strong(empty, owned.get())) {
        owned.release();
        return;
      }
    }
  }

 private:
  std::atomic<Device*> idle_[2] = {};
  std::atomic<int> in_flight_{0};
};

class SplashRenderedPage : public RenderedPage {
 public:
  SplashRenderedPage(DevicePool* pool, Device* device) : pool_(pool), device_(device) {}
  ~SplashRenderedPage() override { pool_->Give(device_, reusable_); }
  SplashRenderedPage(const SplashRenderedPage&) = delete;
  SplashRenderedPage& operator=(const SplashRenderedPage&) = delete;

  void MarkReusable() { reusable_ = true; }

  bool Pixels(PagePixels* out) const override {
    if (!device_->Started()) return false;
    SplashBitmap* bitmap = device_->getBitmap();
    if (bitmap == nullptr || bitmap->getMode() != splashModeRGB8) return false;
    const int width = bitmap->getWidth();
    const int height = bitmap->getHeight();
    const int stride = bitmap->getRowSize();
    if (width <= 0 || height <= 0 || stride / 3 < width) return false;
    out->data = bitmap->getDataPtr();
    out->width = static_cast<uint32_t>(width);
    out->height = static_cast<uint32_t>(height);
    out->stride = static_cast<size_t>(stride);
    out->format = PixelFormat::kRgb24;
    out->white_blocks = device_->WhiteBlocks();
    return true;
  }

 private:
  DevicePool* pool_;
  Device* device_;
  bool reusable_ = false;
};

class SplashRaster : public PageRaster {
 public:
  SplashRaster(std::unique_ptr<poppler::document> params_anchor, std::unique_ptr<PDFDoc> doc)
      : params_anchor_(std::move(params_anchor)), doc_(std::move(doc)) {}

  int PageCount() const override { return doc_->getNumPages(); }

  bool HasPage(uint32_t page_index) override {
    return doc_->getCatalog()->getPage(static_cast<int>(page_index) + 1) != nullptr;
  }

  // Follows /Kids from the catalog's /Pages as poppler's own page tree walk
  // does (a kid that is a dictionary of /Type /Page or without /Kids is a
  // page), but takes each object once: a tree that names one node many
  // times holds only the pages of that node once. Pages only the walk could
  // reach are trimmed by the caller's own check with HasPage.
  uint32_t DistinctPages(uint32_t limit) override {
    XRef* xref = doc_->getXRef();
    const Object catalog = xref->fetch(xref->getRootNum(), xref->getRootGen());
    if (!catalog.isDict()) return kUnknownPages;
    const Object& root = catalog.dictLookupNF("Pages");
    if (!root.isRef()) return kUnknownPages;
    std::set<Ref> seen;
    std::vector<Ref> pending{root.getRef()};
    uint32_t pages = 0;
    while (!pending.empty() && pages < limit) {
      const Ref ref = pending.back();
      pending.pop_back();
      if (!seen.insert(ref).second) continue;
      const Object node = xref->fetch(ref);
      if (!node.isDict()) continue;
      const Object kids = node.dictLookup("Kids");
      if (node.isDict("Page") || !kids.isArray()) {
        ++pages;
        continue;
      }
      for (int i = kids.arrayGetLength() - 1; i >= 0; --i) {
        const Object& kid = kids.arrayGetNF(i);
        if (kid.isRef() && seen.count(kid.getRef()) == 0) pending.push_back(kid.getRef());
      }
    }
    return pages;
  }

  std::unique_ptr<RenderedPage> Render(uint32_t page_index, uint32_t pixel_budget, std::string* refusal) override {
    PrimeSharedRenderState();
    const int number = static_cast<int>(page_index) + 1;
    double width = 0;
    double height = 0;
    std::string refused;
    Page* page = Admit(page_index, &width, &height, &refused);
    if (page == nullptr) {
      if (refusal != nullptr && !refused.empty()) *refusal = std::move(refused);
      return nullptr;
    }
    const double resolution = ResolutionFor(width, height, pixel_budget);
    RenderClock clock{std::chrono::steady_clock::now() + RenderDeadline()};

    Device* device = devices_.Take(doc_.get());
    auto rendered = std::make_unique<SplashRenderedPage>(&devices_, device);
    device->ForgetPage();
    device->SetClock(&clock);
    doc_->displayPageSlice(device, number, resolution, resolution, 0, /*useMediaBox=*/false, /*crop=*/true,
                           /*printing=*/false, -1, -1, -1, -1, PastDeadline, &clock, nullptr, nullptr,
                           /*copyXRef=*/false);
    device->SetClock(nullptr);
    // A page given up half-way is no picture; its device goes, unreused.
    if (clock.expired) {
      if (refusal != nullptr) *refusal = clock.too_many_cells ? kTooManyCells : PastTimeLimit();
      return nullptr;
    }
    rendered->MarkReusable();
    return rendered;
  }

  std::string Refusal(uint32_t page_index) override {
    double width = 0;
    double height = 0;
    std::string refused;
    Admit(page_index, &width, &height, &refused);
    return refused;
  }

 private:
  // The page to render, with its crop box's size; null when it cannot be
  // had or is refused before drawing (refused then says why).
  Page* Admit(uint32_t page_index, double* width, double* height, std::string* refused) {
    // As the wrapper's create_page: the catalog's page, owned by the catalog.
    Page* page = doc_->getCatalog()->getPage(static_cast<int>(page_index) + 1);
    if (page == nullptr) return nullptr;
    const PDFRectangle* crop = page->getCropBox();
    *width = crop->x2 - crop->x1;
    *height = crop->y2 - crop->y1;
    if (!(*width > 0) || !(*height > 0)) {
      *refused = EmptyBox(*width, *height);
      return nullptr;
    }
    // poppler's image decoders do not ask for the deadline.
    const ImageSize oversized = FindOversizedImage(page, kMaxImagePixels);
    if (oversized.width != 0) {
      *refused = OversizedImage(oversized);
      return nullptr;
    }
    return page;
  }

  // Declared first, destroyed last: globalParams must outlive the document
  // and every device.
  std::unique_ptr<poppler::document> params_anchor_;
  std::unique_ptr<PDFDoc> doc_;  // owns the MemStream over the caller's bytes
  DevicePool devices_;           // destroyed first; no render is in flight then
};

}  // namespace

namespace {

// poppler stays loaded once a document was opened, even when the add-on is
// unloaded. poppler's first document makes fontconfig read the system's
// font configuration into memory that fontconfig's own globals point to; if
// poppler and fontconfig were unloaded with the add-on, that memory would be
// lost at each unload (some 170 KB), and a host that loads and unloads the
// add-on would lose it again each time. poppler 22.12's library has unique
// symbols, which already keep glibc from ever unloading it; 25.03's has
// none, so the add-on asks the loader to keep it, as the library that
// defines globalParams is already mapped (RTLD_NOLOAD: no file is opened).
// The add-on itself still unloads, and its caches go with it.
void KeepPopplerLoaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info info;
    if (::dladdr(static_cast<const void*>(&globalParams), &info) == 0 || info.dli_fname == nullptr) return;
    // The handle is dropped on purpose: with RTLD_NODELETE it pins the
    // library, which closing it again would not undo.
    ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  });
}

}  // namespace

uint64_t DirectFills() { return direct_fills.load(std::memory_order_relaxed); }

std::unique_ptr<PageRaster> OpenSplashRaster(const char* data, size_t size, std::string& reason) {
  // The wrapper's own threshold, before it builds anything.
  if (data == nullptr || size < 10) {
    reason = kNotReadable;
    return nullptr;
  }
  std::unique_ptr<poppler::document> params_anchor(
      poppler::document::load_from_raw_data(kTinyPdf, static_cast<int>(kTinyPdfSize)));
  if (!params_anchor) {
    reason = kNotReadable;
    return nullptr;
  }
  KeepPopplerLoaded();
  // The stream reads the bytes in place; the document owns and deletes it.
  auto* stream = new MemStream(data, 0, static_cast<Goffset>(size), Object(objNull));
  auto doc = std::make_unique<PDFDoc>(stream, GooString(""), GooString(""));
  const int error = doc->getErrorCode();
  if (!doc->isOk() && error != errEncrypted) {
    reason = kNotReadable;
    return nullptr;
  }
  if (error == errEncrypted) {
    reason = kPasswordProtected;
    return nullptr;
  }
  if (doc->getNumPages() <= 0) {
    reason = kNoPages;
    return nullptr;
  }
  return std::make_unique<SplashRaster>(std::move(params_anchor), std::move(doc));
}
