#include "tests/store/store_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <jpeglib.h>
#include <poppler-image.h>

#include "gtest/gtest.h"

namespace store_test {

std::string Fixture(const std::string& name) { return std::string(PDFFOLDER_TESTDATA) + "/" + name; }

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

std::pair<uint32_t, uint32_t> JpegSize(const std::vector<uint8_t>& jpeg) {
  size_t i = 2;
  while (i + 9 < jpeg.size()) {
    if (jpeg[i] != 0xFF) return {0, 0};
    const uint8_t marker = jpeg[i + 1];
    const size_t length = (jpeg[i + 2] << 8) | jpeg[i + 3];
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
    if (jpeg[i + 1] >= 0xC1 && jpeg[i + 1] <= 0xCF && jpeg[i + 1] != 0xC4 && jpeg[i + 1] != 0xCC) return false;
    i += 2 + ((jpeg[i + 2] << 8) | jpeg[i + 3]);
  }
  return false;
}

namespace {

// Row i of the picture into row buffer `row`, as 3 bytes a pixel; the
// callback lets both reference encoders share the libjpeg sequence.
template <class FillRow>
std::vector<uint8_t> Compress(uint32_t width, uint32_t height, FillRow fill_row) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr error;
  std::memset(&cinfo, 0, sizeof(cinfo));
  std::memset(&error, 0, sizeof(error));
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  for (uint32_t y = 0; y < height; ++y) {
    fill_row(y, row.data());
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

}  // namespace

std::vector<uint8_t> ReferenceEncode(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride) {
  return Compress(width, height, [&](uint32_t y, uint8_t* row) {
    const uint8_t* source = pixels + static_cast<size_t>(y) * stride;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t word;
      std::memcpy(&word, source + 4 * static_cast<size_t>(x), sizeof(word));
      row[3 * x] = static_cast<uint8_t>(word >> 16);
      row[3 * x + 1] = static_cast<uint8_t>(word >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(word);
    }
  });
}

std::vector<uint8_t> ReferenceEncode(const poppler::image& image) {
  return ReferenceEncode(reinterpret_cast<const uint8_t*>(image.const_data()), image.width(), image.height(),
                         image.bytes_per_row());
}

std::vector<uint8_t> EncodeRgb(const uint8_t* rgb, uint32_t width, uint32_t height) {
  return Compress(width, height, [&](uint32_t y, uint8_t* row) {
    std::memcpy(row, rgb + static_cast<size_t>(y) * width * 3, static_cast<size_t>(width) * 3);
  });
}

HostHarness::HostHarness()
    : posix_(&sink_), faults_(&posix_), host_(&faults_), addon_(pdffolder::host::Addon::Linked()) {
  if (addon_->Create(&host_) != STATUS_OK) ADD_FAILURE() << "ADDON_Create failed";
}

HostHarness::~HostHarness() = default;

}  // namespace store_test
