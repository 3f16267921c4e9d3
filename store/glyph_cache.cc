// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/glyph_cache.h"

#if defined(PDFFOLDER_GLYPH_CACHE)
#include <goo/gmem.h>
#include <splash/SplashFont.h>

namespace {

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

}  // namespace

void EnlargeGlyphCache(SplashFont* font) { FontCache::Enlarge(font); }
#endif  // PDFFOLDER_GLYPH_CACHE
