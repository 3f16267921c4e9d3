#include "store/pdf_pages.h"

#include <utility>

#include "store/jpeg_encoder.h"

namespace {

uint32_t CountPages(const PageRaster* raster) {
  const int pages = raster ? raster->PageCount() : 0;
  return pages < 0 ? 0 : static_cast<uint32_t>(pages);
}

}  // namespace

std::unique_ptr<CPdfPages> CPdfPages::Load(std::vector<char> bytes, std::string& reason) {
  return Load(std::move(bytes), reason, kDefaultRenderer);
}

std::unique_ptr<CPdfPages> CPdfPages::Load(std::vector<char> bytes, std::string& reason, Renderer renderer) {
  // poppler keeps this address and reads the file from it for the document's
  // whole life; the vector is only ever moved from here on, never copied.
  std::unique_ptr<PageRaster> raster = OpenPageRaster(renderer, bytes.data(), bytes.size(), reason);
  if (!raster) return nullptr;
  return std::make_unique<CPdfPages>(std::move(bytes), std::move(raster));
}

CPdfPages::CPdfPages(std::vector<char> bytes, std::unique_ptr<PageRaster> raster)
    : bytes_(std::move(bytes)), raster_(std::move(raster)), page_count_(CountPages(raster_.get())) {}

// Members go in reverse order: the document before the bytes it reads.
CPdfPages::~CPdfPages() = default;

std::unique_ptr<RenderedPage> CPdfPages::RenderPage(uint32_t page_index, uint32_t pixel_budget) const {
  if (pixel_budget == 0 || page_index >= page_count_) return nullptr;
  std::lock_guard<std::mutex> lock(render_mutex_);
  return raster_->Render(page_index, pixel_budget);
}

bool CPdfPages::RenderJpeg(uint32_t page_index, uint32_t pixel_budget, std::vector<uint8_t>& out) const {
  // Encoding runs without the render mutex, so another thread can render the
  // next page of this document meanwhile; the rendered page's buffers go
  // back to the document when it is destroyed here.
  std::unique_ptr<RenderedPage> rendered = RenderPage(page_index, pixel_budget);
  PagePixels pixels;
  if (!rendered || !rendered->Pixels(&pixels)) return false;
  return EncodeJpegPixels(pixels.data, pixels.width, pixels.height, pixels.stride, out);
}
