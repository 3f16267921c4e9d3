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

#include "host/host.h"

namespace pdffolder {
namespace {

const std::string kData = PDFFOLDER_TESTDATA;
// dB over R, G and B. A faithful page measures 38 to 48 dB here (JPEG
// quality 90 on text is the low end); the faults below measure 37 dB at most
// (missing antialiasing on a page that is mostly a photo) and usually far less.
constexpr double kMinPsnr = 37.5;

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // rows of width * 3 bytes
};

Picture DecodeJpeg(const std::vector<uint8_t>& bytes) {
  Picture picture;
  jpeg_decompress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), bytes.size());
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return picture;
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  picture.width = static_cast<int>(info.output_width);
  picture.height = static_cast<int>(info.output_height);
  picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = picture.rgb.data() + static_cast<size_t>(info.output_scanline) * picture.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return picture;
}

// A binary PPM (P6, maxval 255) as pdftoppm writes it.
Picture ReadPpm(const std::string& path) {
  Picture picture;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> picture.width >> picture.height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255) return Picture();
  picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
  in.read(reinterpret_cast<char*>(picture.rgb.data()), picture.rgb.size());
  return in ? picture : Picture();
}

std::string Shell(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// Width and height of the crop box of page (1-based), in points, from pdfinfo.
bool CropBox(const std::string& pdf, int page, double* width, double* height) {
  std::istringstream lines(Shell("pdfinfo -box -f " + std::to_string(page) + " -l " +
                               std::to_string(page) + " '" + pdf + "'"));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find("CropBox:");
    if (at == std::string::npos) continue;
    double x1, y1, x2, y2;
    if (std::sscanf(line.c_str() + at + 8, "%lf %lf %lf %lf", &x1, &y1, &x2, &y2) != 4) break;
    *width = x2 - x1;
    *height = y2 - y1;
    return true;
  }
  return false;
}

Picture Pdftoppm(const std::string& pdf, int page, double resolution, const std::string& extra) {
  char dir_template[] = "/tmp/pdffolder-picture-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) return Picture();
  const std::string prefix = std::string(dir) + "/page";
  char r[32];
  std::snprintf(r, sizeof(r), "%.6f", resolution);
  Shell("pdftoppm -q -singlefile " + extra + " -r " + r + " -f " + std::to_string(page) + " -l " +
      std::to_string(page) + " '" + pdf + "' " + prefix);
  Picture picture = ReadPpm(prefix + ".ppm");
  std::remove((prefix + ".ppm").c_str());
  rmdir(dir);
  return picture;
}

// PSNR of the common top-left area.
double Psnr(const Picture& a, const Picture& b) {
  if (a.rgb.empty() || b.rgb.empty()) return 0;
  const int width = std::min(a.width, b.width);
  const int height = std::min(a.height, b.height);
  double sum = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* pa = a.rgb.data() + static_cast<size_t>(y) * a.width * 3;
    const uint8_t* pb = b.rgb.data() + static_cast<size_t>(y) * b.width * 3;
    for (int i = 0; i < width * 3; ++i) {
      const double d = static_cast<double>(pa[i]) - pb[i];
      sum += d * d;
    }
  }
  const double mse = sum / (static_cast<double>(width) * height * 3);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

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
  for (size_t i = 0; i + 2 < swapped.rgb.size(); i += 3) std::swap(swapped.rgb[i], swapped.rgb[i + 2]);
  return swapped;
}

class PictureTest : public testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v pdftoppm >/dev/null && command -v pdfinfo >/dev/null && echo yes") !=
        "yes\n") {
      GTEST_SKIP() << "pdftoppm and pdfinfo (poppler-utils) are needed";
    }
    std::string error;
    addon_ = host::Addon::Load(PDFFOLDER_ADDON, &error);
    ASSERT_NE(nullptr, addon_) << error;
    ASSERT_EQ(STATUS_OK, addon_->Create(&host_));
    vfs_ = host::VfsInstance::Create(addon_.get());
    ASSERT_NE(nullptr, vfs_);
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

  host::LogSink log_;
  host::PosixServices services_{&log_};
  host::Host host_{&services_};
  std::unique_ptr<host::Addon> addon_;
  std::unique_ptr<host::VfsInstance> vfs_;
};

struct PageCase {
  const char* file;  // in the fixtures, or an absolute path
  int page;
  bool colour;      // has colour, so that red/blue order shows
  bool offset_box;  // its crop box differs from the media box
};

TEST_F(PictureTest, MatchesPdftoppm) {
  const PageCase kCases[] = {
      {"sample.pdf", 1, false, false}, {"sample.pdf", 2, true, false},
      {"sample.pdf", 3, true, false},  {"sample.pdf", 4, true, false},
      {"sample.pdf", 5, false, false},  {"letter.pdf", 1, false, false},
      {"a4-landscape.pdf", 1, false, false}, {"square.pdf", 1, false, true},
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
    std::printf("%-17s page %-3d %4dx%-4d  R %7.3f  PSNR %5.1f dB", Basename(c.file), c.page, ours.width,
                ours.height, resolution, psnr);
    EXPECT_GE(psnr, kMinPsnr);

    // The faults the threshold must catch.
    const double flipped = Psnr(Flipped(ours), reference);
    const double no_aa = Psnr(ours, Pdftoppm(pdf, c.page, resolution, "-cropbox -aa no -aaVector no"));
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
