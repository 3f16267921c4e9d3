// SPDX-License-Identifier: GPL-2.0-or-later
// Our page pictures against an independent renderer: pdftoppm draws the same
// page at the same resolution R = 2560 / max(width, height) * 72 over the crop
// box; we decode our JPEG and compare the common area (pdftoppm may round the
// width or height one pixel differently) by PSNR.
//
// The threshold must separate a faithful picture (only JPEG quality 90 and
// rasteriser rounding differ) from a wrong one, so each page is also compared
// after the faults we want to catch are applied on purpose: the reference
// without antialiasing, drawn over the media box, or at a slightly different
// scale, and our picture flipped or with red and blue exchanged. Every such
// figure must stay below the threshold.
#include <stdio.h>
#include <unistd.h>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/location.h"
#include "tests/e2e/module_fixture.h"
#include "tests/e2e/picture_util.h"

namespace pdffolder {
namespace {

const std::string kData = PDFFOLDER_TESTDATA;
// dB over R, G and B. A faithful page measures 38 to 48 dB here (JPEG
// quality 90 on text is the low end); the faults below measure 37 dB at most
// (missing antialiasing on a page that is mostly a photo) and usually far less.
constexpr double kMinPsnr = 37.5;

const char* Basename(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

Picture Flipped(const Picture& p) {
  Picture flipped = p;
  const size_t row = static_cast<size_t>(p.width) * 3;
  for (int y = 0; y < p.height; ++y) {
    std::copy_n(p.rgb.data() + (p.height - 1 - y) * row, row, flipped.rgb.data() + y * row);
  }
  return flipped;
}

Picture RedBlueSwapped(const Picture& p) {
  Picture swapped = p;
  for (size_t i = 0; i + 2 < swapped.rgb.size(); i += 3)
    std::swap(swapped.rgb[i], swapped.rgb[i + 2]);
  return swapped;
}

class PictureTest : public LoadedModuleTest {
 protected:
  void SetUp() override {
    if (Shell("command -v pdftoppm >/dev/null && command -v pdfinfo >/dev/null && echo yes") !=
        "yes\n") {
      GTEST_SKIP() << "pdftoppm and pdfinfo (poppler-utils) are needed";
    }
    LoadedModuleTest::SetUp();
  }

  Picture Ours(const std::string& pdf, int page) {
    char name[16];
    std::snprintf(name, sizeof(name), "%04d.jpg", page);
    void* handle = vfs_->Open(host::MakeLocation(pdf, name));
    if (handle == nullptr) return Picture();
    std::vector<uint8_t> bytes(static_cast<size_t>(vfs_->GetLength(handle)));
    vfs_->Read(handle, bytes.data(), static_cast<int64_t>(bytes.size()));
    vfs_->Close(handle);
    return DecodeJpeg(bytes);
  }
};

struct PageCase {
  const char* file;  // in the fixtures, or an absolute path
  int page;
  bool colour;      // has colour, so that red/blue order shows
  bool offset_box;  // its crop box differs from the media box
};

TEST_F(PictureTest, MatchesPdftoppm) {
  const PageCase kCases[] = {
      {"sample.pdf", 1, false, false},
      {"sample.pdf", 2, true, false},
      {"sample.pdf", 3, true, false},
      {"sample.pdf", 4, true, false},
      {"sample.pdf", 5, false, false},
      {"letter.pdf", 1, false, false},
      {"a4-landscape.pdf", 1, false, false},
      {"square.pdf", 1, false, true},
      {"rotated.pdf", 1, false, false},
      // A real manual with embedded fonts, where gnuplot-doc is installed.
      {"/usr/share/doc/gnuplot/gnuplot.pdf", 1, false, false},
      {"/usr/share/doc/gnuplot/gnuplot.pdf", 60, false, false},
  };
  for (const PageCase& c : kCases) {
    const std::string pdf = c.file[0] == '/' ? c.file : kData + "/" + c.file;
    if (access(pdf.c_str(), R_OK) != 0 && c.file[0] == '/') continue;
    SCOPED_TRACE(testing::Message() << c.file << " page " << c.page);
    double width = 0, height = 0;
    ASSERT_TRUE(CropBox(pdf, c.page, &width, &height));
    const double resolution = 2560.0 / std::max(width, height) * 72.0;
    const Picture ours = Ours(pdf, c.page);
    ASSERT_FALSE(ours.rgb.empty());
    EXPECT_EQ(2560, std::max(ours.width, ours.height));
    const Picture reference = Pdftoppm(pdf, c.page, resolution, "-cropbox");
    ASSERT_FALSE(reference.rgb.empty());
    // pdftoppm may round a side one pixel differently, never more.
    EXPECT_LE(std::abs(ours.width - reference.width), 1);
    EXPECT_LE(std::abs(ours.height - reference.height), 1);
    const double psnr = Psnr(ours, reference);
    std::printf("%-17s page %-3d %4dx%-4d  R %7.3f  PSNR %5.1f dB", Basename(c.file), c.page,
                ours.width, ours.height, resolution, psnr);
    EXPECT_GE(psnr, kMinPsnr);

    // The faults the threshold must catch.
    const double flipped = Psnr(Flipped(ours), reference);
    const double no_aa =
        Psnr(ours, Pdftoppm(pdf, c.page, resolution, "-cropbox -aa no -aaVector no"));
    const double scaled = Psnr(ours, Pdftoppm(pdf, c.page, resolution * 0.99, "-cropbox"));
    std::printf("  | flipped %5.1f  no-aa %5.1f  99%% scale %5.1f", flipped, no_aa, scaled);
    EXPECT_LT(flipped, kMinPsnr);
    EXPECT_LT(no_aa, kMinPsnr);
    EXPECT_LT(scaled, kMinPsnr);
    if (c.colour) {
      const double swapped = Psnr(RedBlueSwapped(ours), reference);
      std::printf("  bgr %5.1f", swapped);
      EXPECT_LT(swapped, kMinPsnr);
    }
    if (c.offset_box) {
      const double media = Psnr(ours, Pdftoppm(pdf, c.page, resolution, ""));
      std::printf("  media box %5.1f", media);
      EXPECT_LT(media, kMinPsnr);
    }
    std::printf("\n");
  }
}

}  // namespace
}  // namespace pdffolder
