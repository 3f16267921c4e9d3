// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/store/splash_identity.h"

#include <cstdio>

#include "gtest/gtest.h"
#include "tests/store/store_test_util.h"

namespace store_test {

std::vector<char> PdfFromObjects(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return std::vector<char>(pdf.begin(), pdf.end());
}

Rendered RenderWith(Renderer renderer, const std::vector<char>& pdf, uint32_t index, uint32_t budget) {
  Rendered r;
  std::string reason;
  r.raster = OpenPageRaster(renderer, pdf.data(), pdf.size(), reason);
  if (!r.raster) return r;
  r.page = r.raster->Render(index, budget, nullptr);
  if (r.page && !r.page->Pixels(&r.pixels)) r.page.reset();
  return r;
}

void ExpectSamePixels(const std::string& what, const PagePixels& ours, const PagePixels& splash) {
  ASSERT_EQ(ours.width, splash.width) << what;
  ASSERT_EQ(ours.height, splash.height) << what;
  for (uint32_t y = 0; y < ours.height; ++y) {
    for (uint32_t x = 0; x < ours.width; ++x) {
      const uint32_t a = RgbAt(ours, x, y), b = RgbAt(splash, x, y);
      if (a != b) {
        ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << std::hex << a << ", Splash gives " << b;
        return;
      }
    }
  }
}

}  // namespace store_test
