// SPDX-License-Identifier: GPL-2.0-or-later
// The plain JPEG encoding of a rendered page: every ARGB32 row converted into
// an RGB row buffer, compressed through jpeg_mem_dest with 3 components,
// JCS_RGB, quality 90 and libjpeg's other defaults. The store's in-place
// encoder must give the same bytes; the benchmarks compare their speed.
#ifndef PDFFOLDER_TESTS_STORE_JPEG_REFERENCE_H_
#define PDFFOLDER_TESTS_STORE_JPEG_REFERENCE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace store_test {

std::vector<uint8_t> ReferenceEncode(const uint8_t* pixels, uint32_t width, uint32_t height,
                                     size_t stride);
// Rows of RGB triples, each starting stride bytes after the previous one.
std::vector<uint8_t> ReferenceEncodeRgb(const uint8_t* pixels, uint32_t width, uint32_t height,
                                        size_t stride);
// Compresses RGB triples as they are (3 bytes a pixel, rows packed).
std::vector<uint8_t> EncodeRgb(const uint8_t* rgb, uint32_t width, uint32_t height);

}  // namespace store_test

#endif  // PDFFOLDER_TESTS_STORE_JPEG_REFERENCE_H_
