// SPDX-License-Identifier: GPL-2.0-or-later
// Larger glyph caches for the scaled fonts of a Splash device.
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
// that changes any of these must be read again before splash_releases.h
// admits it; until then the device leaves Splash's caches alone.
//
// Thread-safety: as the font's device, which renders one page at a time.
#ifndef PDFFOLDER_STORE_GLYPH_CACHE_H_
#define PDFFOLDER_STORE_GLYPH_CACHE_H_

#include "store/splash_releases.h"

#if defined(PDFFOLDER_GLYPH_CACHE)
class SplashFont;

constexpr int kFontGlyphCacheBytes = 1 << 19;  // 512 KiB

// Gives font a larger cache unless it has one already (or none at all); on
// exhausted memory leaves it as it was.
void EnlargeGlyphCache(SplashFont* font);
#endif

#endif  // PDFFOLDER_STORE_GLYPH_CACHE_H_
