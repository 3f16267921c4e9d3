// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/jpeg_capture.h"

#include <cstring>

namespace {

// A destination that drops what it is given: a capture needs only the
// coefficients.
struct Sink {
  jpeg_destination_mgr pub;  // first member: libjpeg sees only this part
  JOCTET buffer[4096];
};

void InitSink(j_compress_ptr cinfo) {
  auto* sink = reinterpret_cast<Sink*>(cinfo->dest);
  sink->pub.next_output_byte = sink->buffer;
  sink->pub.free_in_buffer = sizeof(sink->buffer);
}

// Rewinding to the start of the buffer discards the 4096 bytes just filled; returning TRUE lets
// libjpeg carry on, where FALSE would suspend the compressor.
boolean EmptySink(j_compress_ptr cinfo) {
  InitSink(cinfo);
  return TRUE;
}

void TermSink(j_compress_ptr) {}

// Stands in for the memory manager's own request_virt_barray: each call takes the next Array in
// order, so a component's index is its place in the order of requests.
jvirt_barray_ptr RequestBlocks(j_common_ptr common, int, boolean, JDIMENSION columns,
                               JDIMENSION rows, JDIMENSION) {
  auto* captured = static_cast<Captured*>(common->client_data);
  if (captured->requested == kComponents) ERREXIT(common, JERR_BAD_VIRTUAL_ACCESS);
  Captured::Array& array = captured->array[captured->requested++];
  if (!Resize(&array.coefficients, static_cast<size_t>(columns) * rows * DCTSIZE2) ||
      !Resize(&array.row, rows)) {
    ERREXIT1(common, JERR_OUT_OF_MEMORY, 12);
  }
  // Row pointers are taken only once coefficients has its final size, since resizing may move the
  // data. With 8 columns, row 2 starts at coefficient 2 * 8 * 64 = 1024.
  for (JDIMENSION r = 0; r < rows; ++r) {
    array.row[r] = reinterpret_cast<JBLOCKROW>(array.coefficients.data() +
                                               static_cast<size_t>(r) * columns * DCTSIZE2);
  }
  // libjpeg treats the handle as opaque and only passes it back, so it can be an Array, which
  // AccessCaptured casts back.
  return reinterpret_cast<jvirt_barray_ptr>(&array);
}

JBLOCKARRAY AccessCaptured(j_common_ptr common, jvirt_barray_ptr ptr, JDIMENSION start,
                           JDIMENSION count, boolean) {
  auto* array = reinterpret_cast<Captured::Array*>(ptr);
  // The sum is made in size_t so that, where that is 64 bits, a large start cannot wrap past the
  // check.
  if (static_cast<size_t>(start) + count > array->row.size())
    ERREXIT(common, JERR_BAD_VIRTUAL_ACCESS);
  return array->row.data() + start;
}

struct Picture {
  const uint8_t* pixels;
  uint32_t width, height;
  size_t stride;
  PixelFormat format;
  Captured* captured;
};

// Runs within RunCompressor: nothing here may have a destructor.
bool CaptureJob(jpeg_compress_struct* cinfo, void* context) {
  const Picture& picture = *static_cast<const Picture*>(context);
  cinfo->client_data = picture.captured;
  picture.captured->requested = 0;
  // Both hooks must be in place before jpeg_start_compress, which requests the coefficient arrays.
  cinfo->mem->request_virt_barray = RequestBlocks;
  cinfo->mem->access_virt_barray = AccessCaptured;
  Configure(cinfo, picture.width, picture.height, picture.format);
  // Must follow Configure, whose jpeg_set_defaults clears any scan script.
  jpeg_simple_progression(cinfo);
  jpeg_start_compress(cinfo, TRUE);
  WriteRows(cinfo, picture.pixels, picture.stride);
  return picture.captured->requested == kComponents;
}

}  // namespace

bool Capture(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride,
             PixelFormat format, Captured* captured) {
  Sink sink;
  std::memset(&sink, 0, sizeof(sink));
  sink.pub.init_destination = InitSink;
  sink.pub.empty_output_buffer = EmptySink;
  sink.pub.term_destination = TermSink;
  Picture picture{pixels, width, height, stride, format, captured};
  return RunCompressor(&sink.pub, CaptureJob, &picture);
}
