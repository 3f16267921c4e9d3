// SPDX-License-Identifier: GPL-2.0-or-later
// The reference back end: poppler's C++ wrapper, a new page renderer and a
// copied image for every page.
#include <atomic>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include "store/page_raster.h"
#if defined(PDFFOLDER_HAVE_SPLASH_CORE)
#include "store/splash_raster.h"
#endif

const char kTinyPdf[] =
    "%PDF-1.4\n"
    "1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n"
    "2 0 obj\n<</Type/Pages/Kids[3 0 R]/Count 1>>\nendobj\n"
    "3 0 obj\n<</Type/Page/Parent 2 0 R/MediaBox[0 0 1 1]>>\nendobj\n"
    "xref\n0 4\n"
    "0000000000 65535 f \n"
    "0000000009 00000 n \n"
    "0000000054 00000 n \n"
    "0000000105 00000 n \n"
    "trailer\n<</Size 4/Root 1 0 R>>\nstartxref\n166\n%%EOF\n";
const size_t kTinyPdfSize = sizeof(kTinyPdf) - 1;

const char kNotReadable[] = "not a readable PDF";

std::string EmptyBox(double width, double height) {
  char text[96];
  std::snprintf(text, sizeof text, "its page (crop box) is empty, %g x %g points", width, height);
  return text;
}
const char kPasswordProtected[] = "password protected";
const char kNoPages[] = "no pages";

namespace {

std::atomic<int64_t> render_deadline_ms{kRenderDeadline.count()};

}  // namespace

std::chrono::milliseconds RenderDeadline() {
  return std::chrono::milliseconds(render_deadline_ms.load());
}

std::string PastTimeLimit() {
  const int64_t ms = RenderDeadline().count();
  char text[96];
  if (ms % 1000 == 0) {
    std::snprintf(text, sizeof text, "still rendering at the time limit of %lld s",
                  static_cast<long long>(ms / 1000));
  } else {
    std::snprintf(text, sizeof text, "still rendering at the time limit of %lld ms",
                  static_cast<long long>(ms));
  }
  return text;
}

void SetRenderDeadline(std::chrono::milliseconds deadline) {
  render_deadline_ms.store(deadline.count());
}

namespace {

constexpr unsigned int kPaperColor = 0xFFFFFFFF;  // opaque white, ARGB

// The wrapper's image and the page it came from; both are destroyed after
// the render mutex is released, as the wrapper keeps nothing of the document
// in them that another render could touch.
class CppRenderedPage : public RenderedPage {
 public:
  CppRenderedPage(std::unique_ptr<poppler::page> page, poppler::image image)
      : page_(std::move(page)), image_(std::move(image)) {}

  bool Pixels(PagePixels* out) const override {
    if (!image_.is_valid() || image_.format() != poppler::image::format_argb32) return false;
    const int width = image_.width();
    const int height = image_.height();
    const int stride = image_.bytes_per_row();
    if (width <= 0 || height <= 0 || stride / 4 < width) return false;
    out->data = reinterpret_cast<const uint8_t*>(image_.const_data());
    out->width = static_cast<uint32_t>(width);
    out->height = static_cast<uint32_t>(height);
    out->stride = static_cast<size_t>(stride);
    return true;
  }

 private:
  std::unique_ptr<poppler::page> page_;
  poppler::image image_;
};

class CppRaster : public PageRaster {
 public:
  explicit CppRaster(std::unique_ptr<poppler::document> document)
      : document_(std::move(document)) {}

  int PageCount() const override { return document_->pages(); }

  bool HasPage(uint32_t page_index) override {
    return std::unique_ptr<poppler::page>(document_->create_page(static_cast<int>(page_index))) !=
           nullptr;
  }

  // The wrapper shows no object identities.
  uint32_t DistinctPages(uint32_t) override { return kUnknownPages; }

  // The wrapper takes no deadline and shows no resources: pages render
  // unbounded here, as they do where only the wrapper was built.
  std::unique_ptr<RenderedPage> Render(uint32_t page_index, uint32_t pixel_budget,
                                       std::string* refusal) override {
    PrimeSharedRenderState();
    std::unique_ptr<poppler::page> page(document_->create_page(static_cast<int>(page_index)));
    if (!page) return nullptr;
    const poppler::rectf crop = page->page_rect(poppler::crop_box);
    const double width = crop.width();
    const double height = crop.height();
    if (!(width > 0) || !(height > 0)) {
      if (refusal != nullptr) *refusal = EmptyBox(width, height);
      return nullptr;
    }
    // The longer side gets the budget; the page's own /Rotate turns the
    // picture but does not change which side that is.
    const double resolution = ResolutionFor(width, height, pixel_budget);
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_paper_color(kPaperColor);
    poppler::image image =
        renderer.render_page(page.get(), resolution, resolution, -1, -1, -1, -1, poppler::rotate_0);
    return std::make_unique<CppRenderedPage>(std::move(page), std::move(image));
  }

  std::string Refusal(uint32_t page_index) override {
    std::unique_ptr<poppler::page> page(document_->create_page(static_cast<int>(page_index)));
    if (!page) return std::string();
    const poppler::rectf crop = page->page_rect(poppler::crop_box);
    if (!(crop.width() > 0) || !(crop.height() > 0)) return EmptyBox(crop.width(), crop.height());
    return std::string();
  }

 private:
  std::unique_ptr<poppler::document> document_;
};

std::unique_ptr<PageRaster> OpenCppRaster(const char* data, size_t size, std::string& reason) {
  // The wrapper takes the length as an int; the cache never reads more than
  // 256 MiB, but a longer buffer must not wrap around to a short one.
  if (size > static_cast<size_t>(std::numeric_limits<int>::max())) {
    reason = kNotReadable;
    return nullptr;
  }
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(data, static_cast<int>(size)));
  if (!document) {
    reason = kNotReadable;
    return nullptr;
  }
  if (document->is_locked()) {
    reason = kPasswordProtected;
    return nullptr;
  }
  if (document->pages() <= 0) {
    reason = kNoPages;
    return nullptr;
  }
  return std::make_unique<CppRaster>(std::move(document));
}

}  // namespace

// poppler makes some of what all its documents share lazily, on the first
// render, without a lock: the default sRGB profile that every graphics
// state copies is a process-wide pointer that the first GfxState sets. Two
// documents rendering their first pages at once would both set it, one
// freeing the profile the other is copying. One render of a tiny page,
// once per process and before any render of ours (a listing needs none),
// makes it while no other thread of ours can be rendering; later renders
// only read it. Loading documents meanwhile is safe, as it is beside any
// render.
void PrimeSharedRenderState() {
  static std::once_flag primed;
  std::call_once(primed, [] {
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(kTinyPdf, static_cast<int>(kTinyPdfSize)));
    if (!document) return;
    std::unique_ptr<poppler::page> page(document->create_page(0));
    if (!page) return;
    poppler::page_renderer renderer;
    renderer.render_page(page.get(), 72, 72, -1, -1, -1, -1, poppler::rotate_0);
  });
}

std::unique_ptr<PageRaster> OpenPageRaster(Renderer renderer, const char* data, size_t size,
                                           std::string& reason) {
  switch (renderer) {
    case Renderer::kSplash:
#if defined(PDFFOLDER_HAVE_SPLASH_CORE)
      return OpenSplashRaster(data, size, reason);
#else
      reason = kNotReadable;
      return nullptr;
#endif
    case Renderer::kPopplerCpp:
      return OpenCppRaster(data, size, reason);
  }
  reason = kNotReadable;
  return nullptr;
}

#if !defined(PDFFOLDER_HAVE_SPLASH_CORE)
uint64_t DirectFills(DirectFill) { return 0; }
#endif
