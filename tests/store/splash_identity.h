// SPDX-License-Identifier: GPL-2.0-or-later
// What the tests of the Splash back end's own shortcuts share: PDF files
// written from their objects, a page rendered by either back end, and the
// comparison of two renderings pixel by pixel.
#ifndef PDFFOLDER_TESTS_STORE_SPLASH_IDENTITY_H_
#define PDFFOLDER_TESTS_STORE_SPLASH_IDENTITY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/page_raster.h"

namespace store_test {

// A PDF file of objects 1, 2, ... (the texts between "obj" and "endobj"),
// object 1 its catalog.
std::vector<char> PdfFromObjects(const std::vector<std::string>& objects);

struct Rendered {
  std::unique_ptr<PageRaster> raster;
  std::unique_ptr<RenderedPage> page;  // null where the page could not be rendered
  PagePixels pixels;
};

Rendered RenderWith(Renderer renderer, const std::vector<char>& pdf, uint32_t index, uint32_t budget);

// Every pixel alike, or a failure naming the first that is not.
void ExpectSamePixels(const std::string& what, const PagePixels& ours, const PagePixels& splash);

}  // namespace store_test

#endif  // PDFFOLDER_TESTS_STORE_SPLASH_IDENTITY_H_
