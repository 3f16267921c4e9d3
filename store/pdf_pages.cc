// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/pdf_pages.h"

#include <utility>

#include "store/jpeg_encoder.h"
#include "store/xref_check.h"

namespace {

// The number of pages that can be had among the first claimed ones: the
// largest n with page n - 1 reachable (reachable pages are a prefix).
uint32_t ReachablePages(PageRaster& raster, uint32_t claimed) {
  uint32_t low = 0, high = claimed;  // low pages reachable; more than high not
  while (low < high) {
    const uint32_t middle = low + (high - low + 1) / 2;
    if (raster.HasPage(middle - 1)) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return low;
}

}  // namespace

std::unique_ptr<CPdfPages> CPdfPages::Load(PdfBytes bytes, std::string& reason) {
  return Load(std::move(bytes), reason, kDefaultRenderer);
}

std::unique_ptr<CPdfPages> CPdfPages::Load(PdfBytes bytes, std::string& reason, Renderer renderer) {
  // poppler sizes its cross-reference table from the file's claims before
  // it checks them; a claim the file's length cannot back is refused first.
  if (!PlausibleObjectCount(bytes.data(), bytes.size())) {
    reason = kNotReadable;
    return nullptr;
  }
  // poppler keeps this address and reads the file from it for the document's
  // whole life; the buffer is only ever moved from here on, never copied.
  std::unique_ptr<PageRaster> raster = OpenPageRaster(renderer, bytes.data(), bytes.size(), reason);
  if (!raster) return nullptr;
  const int reported = raster->PageCount();
  uint32_t pages = reported < 0 ? 0 : static_cast<uint32_t>(reported);
  // Not yet shared: no other thread can use the raster, so no render mutex.
  const size_t plausible = bytes.size() / kMinBytesPerPage;
  if (pages > plausible) {
    // What the tree holds, by distinct objects (no more than claimed); where
    // the back end cannot count them, no more than the file could hold.
    uint32_t bound = raster->DistinctPages(pages);
    if (bound == PageRaster::kUnknownPages) bound = static_cast<uint32_t>(plausible);
    pages = ReachablePages(*raster, bound);
    if (pages == 0) {
      reason = kNoPages;
      return nullptr;
    }
  }
  return std::make_unique<CPdfPages>(std::move(bytes), std::move(raster), pages);
}

CPdfPages::CPdfPages(PdfBytes bytes, std::unique_ptr<PageRaster> raster, uint32_t page_count)
    : bytes_(std::move(bytes)), raster_(std::move(raster)), page_count_(page_count) {}

// Members go in reverse order: the document before the bytes it reads.
CPdfPages::~CPdfPages() = default;

std::unique_ptr<RenderedPage> CPdfPages::RenderPage(uint32_t page_index, uint32_t pixel_budget,
                                                    std::string* refusal) const {
  if (pixel_budget == 0 || page_index >= page_count_) return nullptr;
  std::lock_guard<std::mutex> lock(render_mutex_);
  return raster_->Render(page_index, pixel_budget, refusal);
}

namespace {

template <typename Bytes>
bool RenderAndEncode(const CPdfPages& pages, uint32_t page_index, uint32_t pixel_budget, Bytes& out,
                     std::string* refusal) {
  // Encoding runs without the render mutex, so another thread can render the
  // next page of this document meanwhile; the rendered page's buffers go
  // back to the document when it is destroyed here.
  std::unique_ptr<RenderedPage> rendered = pages.RenderPage(page_index, pixel_budget, refusal);
  PagePixels pixels;
  if (!rendered || !rendered->Pixels(&pixels)) return false;
  return EncodeJpegPixels(pixels.data, pixels.width, pixels.height, pixels.stride, out,
                          pixels.format, JpegPath::kChosen, pixels.white_blocks);
}

}  // namespace

bool CPdfPages::RenderJpeg(uint32_t page_index, uint32_t pixel_budget, PageImage& out,
                           std::string* refusal) const {
  return RenderAndEncode(*this, page_index, pixel_budget, out, refusal);
}

bool CPdfPages::RenderJpeg(uint32_t page_index, uint32_t pixel_budget,
                           std::vector<uint8_t>& out) const {
  return RenderAndEncode(*this, page_index, pixel_budget, out, nullptr);
}
