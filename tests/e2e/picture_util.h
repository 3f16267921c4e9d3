// SPDX-License-Identifier: GPL-2.0-or-later
// Decoded page pictures and the ways the end-to-end tests compare them: with
// pdftoppm's rendering of the same page, or with another machine's JPEG.
#ifndef PDFFOLDER_TESTS_E2E_PICTURE_UTIL_H_
#define PDFFOLDER_TESTS_E2E_PICTURE_UTIL_H_

#include <cstdint>
#include <string>
#include <vector>

namespace pdffolder {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // rows of width * 3 bytes
};

// RGB pixels of a JPEG file; empty when it cannot be decoded.
Picture DecodeJpeg(const std::vector<uint8_t>& bytes);

// A binary PPM (P6, maxval 255) as pdftoppm writes it.
Picture ReadPpm(const std::string& path);

// Runs a shell command and returns its standard output.
std::string Shell(const std::string& command);

// Width and height of the crop box of page (1-based), in points, from pdfinfo.
bool CropBox(const std::string& pdf, int page, double* width, double* height);

// pdftoppm's rendering of page (1-based) at resolution, with extra options.
Picture Pdftoppm(const std::string& pdf, int page, double resolution, const std::string& extra);

// PSNR in dB over R, G and B of the common top-left area; 99 when equal.
double Psnr(const Picture& a, const Picture& b);

}  // namespace pdffolder

#endif  // PDFFOLDER_TESTS_E2E_PICTURE_UTIL_H_
