// SPDX-License-Identifier: GPL-2.0-or-later
// The quantised coefficients libjpeg computes for a picture, captured
// rather than written.
//
// A compressor in progressive mode computes every coefficient of the
// picture into arrays from its memory manager before it writes any scan
// but the first (DC only, cheap): the arrays it asks for are handed out from
// a Captured, and the compressor is dropped after its last row. The
// coefficients do not depend on the mode: the quantisation is the same, and
// the scans only divide up how they are written. The file's settings are
// the page's (Configure in jpeg_compressor.h).
//
// Thread-safety: every call has its own compressor; a Captured is the
// caller's.
#ifndef PDFFOLDER_STORE_JPEG_CAPTURE_H_
#define PDFFOLDER_STORE_JPEG_CAPTURE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/jpeg_compressor.h"

// Y, Cb and Cr.
constexpr int kComponents = 3;

// The coefficients of a picture, as libjpeg's compressor computed them:
// per component, rows of blocks.
struct Captured {
  struct Array {
    std::vector<JCOEF> coefficients;
    std::vector<JBLOCKROW> row;
  };
  Array array[kComponents];
  int requested = 0;
};

// Captures the coefficients of height rows of width pixels in format, each
// row starting stride bytes after the previous one, into *captured. False
// after a fatal libjpeg error or exhausted memory.
bool Capture(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride,
             PixelFormat format, Captured* captured);

// Grows *v to n elements; false where memory ran out.
template <typename T>
bool Resize(std::vector<T>* v, size_t n) {
  return WithoutThrowing([&] {
    v->resize(n);
    return true;
  });
}

#endif  // PDFFOLDER_STORE_JPEG_CAPTURE_H_
