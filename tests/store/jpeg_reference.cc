// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/store/jpeg_reference.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace store_test {

namespace {

// Compresses height rows that fill_row(y, row) writes, as RGB triples, into
// one row buffer reused for every row.
template <class FillRow>
std::vector<uint8_t> Compress(uint32_t width, uint32_t height, FillRow fill_row) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr error;
  std::memset(&cinfo, 0, sizeof(cinfo));
  std::memset(&error, 0, sizeof(error));
  // The error manager has to be in place before jpeg_create_compress, which may already report
  // through it. The standard one prints a message and exits the process, so no call below returns
  // a failure to check.
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  // A null buffer with size 0 makes jpeg_mem_dest allocate with malloc and grow as needed; both
  // variables are final only after jpeg_finish_compress.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Reads in_color_space, so that comes first; it also resets the quality, so jpeg_set_quality
  // comes after.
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
  // jpeg_destroy_compress leaves the output buffer to the caller.
  std::free(buffer);
  return out;
}

}  // namespace

std::vector<uint8_t> ReferenceEncode(const uint8_t* pixels, uint32_t width, uint32_t height,
                                     size_t stride) {
  return Compress(width, height, [&](uint32_t y, uint8_t* row) {
    const uint8_t* source = pixels + static_cast<size_t>(y) * stride;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t word;
      // Copied rather than cast, as a stride need not keep rows aligned to 4 bytes.
      std::memcpy(&word, source + 4 * static_cast<size_t>(x), sizeof(word));
      // The casts keep the low 8 bits: 0xFF102030 gives 0x10, 0x20, 0x30, and alpha drops out.
      row[3 * x] = static_cast<uint8_t>(word >> 16);
      row[3 * x + 1] = static_cast<uint8_t>(word >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(word);
    }
  });
}

std::vector<uint8_t> ReferenceEncodeRgb(const uint8_t* pixels, uint32_t width, uint32_t height,
                                        size_t stride) {
  return Compress(width, height, [&](uint32_t y, uint8_t* row) {
    // Takes width * 3 bytes, so padding up to stride is never read.
    std::memcpy(row, pixels + static_cast<size_t>(y) * stride, static_cast<size_t>(width) * 3);
  });
}

std::vector<uint8_t> EncodeRgb(const uint8_t* rgb, uint32_t width, uint32_t height) {
  return Compress(width, height, [&](uint32_t y, uint8_t* row) {
    std::memcpy(row, rgb + static_cast<size_t>(y) * width * 3, static_cast<size_t>(width) * 3);
  });
}

}  // namespace store_test
