// SPDX-License-Identifier: GPL-2.0-or-later
// JPEG compression of rendered pages, internal to the document store.
//
// The pixels are 32-bit words in the machine's byte order holding 0xAARRGGBB
// (poppler's ARGB32); alpha is ignored. The result is a baseline JPEG file at
// quality 90 with libjpeg's other defaults, byte for byte what compressing
// the RGB triples of the same pixels gives.
//
// Thread-safe: every call has its own compressor. A fatal libjpeg error (a
// side above 65500 pixels, exhausted memory) makes the call return false; it
// never ends the process and never prints.
#ifndef PDFFOLDER_STORE_JPEG_ENCODER_H_
#define PDFFOLDER_STORE_JPEG_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/page_image.h"

constexpr int kJpegQuality = 90;

// How rendered pixels lie in memory.
enum class PixelFormat {
  kArgb32,  // 32-bit words 0xAARRGGBB in the machine's byte order; alpha ignored
  kRgb24,   // the bytes red, green, blue
};

// How the file is made; the bytes are the same either way.
enum class JpegPath {
  kChosen,  // from coefficients where enough of the page is of one colour
  kPlain,   // every pixel through libjpeg
  kBlocks,  // from coefficients always, or fail (for tests)
};

// Compresses pixels (white_blocks: see PagePixels in store/page_raster.h): height rows of width
// pixels in format, each row starting stride bytes after the previous one (stride >= width * 4 or
// width * 3). The file is the same for the same colours in either format. On success replaces out
// with exactly the bytes of the JPEG file and returns true; on failure returns false and leaves out
// as it was.
bool EncodeJpegPixels(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride,
                      PageImage& out, PixelFormat format = PixelFormat::kArgb32,
                      JpegPath path = JpegPath::kChosen, const uint8_t* white_blocks = nullptr);
// The same into a plain vector, with one more copy.
bool EncodeJpegPixels(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride,
                      std::vector<uint8_t>& out, PixelFormat format = PixelFormat::kArgb32,
                      JpegPath path = JpegPath::kChosen, const uint8_t* white_blocks = nullptr);

#endif  // PDFFOLDER_STORE_JPEG_ENCODER_H_
