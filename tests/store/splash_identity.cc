// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/store/splash_identity.h"

#include <cstdio>

#include "gtest/gtest.h"
#include "tests/host/pdf_objects.h"
#include "tests/store/store_test_util.h"

namespace store_test {

// Builds PDFs in memory, renders a page of one through a chosen back end and compares two such
// renderings, and writes random numbers, rectangles and colours as content stream text. A test
// gives the same bytes to RenderWith once per back end, checks that both pages are there, then
// passes both sets of pixels to ExpectSamePixels.
std::vector<char> PdfFromObjects(const std::vector<std::string>& objects) {
  const std::string pdf = test_pdf::FromObjects(objects);
  return std::vector<char>(pdf.begin(), pdf.end());
}

Rendered RenderWith(Renderer renderer, const std::vector<char>& pdf, uint32_t index,
                    uint32_t budget) {
  Rendered r;
  std::string reason;
  r.raster = OpenPageRaster(renderer, pdf.data(), pdf.size(), reason);
  if (!r.raster) return r;
  r.page = r.raster->Render(index, budget, nullptr);
  // A page without readable pixels is dropped, so callers need test only page for either failure.
  if (r.page && !r.page->Pixels(&r.pixels)) r.page.reset();
  return r;
}

void ExpectSamePixels(const std::string& what, const PagePixels& ours, const PagePixels& splash) {
  // Unequal sizes end the comparison here, as the loops index both renderings by the size of ours.
  ASSERT_EQ(ours.width, splash.width) << what;
  ASSERT_EQ(ours.height, splash.height) << what;
  for (uint32_t y = 0; y < ours.height; ++y) {
    for (uint32_t x = 0; x < ours.width; ++x) {
      const uint32_t a = RgbAt(ours, x, y), b = RgbAt(splash, x, y);
      if (a != b) {
        ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << std::hex << a
                      << ", Splash gives " << b;
        // One failure per page is enough; a shifted edge would otherwise report thousands.
        return;
      }
    }
  }
}

std::string RandomContent::Num(double v) {
  char text[32];
  // Fixed notation, since PDF numbers have no exponent form.
  std::snprintf(text, sizeof text, "%.4f", v);
  return text;
}

std::string RandomContent::Rect(double x, double y, double w, double h) {
  return Num(x) + " " + Num(y) + " " + Num(w) + " " + Num(h) + " re";
}

std::string RandomContent::Colour() {
  switch (Pick(4)) {
    case 0:
      return Num(Uniform(0, 1)) + " g ";
    case 1:
      return Num(Uniform(0, 1)) + " " + Num(Uniform(0, 1)) + " " + Num(Uniform(0, 1)) + " " +
             Num(Uniform(0, 1)) + " k ";
    case 2:
      return "1 1 1 rg ";
    default:
      return Num(Uniform(0, 1)) + " " + Num(Uniform(0, 1)) + " " + Num(Uniform(0, 1)) + " rg ";
  }
}

}  // namespace store_test
