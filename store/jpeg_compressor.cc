// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/jpeg_compressor.h"

#include <csetjmp>
#include <cstring>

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

struct ErrorManager {
  jpeg_error_mgr pub;  // first member: libjpeg sees only this part
  jmp_buf jump;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// A library inside someone else's process does not write to stderr.
void OutputMessage(j_common_ptr) {}

// Makes room for `room` bytes in total, keeping what was written. False when
// memory ran out; the caller raises libjpeg's error after this has returned.
bool MakeRoom(FileDestination* dest, size_t room) {
  return WithoutThrowing([&] {
    dest->file->resize(room);
    return true;
  });
}

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<FileDestination*>(cinfo->dest);
  if (!MakeRoom(dest, dest->initial)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
  dest->pub.next_output_byte = dest->file->data();
  dest->pub.free_in_buffer = dest->file->size();
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  // libjpeg calls this when the buffer is full, whatever next_output_byte says.
  auto* dest = reinterpret_cast<FileDestination*>(cinfo->dest);
  const size_t used = dest->file->size();
  if (!MakeRoom(dest, used * 2)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 11);
  dest->pub.next_output_byte = dest->file->data() + used;
  dest->pub.free_in_buffer = dest->file->size() - used;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<FileDestination*>(cinfo->dest);
  dest->written = dest->file->size() - dest->pub.free_in_buffer;
}

}  // namespace

bool RunCompressor(jpeg_destination_mgr* dest, CompressorJob job, void* context) {
  jpeg_compress_struct cinfo;
  ErrorManager error;
  std::memset(&cinfo, 0, sizeof(cinfo));
  std::memset(&error, 0, sizeof(error));
  jpeg_std_error(&error.pub);
  error.pub.error_exit = ErrorExit;
  error.pub.output_message = OutputMessage;
  cinfo.err = &error.pub;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  cinfo.dest = dest;
  const bool done = job(&cinfo, context);
  jpeg_destroy_compress(&cinfo);
  return done;
}

void Configure(jpeg_compress_struct* cinfo, uint32_t width, uint32_t height, PixelFormat format) {
  cinfo->image_width = width;
  cinfo->image_height = height;
  if (format == PixelFormat::kRgb24) {
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
  } else {
    cinfo->input_components = kArgb32Components;
    cinfo->in_color_space = kArgb32ColorSpace;
  }
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, kJpegQuality, TRUE);
}

void WriteRows(jpeg_compress_struct* cinfo, const uint8_t* pixels, size_t stride) {
  JSAMPROW rows[kRowsPerCall];
  while (cinfo->next_scanline < cinfo->image_height) {
    const JDIMENSION first = cinfo->next_scanline;
    JDIMENSION count = cinfo->image_height - first;
    if (count > kRowsPerCall) count = kRowsPerCall;
    for (JDIMENSION i = 0; i < count; ++i) {
      // libjpeg only reads input rows; its interface is not const-correct.
      rows[i] = const_cast<JSAMPROW>(pixels + (static_cast<size_t>(first) + i) * stride);
    }
    jpeg_write_scanlines(cinfo, rows, count);
  }
}

FileDestination::FileDestination(PageImage* file_in, size_t initial_in) {
  std::memset(&pub, 0, sizeof(pub));
  pub.init_destination = InitDestination;
  pub.empty_output_buffer = EmptyOutputBuffer;
  pub.term_destination = TermDestination;
  file = file_in;
  initial = initial_in;
  written = 0;
}

bool FileDestination::Finish() {
  if (written == 0) return false;
  file->resize(written);  // shrinking never moves the bytes
  return true;
}
