// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/jpeg_encoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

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

// Room reserved at the start: half a byte a pixel holds the files of text
// and drawings (about a fifth) without growing; photos and noise grow it once
// or twice. Bytes reserved and never written are never made resident.
size_t InitialRoom(uint32_t width, uint32_t height) {
  const size_t room = static_cast<size_t>(width) * height / 2;
  return room < kMinInitialRoom ? kMinInitialRoom : room;
}

// The settings of every compressor here: those of the page's file.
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

void StartErrors(jpeg_error_mgr* pub) {
  jpeg_std_error(pub);
  pub->error_exit = ErrorExit;
  pub->output_message = OutputMessage;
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
  StartErrors(&error.pub);
  cinfo.err = &error.pub;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }

  jpeg_create_compress(&cinfo);
  cinfo.dest = &dest->pub;
  Configure(&cinfo, width, height, format);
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

bool CompressInto(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride, PixelFormat format,
                  size_t initial, PageImage* file) {
  Destination dest;
  std::memset(&dest, 0, sizeof(dest));
  dest.pub.init_destination = InitDestination;
  dest.pub.empty_output_buffer = EmptyOutputBuffer;
  dest.pub.term_destination = TermDestination;
  dest.file = file;
  dest.initial = initial;
  if (!Compress(pixels, width, height, stride, format, &dest) || dest.written == 0) return false;
  file->resize(dest.written);  // shrinking never moves the bytes
  return true;
}

// ---------------------------------------------------------------------------
// Paper for free.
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
// and we capture (see Capture below). The page's file is then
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

constexpr uint32_t kMcu = 16;
// MCU rows per band.
constexpr uint32_t kBandRows = 4;
// The widest small picture, in MCUs.
constexpr uint32_t kMaxSlotsPerRow = 128;
// Colours a band keeps one copy of; MCUs of further colours are copied each.
constexpr size_t kMaxColours = 64;
constexpr uint32_t kMixed = 0xFFFFFFFF;
constexpr int kComponents = 3;

// The coefficients of a picture, as libjpeg's compressor computed them.
struct Captured {
  struct Array {
    std::vector<JCOEF> coefficients;
    std::vector<JBLOCKROW> row;
  };
  Array array[kComponents];
  int requested = 0;
};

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

boolean EmptySink(j_compress_ptr cinfo) {
  InitSink(cinfo);
  return TRUE;
}

void TermSink(j_compress_ptr) {}

template <typename T>
bool Resize(std::vector<T>* v, size_t n) {
  try {
    v->resize(n);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// A compressor in progressive mode computes every coefficient of the
// picture into arrays from its memory manager before it writes any scan
// but the first (DC only, cheap): the arrays it asks for are handed out
// from a Captured, and the compressor is dropped after its last row. The
// coefficients do not depend on the mode: the quantisation is the same, and
// the scans only divide up how they are written.
jvirt_barray_ptr RequestBlocks(j_common_ptr common, int, boolean, JDIMENSION columns, JDIMENSION rows, JDIMENSION) {
  auto* captured = static_cast<Captured*>(common->client_data);
  if (captured->requested == kComponents) ERREXIT(common, JERR_BAD_VIRTUAL_ACCESS);
  Captured::Array& array = captured->array[captured->requested++];
  if (!Resize(&array.coefficients, static_cast<size_t>(columns) * rows * DCTSIZE2) || !Resize(&array.row, rows)) {
    ERREXIT1(common, JERR_OUT_OF_MEMORY, 12);
  }
  for (JDIMENSION r = 0; r < rows; ++r) {
    array.row[r] = reinterpret_cast<JBLOCKROW>(array.coefficients.data() + static_cast<size_t>(r) * columns * DCTSIZE2);
  }
  return reinterpret_cast<jvirt_barray_ptr>(&array);
}

JBLOCKARRAY AccessCaptured(j_common_ptr common, jvirt_barray_ptr ptr, JDIMENSION start, JDIMENSION count, boolean) {
  auto* array = reinterpret_cast<Captured::Array*>(ptr);
  if (static_cast<size_t>(start) + count > array->row.size()) ERREXIT(common, JERR_BAD_VIRTUAL_ACCESS);
  return array->row.data() + start;
}

// Captures the coefficients of a picture. False after a fatal libjpeg
// error; as in Compress, nothing here may have a destructor.
bool Capture(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride, PixelFormat format,
             Captured* captured) {
  jpeg_compress_struct cinfo;
  ErrorManager error;
  Sink sink;
  std::memset(&cinfo, 0, sizeof(cinfo));
  std::memset(&error, 0, sizeof(error));
  std::memset(&sink, 0, sizeof(sink));
  sink.pub.init_destination = InitSink;
  sink.pub.empty_output_buffer = EmptySink;
  sink.pub.term_destination = TermSink;
  StartErrors(&error.pub);
  cinfo.err = &error.pub;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  cinfo.dest = &sink.pub;
  cinfo.client_data = captured;
  captured->requested = 0;
  cinfo.mem->request_virt_barray = RequestBlocks;
  cinfo.mem->access_virt_barray = AccessCaptured;
  Configure(&cinfo, width, height, format);
  jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  JSAMPROW rows[kRowsPerCall];
  while (cinfo.next_scanline < cinfo.image_height) {
    const JDIMENSION first = cinfo.next_scanline;
    JDIMENSION count = cinfo.image_height - first;
    if (count > kRowsPerCall) count = kRowsPerCall;
    for (JDIMENSION i = 0; i < count; ++i) {
      rows[i] = const_cast<JSAMPROW>(pixels + (static_cast<size_t>(first) + i) * stride);
    }
    jpeg_write_scanlines(&cinfo, rows, count);
  }
  const bool whole = captured->requested == kComponents;
  jpeg_destroy_compress(&cinfo);
  return whole;
}

class UniformPaper {
 public:
  UniformPaper(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride, PixelFormat format,
               const uint8_t* white_blocks)
      : pixels_(pixels),
        white_blocks_(white_blocks),
        width_(width),
        height_(height),
        stride_(stride),
        format_(format),
        bytes_per_pixel_(format == PixelFormat::kRgb24 ? 3 : 4),
        columns_((width + kMcu - 1) / kMcu),
        full_rows_(height / kMcu) {}
  UniformPaper(const UniformPaper&) = delete;
  UniformPaper& operator=(const UniformPaper&) = delete;

  // Finds the MCUs of one colour; whether they are enough to pay for the
  // detour.
  bool Worthwhile() {
    if (full_rows_ == 0) return false;
    colour_.resize(static_cast<size_t>(full_rows_) * columns_);
    size_t uniform = 0;
    for (uint32_t m = 0; m < full_rows_; ++m) {
      for (uint32_t c = 0; c < columns_; ++c) {
        const size_t i = static_cast<size_t>(m) * columns_ + c;
        const uint32_t colour = white_blocks_ != nullptr && white_blocks_[i] != 0 ? 0xFFFFFF : McuColour(m, c);
        colour_[i] = colour;
        if (colour != kMixed) ++uniform;
      }
    }
    return uniform * 3 >= colour_.size();
  }

  // Writes the page's file from coefficients. False after a fatal libjpeg
  // error; as Compress, nothing here may have a destructor.
  bool Write(Destination* dest) {
    jpeg_compress_struct cinfo;
    ErrorManager error;
    std::memset(&cinfo, 0, sizeof(cinfo));
    std::memset(&error, 0, sizeof(error));
    StartErrors(&error.pub);
    cinfo.err = &error.pub;
    if (setjmp(error.jump) != 0) {
      jpeg_destroy_compress(&cinfo);
      return false;
    }
    jpeg_create_compress(&cinfo);
    cinfo.dest = &dest->pub;
    cinfo.client_data = this;
    Configure(&cinfo, width_, height_, format_);
    writer_access_ = cinfo.mem->access_virt_barray;
    cinfo.mem->access_virt_barray = Access;
    jvirt_barray_ptr arrays[kComponents];
    for (int ci = 0; ci < kComponents; ++ci) arrays[ci] = reinterpret_cast<jvirt_barray_ptr>(&array_[ci]);
    jpeg_write_coefficients(&cinfo, arrays);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
  }

 private:
  // What libjpeg is handed as a component's coefficient array.
  struct Array {
    char unused;
  };

  uint32_t ColourAt(const uint8_t* p) const {
    if (format_ == PixelFormat::kRgb24) return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    uint32_t word;
    std::memcpy(&word, p, sizeof(word));
    return word & 0x00FFFFFF;
  }

  // The colour of MCU (m, c) of the full rows, or kMixed.
  uint32_t McuColour(uint32_t m, uint32_t c) const {
    const uint32_t x0 = c * kMcu;
    const uint32_t n = std::min(kMcu, width_ - x0);
    const uint8_t* first = pixels_ + static_cast<size_t>(m) * kMcu * stride_ + static_cast<size_t>(x0) * bytes_per_pixel_;
    const uint32_t colour = ColourAt(first);
    if (format_ == PixelFormat::kRgb24) {
      // The first row is one colour if it equals itself shifted by a
      // pixel; every other row must equal the first.
      const size_t row_bytes = static_cast<size_t>(n) * 3;
      if (std::memcmp(first, first + 3, row_bytes - 3) != 0) return kMixed;
      for (uint32_t y = 1; y < kMcu; ++y) {
        if (std::memcmp(first, first + y * stride_, row_bytes) != 0) return kMixed;
      }
      return colour;
    }
    for (uint32_t y = 0; y < kMcu; ++y) {
      const uint8_t* row = first + y * stride_;
      for (uint32_t x = 0; x < n; ++x) {
        if (ColourAt(row + static_cast<size_t>(x) * 4) != colour) return kMixed;
      }
    }
    return colour;
  }

  // Copies MCU (m, c) of the page into slot s of the small picture, its
  // last column repeated where the page ends within it.
  void CopyMcu(uint32_t m, uint32_t c, uint32_t s) {
    const uint32_t x0 = c * kMcu;
    const uint32_t n = std::min(kMcu, width_ - x0);
    const size_t bpp = bytes_per_pixel_;
    const uint8_t* from = pixels_ + static_cast<size_t>(m) * kMcu * stride_ + x0 * bpp;
    uint8_t* to = small_.data() + static_cast<size_t>(s / slots_per_row_) * kMcu * small_stride_ +
                  static_cast<size_t>(s % slots_per_row_) * kMcu * bpp;
    for (uint32_t y = 0; y < kMcu; ++y) {
      std::memcpy(to, from, n * bpp);
      for (uint32_t x = n; x < kMcu; ++x) std::memcpy(to + x * bpp, from + (n - 1) * bpp, bpp);
      from += stride_;
      to += small_stride_;
    }
  }

  // Lays out band b's small picture and captures its coefficients. Runs
  // within libjpeg's calls, where no exception may pass.
  bool BuildBand(uint32_t b) {
    try {
      return LayOutBand(b);
    } catch (const std::bad_alloc&) {
      return false;
    } catch (const std::length_error&) {
      return false;
    }
  }

  bool LayOutBand(uint32_t b) {
    band_ = kNoBand;
    const uint32_t m0 = b * kBandRows;
    const uint32_t m1 = std::min(full_rows_, m0 + kBandRows);
    const size_t mcus = static_cast<size_t>(m1 - m0) * columns_;
    slot_.resize(mcus);
    colours_.clear();
    uint32_t slots = 0;
    for (size_t i = 0; i < mcus; ++i) {
      const uint32_t colour = colour_[static_cast<size_t>(m0) * columns_ + i];
      slot_[i] = kMixed;
      if (colour != kMixed) {
        for (const auto& known : colours_) {
          if (known.first == colour) slot_[i] = known.second;
        }
        if (slot_[i] == kMixed && colours_.size() < kMaxColours) colours_.emplace_back(colour, slots);
      }
      if (slot_[i] == kMixed) slot_[i] = slots++;
    }
    // As square as the widest row allows, with no more than a row's worth
    // of slots unused.
    const uint32_t slot_rows = (slots + kMaxSlotsPerRow - 1) / kMaxSlotsPerRow;
    slots_per_row_ = (slots + slot_rows - 1) / slot_rows;
    small_stride_ = static_cast<size_t>(slots_per_row_) * kMcu * bytes_per_pixel_;
    small_.resize(small_stride_ * slot_rows * kMcu);
    uint32_t next = 0;
    for (size_t i = 0; i < mcus; ++i) {
      if (slot_[i] == next) {
        CopyMcu(m0 + static_cast<uint32_t>(i / columns_), static_cast<uint32_t>(i % columns_), next);
        ++next;
      }
    }
    // Slots left over repeat the first: computed, never used.
    for (uint32_t s = slots; s < slots_per_row_ * slot_rows; ++s) CopyMcu(m0, 0, s);
    if (!Capture(small_.data(), slots_per_row_ * kMcu, slot_rows * kMcu, small_stride_, format_, &captured_)) {
      return false;
    }
    band_ = b;
    ++capture_;
    return true;
  }

  // The partial MCU row at the bottom, as a strip of the page's width.
  bool BuildStrip() {
    band_ = kNoBand;
    const uint8_t* first = pixels_ + static_cast<size_t>(full_rows_) * kMcu * stride_;
    if (!Capture(first, width_, height_ - full_rows_ * kMcu, stride_, format_, &captured_)) return false;
    band_ = kStrip;
    ++capture_;
    return true;
  }

  // Fills block row `row` of component ci (width blocks) into out. filled
  // says, per MCU, what out holds from the last time (0: not known), and
  // is brought up to date; an MCU whose blocks are there already (most of
  // the paper of the page: the same slot, from the same capture) is not
  // copied again.
  bool FillRow(int ci, const jpeg_component_info& comp, JDIMENSION row, JBLOCKROW out, uint64_t* filled) {
    const uint32_t h = comp.h_samp_factor;
    const uint32_t v = comp.v_samp_factor;
    const uint32_t m = row / v;
    const uint32_t yb = row % v;
    const size_t bytes = sizeof(JBLOCK);
    if (m >= full_rows_) {
      if (band_ != kStrip && !BuildStrip()) return false;
      const std::vector<JBLOCKROW>& rows = captured_.array[ci].row;
      const JDIMENSION r = row - full_rows_ * v;
      if (r >= rows.size()) {
        std::memset(out, 0, comp.width_in_blocks * bytes);  // never read: a dummy row
      } else {
        std::memcpy(out, rows[r], comp.width_in_blocks * bytes);
      }
      std::fill(filled, filled + columns_, 0);
      return true;
    }
    if (band_ != m / kBandRows && !BuildBand(m / kBandRows)) return false;
    const uint32_t* slots = slot_.data() + static_cast<size_t>(m - band_ * kBandRows) * columns_;
    const std::vector<JBLOCKROW>& rows = captured_.array[ci].row;
    // An MCU's blocks of a row lie side by side in both: copied at once.
    const uint32_t whole = comp.width_in_blocks / h;
    const uint64_t from = (capture_ << 40) | (static_cast<uint64_t>(yb) << 32);
    for (uint32_t c = 0; c < whole; ++c) {
      const uint32_t s = slots[c];
      if (filled[c] == (from | s)) continue;
      filled[c] = from | s;
      std::memcpy(out[c * h], rows[(s / slots_per_row_) * v + yb][(s % slots_per_row_) * h], bytes * h);
    }
    for (JDIMENSION bc = whole * h; bc < comp.width_in_blocks; ++bc) {
      const uint32_t s = slots[bc / h];
      std::memcpy(out[bc], rows[(s / slots_per_row_) * v + yb][(s % slots_per_row_) * h + bc % h], bytes);
    }
    return true;
  }

  // The writer's access to the coefficient arrays.
  static JBLOCKARRAY Access(j_common_ptr common, jvirt_barray_ptr array, JDIMENSION start, JDIMENSION count,
                            boolean writable) {
    auto* self = static_cast<UniformPaper*>(common->client_data);
    int ci = 0;
    while (ci < kComponents && array != reinterpret_cast<jvirt_barray_ptr>(&self->array_[ci])) ++ci;
    if (ci == kComponents) return self->writer_access_(common, array, start, count, writable);
    auto* cinfo = reinterpret_cast<j_compress_ptr>(common);
    const jpeg_component_info& comp = cinfo->comp_info[ci];
    std::vector<JCOEF>& coefficients = self->coefficients_[ci];
    std::vector<JBLOCKROW>& rows = self->rows_[ci];
    std::vector<uint64_t>& filled = self->filled_[ci];
    const size_t before = coefficients.size();
    if (!Resize(&coefficients, static_cast<size_t>(count) * comp.width_in_blocks * DCTSIZE2) ||
        !Resize(&rows, count) || !Resize(&filled, static_cast<size_t>(count) * self->columns_)) {
      ERREXIT1(common, JERR_OUT_OF_MEMORY, 13);
    }
    // Rows moved hold nothing known (rows the writer may change are
    // forgotten below, as they are handed out).
    if (coefficients.size() != before) std::fill(filled.begin(), filled.end(), 0);
    for (JDIMENSION i = 0; i < count; ++i) {
      rows[i] = reinterpret_cast<JBLOCKROW>(coefficients.data() + static_cast<size_t>(i) * comp.width_in_blocks * DCTSIZE2);
      uint64_t* row_filled = filled.data() + static_cast<size_t>(i) * self->columns_;
      if (!self->FillRow(ci, comp, start + i, rows[i], row_filled)) ERREXIT(common, JERR_BAD_VIRTUAL_ACCESS);
      if (writable) std::fill(row_filled, row_filled + self->columns_, 0);
    }
    return rows.data();
  }

  static constexpr uint32_t kNoBand = 0xFFFFFFFF;
  static constexpr uint32_t kStrip = 0xFFFFFFFE;

  const uint8_t* pixels_;
  const uint8_t* white_blocks_;  // may be null
  uint32_t width_;
  uint32_t height_;
  size_t stride_;
  PixelFormat format_;
  uint32_t bytes_per_pixel_;
  uint32_t columns_;    // MCUs a row
  uint32_t full_rows_;  // MCU rows of 16 pixel rows
  std::vector<uint32_t> colour_;  // per MCU of the full rows
  Array array_[kComponents];
  decltype(jpeg_memory_mgr::access_virt_barray) writer_access_ = nullptr;
  std::vector<JCOEF> coefficients_[kComponents];  // the rows handed out
  std::vector<JBLOCKROW> rows_[kComponents];
  std::vector<uint64_t> filled_[kComponents];  // per row handed out, per MCU: see FillRow
  uint64_t capture_ = 0;  // captures made: an MCU's coefficients are known by capture and slot

  // The band captured.
  uint32_t band_ = kNoBand;
  std::vector<uint32_t> slot_;  // per MCU of the band
  std::vector<std::pair<uint32_t, uint32_t>> colours_;
  uint32_t slots_per_row_ = 1;
  size_t small_stride_ = 0;
  std::vector<uint8_t> small_;
  Captured captured_;
};

// The page's file from coefficients into *file; false if it could not be
// made so (the plain way may still succeed).
bool WriteFromCoefficients(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride, PixelFormat format,
                           const uint8_t* white_blocks, bool always, size_t initial, PageImage* file) {
  try {
    UniformPaper paper(pixels, width, height, stride, format, white_blocks);
    if (!paper.Worthwhile() && !always) return false;
    Destination dest;
    std::memset(&dest, 0, sizeof(dest));
    dest.pub.init_destination = InitDestination;
    dest.pub.empty_output_buffer = EmptyOutputBuffer;
    dest.pub.term_destination = TermDestination;
    dest.file = file;
    dest.initial = initial;
    if (!paper.Write(&dest) || dest.written == 0) return false;
    file->resize(dest.written);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// Whether the libjpeg this process runs with computes coefficients as the
// shortcut expects (every version so far does): a picture made to need
// every part of it, both ways, once.
bool ShortcutAgrees() {
  static const bool agrees = [] {
    constexpr uint32_t kWidth = 53, kHeight = 41;
    std::vector<uint8_t> rgb(kWidth * kHeight * 3, 0xFF);
    uint32_t state = 26;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        state = state * 1103515245u + 12345u;
        if ((x / 16 + y / 16) % 2 == 1) rgb[(y * kWidth + x) * 3 + (state >> 30) % 3] = static_cast<uint8_t>(state >> 8);
      }
    }
    PageImage plain, blocks;
    const size_t initial = InitialRoom(kWidth, kHeight);
    return CompressInto(rgb.data(), kWidth, kHeight, kWidth * 3, PixelFormat::kRgb24, initial, &plain) &&
           WriteFromCoefficients(rgb.data(), kWidth, kHeight, kWidth * 3, PixelFormat::kRgb24, nullptr, true,
                                 initial, &blocks) &&
           plain == blocks;
  }();
  return agrees;
}

}  // namespace

bool EncodeJpegPixels(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride, PageImage& out,
                      PixelFormat format, JpegPath path, const uint8_t* white_blocks) {
  PageImage file;
  const size_t initial = InitialRoom(width, height);
  bool done = false;
  if (path == JpegPath::kBlocks) {
    if (!WriteFromCoefficients(pixels, width, height, stride, format, white_blocks, true, initial, &file)) return false;
    done = true;
  } else if (path == JpegPath::kChosen && ShortcutAgrees()) {
    done = WriteFromCoefficients(pixels, width, height, stride, format, white_blocks, false, initial, &file);
  }
  // The plain way also gives libjpeg's own error for a picture it refuses.
  if (!done && !CompressInto(pixels, width, height, stride, format, initial, &file)) return false;
  out.swap(file);
  return true;
}

bool EncodeJpegPixels(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride,
                      std::vector<uint8_t>& out, PixelFormat format, JpegPath path, const uint8_t* white_blocks) {
  PageImage file;
  if (!EncodeJpegPixels(pixels, width, height, stride, file, format, path, white_blocks)) return false;
  out.assign(file.begin(), file.end());
  return true;
}
