// SPDX-License-Identifier: GPL-2.0-or-later
// Which of the Splash device's own shortcuts this poppler admits.
//
// Each shortcut relies on code of poppler's core that carries no stability
// promise between releases; each was read in the releases named here, and
// another release is read again before it is admitted. Where a macro is not
// defined, that work is all Splash's. The reasons are given beside each
// shortcut's code (glyph_cache.h, composite_on_white.h, solid_fill.h).
#ifndef PDFFOLDER_STORE_SPLASH_RELEASES_H_
#define PDFFOLDER_STORE_SPLASH_RELEASES_H_

#include <cpp/poppler-version.h>
#include <poppler-config.h>

// PDFDoc's passwords became std::optional<GooString> in 22.03, the last
// change to the calls of splash_raster.cc; the package pins the exact library.
#if !defined(POPPLER_VERSION_MAJOR) || (POPPLER_VERSION_MAJOR * 100 + POPPLER_VERSION_MINOR) < 2203
#error "poppler 22.03 or later is needed for its core interface"
#endif

#if (POPPLER_VERSION_MAJOR == 22 && POPPLER_VERSION_MINOR == 12) || \
    (POPPLER_VERSION_MAJOR == 25 && POPPLER_VERSION_MINOR == 3)
// Larger glyph caches for every scaled font (glyph_cache.h).
#define PDFFOLDER_GLYPH_CACHE 1
// SplashOutputDev::endPage does nothing but composite the alpha plane onto
// the paper in 22.12 and 25.03, with the same Splash::compositeBackground
// (composite_on_white.h).
#define PDFFOLDER_COMPOSITE_ON_WHITE 1
// Solid rectangles painted directly (solid_fill.h).
#define PDFFOLDER_SOLID_FILLS 1
#endif

#endif  // PDFFOLDER_STORE_SPLASH_RELEASES_H_
