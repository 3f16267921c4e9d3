// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/store/store_test_util.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "gtest/gtest.h"

namespace store_test {

// Reads and writes test files, throwing when one cannot be opened or written, reads single pixels
// whatever their format, walks JPEG segments, and sets up the host that the add-on runs against.
// Both JPEG walks step from marker to marker by each segment's own length.
std::string Fixture(const std::string& name) {
  return std::string(PDFFOLDER_TESTDATA) + "/" + name;
}

std::vector<char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> ReferenceEncode(const PagePixels& pixels) {
  if (pixels.format == PixelFormat::kRgb24) {
    return ReferenceEncodeRgb(pixels.data, pixels.width, pixels.height, pixels.stride);
  }
  return ReferenceEncode(pixels.data, pixels.width, pixels.height, pixels.stride);
}

uint32_t RgbAt(const PagePixels& pixels, uint32_t x, uint32_t y) {
  const uint8_t* row = pixels.data + static_cast<size_t>(y) * pixels.stride;
  if (pixels.format == PixelFormat::kRgb24) {
    const uint8_t* p = row + 3 * static_cast<size_t>(x);
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
  }
  // The word is in the machine's byte order; masking off its top byte leaves 0xRRGGBB, the same
  // value the three-byte branch builds.
  uint32_t word;
  std::memcpy(&word, row + 4 * static_cast<size_t>(x), sizeof(word));
  return word & 0xFFFFFFu;
}

std::pair<uint32_t, uint32_t> JpegSize(const std::vector<uint8_t>& jpeg) {
  // The first segment follows the two bytes of SOI. A length counts its own two bytes but not the
  // marker, so a segment of length 16 at 2 leads to 20.
  size_t i = 2;
  while (i + 9 < jpeg.size()) {
    if (jpeg[i] != 0xFF) return {0, 0};
    const uint8_t marker = jpeg[i + 1];
    const size_t length = (jpeg[i + 2] << 8) | jpeg[i + 3];
    // The range stops before 0xC4, which marks Huffman tables. In a frame header the height comes
    // before the width.
    if (marker >= 0xC0 && marker <= 0xC3) {
      return {static_cast<uint32_t>((jpeg[i + 7] << 8) | jpeg[i + 8]),
              static_cast<uint32_t>((jpeg[i + 5] << 8) | jpeg[i + 6])};
    }
    i += 2 + length;
  }
  return {0, 0};
}

bool IsBaselineJpeg(const std::vector<uint8_t>& jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
  if (jpeg[jpeg.size() - 2] != 0xFF || jpeg[jpeg.size() - 1] != 0xD9) return false;
  for (size_t i = 2; i + 3 < jpeg.size();) {
    if (jpeg[i] != 0xFF) return false;
    if (jpeg[i + 1] == 0xC0) return true;
    // 0xC4 and 0xCC lie among the frame markers but hold coding tables, so they are skipped; the
    // others rule out a baseline file.
    if (jpeg[i + 1] >= 0xC1 && jpeg[i + 1] <= 0xCF && jpeg[i + 1] != 0xC4 && jpeg[i + 1] != 0xCC)
      return false;
    i += 2 + ((jpeg[i + 2] << 8) | jpeg[i + 3]);
  }
  return false;
}

// Calls pass through faults_ to posix_. hosted_ is declared last and so destroyed first, while the
// services it was given still exist.
HostHarness::HostHarness() : posix_(&sink_), faults_(&posix_) {
  std::string error;
  hosted_ = pdffolder::host::HostedAddon::Linked(&faults_, &error);
  if (!hosted_) ADD_FAILURE() << error;
}

HostHarness::~HostHarness() = default;

}  // namespace store_test
