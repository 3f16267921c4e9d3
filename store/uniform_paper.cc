// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/uniform_paper.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "store/jpeg_capture.h"
#include "store/jpeg_compressor.h"

namespace {

constexpr uint32_t kMcu = 16;
// MCU rows per band.
constexpr uint32_t kBandRows = 4;
// The widest small picture, in MCUs.
constexpr uint32_t kMaxSlotsPerRow = 128;
// Colours a band keeps one copy of; MCUs of further colours are copied each.
constexpr size_t kMaxColours = 64;
constexpr uint32_t kMixed = 0xFFFFFFFF;

class UniformPaper {
 public:
  UniformPaper(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride,
               PixelFormat format, const uint8_t* white_blocks)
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
        const uint32_t colour =
            white_blocks_ != nullptr && white_blocks_[i] != 0 ? 0xFFFFFF : McuColour(m, c);
        colour_[i] = colour;
        if (colour != kMixed) ++uniform;
      }
    }
    return uniform * 3 >= colour_.size();
  }

  // Writes the page's file from coefficients into dest. False after a
  // fatal libjpeg error.
  bool Write(FileDestination* dest) { return RunCompressor(&dest->pub, WriteJob, this); }

 private:
  // Runs within RunCompressor: nothing here may have a destructor.
  static bool WriteJob(jpeg_compress_struct* cinfo, void* context) {
    auto* self = static_cast<UniformPaper*>(context);
    cinfo->client_data = self;
    Configure(cinfo, self->width_, self->height_, self->format_);
    self->writer_access_ = cinfo->mem->access_virt_barray;
    cinfo->mem->access_virt_barray = Access;
    jvirt_barray_ptr arrays[kComponents];
    for (int ci = 0; ci < kComponents; ++ci)
      arrays[ci] = reinterpret_cast<jvirt_barray_ptr>(&self->array_[ci]);
    jpeg_write_coefficients(cinfo, arrays);
    jpeg_finish_compress(cinfo);
    return true;
  }

  // What libjpeg is handed as a component's coefficient array.
  struct Array {
    char unused;
  };

  uint32_t ColourAt(const uint8_t* p) const {
    if (format_ == PixelFormat::kRgb24)
      return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    uint32_t word;
    std::memcpy(&word, p, sizeof(word));
    return word & 0x00FFFFFF;
  }

  // The colour of MCU (m, c) of the full rows, or kMixed.
  uint32_t McuColour(uint32_t m, uint32_t c) const {
    const uint32_t x0 = c * kMcu;
    const uint32_t n = std::min(kMcu, width_ - x0);
    const uint8_t* first = pixels_ + static_cast<size_t>(m) * kMcu * stride_ +
                           static_cast<size_t>(x0) * bytes_per_pixel_;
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
    return WithoutThrowing([&] { return LayOutBand(b); });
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
        if (slot_[i] == kMixed && colours_.size() < kMaxColours)
          colours_.emplace_back(colour, slots);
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
        CopyMcu(m0 + static_cast<uint32_t>(i / columns_), static_cast<uint32_t>(i % columns_),
                next);
        ++next;
      }
    }
    // Slots left over repeat the first: computed, never used.
    for (uint32_t s = slots; s < slots_per_row_ * slot_rows; ++s) CopyMcu(m0, 0, s);
    if (!Capture(small_.data(), slots_per_row_ * kMcu, slot_rows * kMcu, small_stride_, format_,
                 &captured_)) {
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
    if (!Capture(first, width_, height_ - full_rows_ * kMcu, stride_, format_, &captured_))
      return false;
    band_ = kStrip;
    ++capture_;
    return true;
  }

  // Fills block row `row` of component ci (width blocks) into out. filled
  // says, per MCU, what out holds from the last time (0: not known), and
  // is brought up to date; an MCU whose blocks are there already (most of
  // the paper of the page: the same slot, from the same capture) is not
  // copied again.
  bool FillRow(int ci, const jpeg_component_info& comp, JDIMENSION row, JBLOCKROW out,
               uint64_t* filled) {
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
      std::memcpy(out[c * h], rows[(s / slots_per_row_) * v + yb][(s % slots_per_row_) * h],
                  bytes * h);
    }
    for (JDIMENSION bc = whole * h; bc < comp.width_in_blocks; ++bc) {
      const uint32_t s = slots[bc / h];
      std::memcpy(out[bc], rows[(s / slots_per_row_) * v + yb][(s % slots_per_row_) * h + bc % h],
                  bytes);
    }
    return true;
  }

  // The writer's access to the coefficient arrays.
  static JBLOCKARRAY Access(j_common_ptr common, jvirt_barray_ptr array, JDIMENSION start,
                            JDIMENSION count, boolean writable) {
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
      rows[i] = reinterpret_cast<JBLOCKROW>(
          coefficients.data() + static_cast<size_t>(i) * comp.width_in_blocks * DCTSIZE2);
      uint64_t* row_filled = filled.data() + static_cast<size_t>(i) * self->columns_;
      if (!self->FillRow(ci, comp, start + i, rows[i], row_filled))
        ERREXIT(common, JERR_BAD_VIRTUAL_ACCESS);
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
  uint32_t columns_;              // MCUs a row
  uint32_t full_rows_;            // MCU rows of 16 pixel rows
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

}  // namespace

bool WriteFromCoefficients(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride,
                           PixelFormat format, const uint8_t* white_blocks, bool always,
                           size_t initial, PageImage* file) {
  return WithoutThrowing([&] {
    UniformPaper paper(pixels, width, height, stride, format, white_blocks);
    if (!paper.Worthwhile() && !always) return false;
    FileDestination dest(file, initial);
    return paper.Write(&dest) && dest.Finish();
  });
}
