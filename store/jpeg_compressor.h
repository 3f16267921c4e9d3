// SPDX-License-Identifier: GPL-2.0-or-later
// One libjpeg compressor's life, for the JPEG encoder's parts.
//
// libjpeg reports a fatal error (a side above 65500 pixels, exhausted
// memory) by calling error_exit, whose standard form prints and calls
// exit(), which would end the host's process. Here it jumps back into
// RunCompressor, which then destroys the compressor and returns false;
// nothing is ever printed. The jump is made with longjmp, so:
//   - RunCompressor is the one function that calls setjmp, and libjpeg runs
//     only beneath it, within the job it is given;
//   - nothing on the stack between RunCompressor and libjpeg (the job and
//     what it calls, up to libjpeg's callbacks) may own anything with a
//     destructor, and no C++ exception may pass through libjpeg: callbacks
//     that allocate go through WithoutThrowing and raise libjpeg's own
//     error when it returns false.
//
// Thread-safety: every call has its own compressor.
#ifndef PDFFOLDER_STORE_JPEG_COMPRESSOR_H_
#define PDFFOLDER_STORE_JPEG_COMPRESSOR_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "store/jpeg_encoder.h"
#include "store/page_image.h"

// Runs f and gives its result, or false where it ran out of memory
// (std::bad_alloc, or a size beyond what a vector can hold): the one place
// where the encoder's allocations are turned into a failure.
template <typename F>
bool WithoutThrowing(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// What a compressor is used for, between its creation with dest as its
// destination and its destruction: true for success. Called within
// RunCompressor; see above for what it may not do.
using CompressorJob = bool (*)(jpeg_compress_struct* cinfo, void* context);

// Creates a compressor writing to dest, runs job on it and destroys it;
// the job's result, or false after a fatal libjpeg error.
bool RunCompressor(jpeg_destination_mgr* dest, CompressorJob job, void* context);

// The settings of every compressor of the encoder: those of the page's file
// for width x height pixels in format.
void Configure(jpeg_compress_struct* cinfo, uint32_t width, uint32_t height, PixelFormat format);

// Hands every row of the picture to a started compressor, from its first.
void WriteRows(jpeg_compress_struct* cinfo, const uint8_t* pixels, size_t stride);

// The file written straight into the vector that becomes the page's
// picture. jpeg_mem_dest() would not do: after it has grown its buffer once,
// the address it reports back is stale until jpeg_finish_compress()
// succeeds, so after an error its live buffer could be neither found nor
// freed; and its result would have to be copied once more.
struct FileDestination {
  jpeg_destination_mgr pub;  // first member: libjpeg sees only this part
  PageImage* file;           // its size() is the room made so far
  size_t initial;            // room made at the start
  size_t written;            // bytes of the finished file, set at its end

  // A destination into *file, made initial bytes large at the start.
  FileDestination(PageImage* file, size_t initial);
  // After a successful run: trims the file to what was written; false if
  // nothing was.
  bool Finish();
};

#endif  // PDFFOLDER_STORE_JPEG_COMPRESSOR_H_
