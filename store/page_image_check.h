// SPDX-License-Identifier: GPL-2.0-or-later
// The largest image a page declares, found before the page renders.
//
// poppler's image decoders do not stop for a render's deadline: a JBIG2
// image is decoded into one bitmap of its full declared size, a JPEG 2000
// image into four bytes a sample, before a single pixel is painted. A page
// whose image declares more than kMaxImagePixels is therefore refused
// before rendering starts.
//
// What is looked at: the image XObjects of the page's resources, and those
// of the form XObjects, tiling patterns and Type 3 fonts they name, and of
// the appearance streams of the page's annotations, to kMaxResourceDepth
// levels; each image's soft mask counts as an image of its own. Each object
// is looked at once. Inline images in content streams are not looked at:
// their data stands in the content stream itself, and the decoders that
// build whole pictures (JBIG2, JPEG 2000) do not occur inline.
//
// Uses poppler's core interface; built only where it is. Thread-safety: as
// any use of the page's document, under its render mutex.
#ifndef PDFFOLDER_STORE_PAGE_IMAGE_CHECK_H_
#define PDFFOLDER_STORE_PAGE_IMAGE_CHECK_H_

#include <cstdint>

class Page;

// Admits a 600 dpi scan of an A3 page (7016 x 9921, 70 megapixels) or of
// 11 x 17 inches (6600 x 10200), with room for a scanner's margins; keeps a
// bilevel (JBIG2) decode at 12.5 MB and a one-component JPEG 2000 decode
// at 400 MB.
constexpr uint64_t kMaxImagePixels = 100000000;
constexpr int kMaxResourceDepth = 8;

struct ImageSize {
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t Pixels() const { return width * height; }
};

// The first image of page that declares more than max_pixels, or a size of
// zero when there is none.
ImageSize FindOversizedImage(Page* page, uint64_t max_pixels);

#endif  // PDFFOLDER_STORE_PAGE_IMAGE_CHECK_H_
