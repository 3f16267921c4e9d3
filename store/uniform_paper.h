// SPDX-License-Identifier: GPL-2.0-or-later
// A page's JPEG file written from coefficients: its blank paper for free.
//
// Most of a page is blank paper, and libjpeg spends as much on a blank
// 16x16 block (one MCU: four luma blocks and one of each chroma) as on one
// of text. The file is a function of the quantised coefficients alone, and
// libjpeg computes every MCU's coefficients from its own pixels only: the
// colour conversion is per pixel, the 2x2 chroma downsampling starts anew at
// every even column and row, and the DCT and quantisation are per block. So
// the coefficients of an MCU are the same wherever it stands in a picture,
// and all MCUs of one colour have the same ones.
//
// The page is therefore encoded in bands of MCU rows: each band's MCUs that
// are not of one colour, and the first MCU of each colour, are laid side by
// side into a small picture, whose coefficients libjpeg computes as usual
// and we capture (jpeg_capture.h). The page's file is then
// written from coefficients (jpeg_write_coefficients): every MCU's come from
// its own copy or from its colour's. libjpeg pads the right and bottom
// edges by repeating the last column and row; a copy at the right edge is
// padded so too, and the last, partial MCU row (whose chroma padding repeats
// downsampled rows) is compressed as a strip of its own at the page's width.
// Every coefficient is thus one that libjpeg computed, whatever its version,
// SIMD extensions or machine.
//
// The coefficients of the page's file are handed to libjpeg a band at a
// time through its memory manager's access_virt_barray: a band is built when
// the writer first asks for one of its rows, so no more than one band's
// coefficients are held at once.
//
// Thread-safety: every call has its own compressors.
#ifndef PDFFOLDER_STORE_UNIFORM_PAPER_H_
#define PDFFOLDER_STORE_UNIFORM_PAPER_H_

#include <cstddef>
#include <cstdint>

#include "store/jpeg_encoder.h"
#include "store/page_image.h"

// The page's file (pixels as for EncodeJpegPixels) from coefficients into
// *file, made initial bytes large at first; false if it could not be made
// so (the plain way may still succeed), or, unless always, if too little of
// the page is of one colour to pay for the detour (*file is then untouched).
bool WriteFromCoefficients(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride,
                           PixelFormat format, const uint8_t* white_blocks, bool always,
                           size_t initial, PageImage* file);

#endif  // PDFFOLDER_STORE_UNIFORM_PAPER_H_
