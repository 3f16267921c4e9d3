#include "store/pdf_pages.h"

#include <limits>
#include <utility>

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include "store/jpeg_encoder.h"

namespace {

constexpr unsigned int kPaperColor = 0xFFFFFFFF;  // opaque white, ARGB

uint32_t CountPages(const poppler::document& document) {
  const int pages = document.pages();
  return pages < 0 ? 0 : static_cast<uint32_t>(pages);
}

}  // namespace

std::unique_ptr<CPdfPages> CPdfPages::Load(std::vector<char> bytes, std::string& reason) {
  // poppler takes the length as an int; the cache never reads more than
  // 256 MiB, but a longer vector must not wrap around to a short one.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    reason = "not a readable PDF";
    return nullptr;
  }
  // poppler keeps this address and reads the file from it for the document's
  // whole life; the vector is only ever moved from here on, never copied.
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!document) {
    reason = "not a readable PDF";
    return nullptr;
  }
  if (document->is_locked()) {
    reason = "password protected";
    return nullptr;
  }
  if (document->pages() <= 0) {
    reason = "no pages";
    return nullptr;
  }
  return std::make_unique<CPdfPages>(std::move(bytes), std::move(document));
}

CPdfPages::CPdfPages(std::vector<char> bytes, std::unique_ptr<poppler::document> document)
    : bytes_(std::move(bytes)),
      document_(std::move(document)),
      page_count_(document_ ? CountPages(*document_) : 0) {}

// Members go in reverse order: the document before the bytes it reads.
CPdfPages::~CPdfPages() = default;

bool CPdfPages::RenderImage(uint32_t page_index, uint32_t pixel_budget, poppler::image& image) const {
  if (pixel_budget == 0 || page_index >= page_count_) return false;

  // Declared outside the lock: only what touches the document needs it, and
  // these are destroyed after the lock is released.
  std::unique_ptr<poppler::page> page;
  poppler::page_renderer renderer;
  {
    std::lock_guard<std::mutex> lock(render_mutex_);
    page.reset(document_->create_page(static_cast<int>(page_index)));
    if (!page) return false;
    const poppler::rectf crop = page->page_rect(poppler::crop_box);
    const double width = crop.width();
    const double height = crop.height();
    if (!(width > 0) || !(height > 0)) {
      page.reset();  // still under the lock: poppler's page belongs to the document
      return false;
    }
    // The longer side gets the budget; the page's own /Rotate turns the
    // picture but does not change which side that is.
    const double resolution = static_cast<double>(pixel_budget) / (width >= height ? width : height) * 72.0;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_paper_color(kPaperColor);
    image = renderer.render_page(page.get(), resolution, resolution, -1, -1, -1, -1, poppler::rotate_0);
  }
  return true;
}

bool CPdfPages::RenderJpeg(uint32_t page_index, uint32_t pixel_budget, std::vector<uint8_t>& out) const {
  poppler::image image;
  if (!RenderImage(page_index, pixel_budget, image)) return false;
  // Encoding runs without the render mutex, so another thread can render the
  // next page of this document meanwhile.
  if (!image.is_valid() || image.format() != poppler::image::format_argb32) return false;
  return EncodeJpeg(image, out);
}
