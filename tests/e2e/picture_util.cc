// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/e2e/picture_util.h"

#include <stdio.h>
#include <unistd.h>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace pdffolder {

// Brings page images from two sources into the same packed RGB form so that they can be compared:
// libjpeg decodes JPEG bytes, while pdftoppm runs through the shell and its PPM output is read
// back. The crop box is parsed from pdfinfo's text, and the tests derive the rendering resolution
// from it. An empty pixel buffer marks a picture that could not be had, and the comparison answers
// 0 dB for it, below the floors the tests set.
Picture DecodeJpeg(const std::vector<uint8_t>& bytes) {
  Picture picture;
  jpeg_decompress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), bytes.size());
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return picture;
  // Has to stand between reading the header, which sets the default colour space, and starting
  // decompression, which fixes the output format.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  picture.width = static_cast<int>(info.output_width);
  picture.height = static_cast<int>(info.output_height);
  picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
  // jpeg_read_scanlines advances output_scanline itself, so the row address is worked out afresh
  // on each pass.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row =
        picture.rgb.data() + static_cast<size_t>(info.output_scanline) * picture.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return picture;
}

Picture ReadPpm(const std::string& path) {
  Picture picture;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> picture.width >> picture.height >> maxval;
  // Extraction stops right after maxval; this drops the single whitespace byte before the pixels,
  // without which every sample would shift by one.
  in.get();
  if (magic != "P6" || maxval != 255) return Picture();
  picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
  in.read(reinterpret_cast<char*>(picture.rgb.data()), picture.rgb.size());
  // A file shorter than its header promises sets the stream's fail state and gives an empty
  // picture.
  return in ? picture : Picture();
}

// The exit status is not passed on, so callers judge a command by what it printed or wrote.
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

bool CropBox(const std::string& pdf, int page, double* width, double* height) {
  std::istringstream lines(Shell("pdfinfo -box -f " + std::to_string(page) + " -l " +
                                 std::to_string(page) + " '" + pdf + "'"));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find("CropBox:");
    if (at == std::string::npos) continue;
    double x1, y1, x2, y2;
    // The 8 skips "CropBox:". Corners 0 0 595 842 give width 595 and height 842; with fewer than
    // four numbers the outputs stay untouched.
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
  // With -singlefile the output is named prefix.ppm, with no page number to predict.
  Shell("pdftoppm -q -singlefile " + extra + " -r " + r + " -f " + std::to_string(page) + " -l " +
        std::to_string(page) + " '" + pdf + "' " + prefix);
  Picture picture = ReadPpm(prefix + ".ppm");
  std::remove((prefix + ".ppm").c_str());
  // rmdir removes only an empty directory, so the picture must be deleted first.
  rmdir(dir);
  return picture;
}

double Psnr(const Picture& a, const Picture& b) {
  if (a.rgb.empty() || b.rgb.empty()) return 0;
  const int width = std::min(a.width, b.width);
  const int height = std::min(a.height, b.height);
  double sum = 0;
  for (int y = 0; y < height; ++y) {
    // Each picture steps by its own width: at 2560 and 2559 columns, 2559 are compared and the
    // rows still line up.
    const uint8_t* pa = a.rgb.data() + static_cast<size_t>(y) * a.width * 3;
    const uint8_t* pb = b.rgb.data() + static_cast<size_t>(y) * b.width * 3;
    for (int i = 0; i < width * 3; ++i) {
      const double d = static_cast<double>(pa[i]) - pb[i];
      sum += d * d;
    }
  }
  const double mse = sum / (static_cast<double>(width) * height * 3);
  // Equal pictures would divide by zero, hence the fixed 99. A mean squared error of 1 gives about
  // 48.1 dB, and 4 gives about 42.1.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace pdffolder
