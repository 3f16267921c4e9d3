// SPDX-License-Identifier: GPL-2.0-or-later
// What the tests of the Splash back end's own shortcuts share: PDF files
// written from their objects, random content, a page rendered by either
// back end, and the comparison of two renderings pixel by pixel.
#ifndef PDFFOLDER_TESTS_STORE_SPLASH_IDENTITY_H_
#define PDFFOLDER_TESTS_STORE_SPLASH_IDENTITY_H_

#include <cstdint>
#include <memory>
#include <random>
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

Rendered RenderWith(Renderer renderer, const std::vector<char>& pdf, uint32_t index,
                    uint32_t budget);

// Every pixel alike, or a failure naming the first that is not.
void ExpectSamePixels(const std::string& what, const PagePixels& ours, const PagePixels& splash);

// Random page content: numbers, rectangles and fill colours in every
// device space, for generated tables of cases on a page of width x height
// units, a pixel_ of which is a device pixel.
class RandomContent {
 public:
  RandomContent(uint32_t seed, double width, double height, double pixels_per_unit)
      : width_(width), height_(height), pixel_(1 / pixels_per_unit), random_(seed) {}

 protected:
  double Uniform(double a, double b) {
    return std::uniform_real_distribution<double>(a, b)(random_);
  }
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  static std::string Num(double v);
  static std::string Rect(double x, double y, double w, double h);
  // Gray, CMYK, white or RGB, with the operator and a space after it.
  std::string Colour();

  const double width_, height_, pixel_;

 private:
  std::mt19937 random_;
};

}  // namespace store_test

#endif  // PDFFOLDER_TESTS_STORE_SPLASH_IDENTITY_H_
