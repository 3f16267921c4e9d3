// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/jpeg_encoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace {

// ARGB32 words as they lie in memory: libjpeg-turbo reads them in place and
// skips the alpha byte, with the same colour conversion as for RGB input.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr J_COLOR_SPACE kArgb32ColorSpace = JCS_EXT_XRGB;
#else
constexpr J_COLOR_SPACE kArgb32ColorSpace = JCS_EXT_BGRX;
#endif
constexpr int kArgb32Components = 4;

// Rows handed to libjpeg per call; libjpeg consumes them all.
constexpr JDIMENSION kRowsPerCall = 16;
// The least room reserved for a file.
constexpr size_t kMinInitialRoom = 64 * 1024;

// libjpeg's standard error_exit prints the message and calls exit(), which
// would end the host's process. Ours jumps back into Compress().
struct ErrorManager {
  jpeg_error_mgr pub;  // first member: libjpeg sees only this part
  jmp_buf jump;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// A library inside someone else's process does not write to stderr.
void OutputMessage(j_common_ptr) {}

// The file is written straight into the vector that becomes the page's
// picture. jpeg_mem_dest() would not do: after it has grown its buffer once,
// the address it reports back is stale until jpeg_finish_compress()
// succeeds, so after an error its live buffer could be neither found nor
// freed; and its result would have to be copied once more.
struct Destination {
  jpeg_destination_mgr pub;  // first member: libjpeg sees only this part
  PageImage* file;           // its size() is the room made so far
  size_t initial;            // room made at the start
  size_t written;            // bytes of the finished file, set by TermDestination
};

// Makes room for `room` bytes in total, keeping what was written. False when
// memory ran out. No exception may reach libjpeg, whose errors leave by
// longjmp: the caller raises the error after this has returned.
bool MakeRoom(Destination* dest, size_t room) {
  try {
    dest->file->resize(room);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  if (!MakeRoom(dest, dest->initial)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
  dest->pub.next_output_byte = dest->file->data();
  dest->pub.free_in_buffer = dest->file->size();
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  // libjpeg calls this when the buffer is full, whatever next_output_byte says.
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  const size_t used = dest->file->size();
  if (!MakeRoom(dest, used * 2)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 11);
  dest->pub.next_output_byte = dest->file->data() + used;
  dest->pub.free_in_buffer = dest->file->size() - used;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  dest->written = dest->file->size() - dest->pub.free_in_buffer;
}

// Runs libjpeg from creation to destruction. False after a fatal libjpeg
// error. libjpeg may leave this function by longjmp, so nothing here may have
// a destructor; dest->file is the caller's, released by its own destructor.
bool Compress(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride, PixelFormat format,
              Destination* dest) {
  jpeg_compress_struct cinfo;
  ErrorManager error;
  std::memset(&cinfo, 0, sizeof(cinfo));
  std::memset(&error, 0, sizeof(error));
  cinfo.err = jpeg_std_error(&error.pub);
  error.pub.error_exit = ErrorExit;
  error.pub.output_message = OutputMessage;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }

  jpeg_create_compress(&cinfo);
  cinfo.dest = &dest->pub;
  cinfo.image_width = width;
  cinfo.image_height = height;
  if (format == PixelFormat::kRgb24) {
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
  } else {
    cinfo.input_components = kArgb32Components;
    cinfo.in_color_space = kArgb32ColorSpace;
  }
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);

  JSAMPROW rows[kRowsPerCall];
  while (cinfo.next_scanline < cinfo.image_height) {
    const JDIMENSION first = cinfo.next_scanline;
    JDIMENSION count = cinfo.image_height - first;
    if (count > kRowsPerCall) count = kRowsPerCall;
    for (JDIMENSION i = 0; i < count; ++i) {
      // libjpeg only reads input rows; its interface is not const-correct.
      rows[i] = const_cast<JSAMPROW>(pixels + (static_cast<size_t>(first) + i) * stride);
    }
    jpeg_write_scanlines(&cinfo, rows, count);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// Room reserved at the start: half a byte a pixel holds the files of text
// and drawings (about a fifth) without growing; photos and noise grow it once
// or twice. Bytes reserved and never written are never made resident.
size_t InitialRoom(uint32_t width, uint32_t height) {
  const size_t room = static_cast<size_t>(width) * height / 2;
  return room < kMinInitialRoom ? kMinInitialRoom : room;
}

}  // namespace

bool EncodeJpegPixels(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride, PageImage& out,
                      PixelFormat format) {
  PageImage file;
  Destination dest;
  std::memset(&dest, 0, sizeof(dest));
  dest.pub.init_destination = InitDestination;
  dest.pub.empty_output_buffer = EmptyOutputBuffer;
  dest.pub.term_destination = TermDestination;
  dest.file = &file;
  dest.initial = InitialRoom(width, height);
  if (!Compress(pixels, width, height, stride, format, &dest) || dest.written == 0) return false;
  file.resize(dest.written);  // shrinking never moves the bytes
  out.swap(file);
  return true;
}

bool EncodeJpegPixels(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride,
                      std::vector<uint8_t>& out, PixelFormat format) {
  PageImage file;
  if (!EncodeJpegPixels(pixels, width, height, stride, file, format)) return false;
  out.assign(file.begin(), file.end());
  return true;
}
