// SPDX-License-Identifier: GPL-2.0-or-later
// The Splash back end: poppler's core interface, one device per document
// whose bitmap is reused from page to page.
//
// The calls into poppler's core interface live in this file and the
// device's (splash_device.h and the shortcuts it names). That interface
// carries no stability promise between releases; splash_releases.h names
// the releases it was read in, and the package depends on the exact poppler
// library it was built with.
//
// The wrapper renders in XBGR8, four bytes a pixel, for its ARGB32 images;
// here the device renders in RGB8, the three bytes the JPEG file is made
// from, as pdftoppm does: Splash computes the same colours either way, and
// the bitmap (15 MB of the 20 for US Letter at 2560) and the work of
// clearing and compositing it per page shrink by a quarter.
// What it does not reproduce: the wrapper's copied XRef for every page (the
// document's own objects are parsed once), its new device, font engine and
// bitmap for every page, and the copy of that bitmap into its image.
// What it does beyond Splash, with the same bytes, is the device's
// (splash_device.h).
//
// Global parameters and poppler's message sink are not set up here. A small
// document of the C++ wrapper is kept open beside every document, so the
// wrapper's reference-counted set-up of globalParams is shared with any other
// poppler user in the process exactly as before, and poppler's messages keep
// going through the wrapper's own sink: the lines on standard error, or a
// host's poppler::set_debug_error_function, are the same as on the wrapper's
// path.
#include "store/splash_raster.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <ErrorCodes.h>
#include <GlobalParams.h>
#include <Object.h>
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>
#include <XRef.h>
#include <goo/GooString.h>
#include <poppler-document.h>
#include <splash/SplashBitmap.h>

#include "store/page_image_check.h"
#include "store/splash_device.h"

namespace {

// The refusal of a page for an oversized image.
std::string OversizedImage(const ImageSize& size) {
  char text[128];
  std::snprintf(text, sizeof text, "an image of %llu x %llu pixels, more than %llu",
                static_cast<unsigned long long>(size.width),
                static_cast<unsigned long long>(size.height),
                static_cast<unsigned long long>(kMaxImagePixels));
  return text;
}

constexpr char kTooManyCells[] = "a tiling pattern of more cells than the page has pixels";

// The devices of one document that are not rendering or being encoded.
//
// At most two are kept: one rendering page N+1 while page N's bitmap is read
// by the encoder is all a document's pipeline needs, since its renders are
// serialised. A third render at the same time gets a device of its own that
// is dropped afterwards, so rendering never waits for an encoding and no
// more than two bitmaps outlive their pages. When the last page in flight is
// done, only one is kept: an idle document holds one bitmap of its last page
// size (about 20 MB for US Letter at 2560 pixels: 3 bytes of colour and one
// of alpha a pixel) and its font engine: up to 16 scaled fonts with their
// glyph caches, 8 MiB at most (glyph_cache.h).
//
// Devices are taken under the render mutex and given back without it, so
// the slots are atomic. A device's destruction frees its bitmap and font
// engine and touches nothing of the document.
class DevicePool {
 public:
  DevicePool() = default;
  DevicePool(const DevicePool&) = delete;
  DevicePool& operator=(const DevicePool&) = delete;
  ~DevicePool() {
    for (std::atomic<SplashDevice*>& slot : idle_) delete slot.exchange(nullptr);
  }

  // Under the render mutex.
  SplashDevice* Take(PDFDoc* doc) {
    in_flight_.fetch_add(1);
    for (std::atomic<SplashDevice*>& slot : idle_) {
      if (SplashDevice* device = slot.exchange(nullptr)) return device;
    }
    SplashColor paper;
    paper[0] = paper[1] = paper[2] = 0xFF;
    paper[3] = 0;
    auto device = std::make_unique<SplashDevice>(paper);
    device->setFontAntialias(true);
    device->setFreeTypeHinting(false, false);
    device->setVectorAntialias(true);
    device->startDoc(doc);
    return device.release();
  }

  // From any thread; a device that failed half-way is never reused.
  void Give(SplashDevice* device, bool reusable) {
    std::unique_ptr<SplashDevice> owned(device);
    const bool last = in_flight_.fetch_sub(1) == 1;
    if (!reusable) return;
    for (std::atomic<SplashDevice*>& slot : idle_) {
      SplashDevice* empty = nullptr;
      if (last && slot.load() != nullptr) return;  // keep one while idle
      if (slot.compare_exchange_strong(empty, owned.get())) {
        owned.release();
        return;
      }
    }
  }

 private:
  std::atomic<SplashDevice*> idle_[2] = {};
  std::atomic<int> in_flight_{0};
};

class SplashRenderedPage : public RenderedPage {
 public:
  SplashRenderedPage(DevicePool* pool, SplashDevice* device) : pool_(pool), device_(device) {}
  ~SplashRenderedPage() override { pool_->Give(device_, reusable_); }
  SplashRenderedPage(const SplashRenderedPage&) = delete;
  SplashRenderedPage& operator=(const SplashRenderedPage&) = delete;

  void MarkReusable() { reusable_ = true; }

  bool Pixels(PagePixels* out) const override {
    if (!device_->Started()) return false;
    SplashBitmap* bitmap = device_->getBitmap();
    if (bitmap == nullptr || bitmap->getMode() != splashModeRGB8) return false;
    const int width = bitmap->getWidth();
    const int height = bitmap->getHeight();
    const int stride = bitmap->getRowSize();
    if (width <= 0 || height <= 0 || stride / 3 < width) return false;
    out->data = bitmap->getDataPtr();
    out->width = static_cast<uint32_t>(width);
    out->height = static_cast<uint32_t>(height);
    out->stride = static_cast<size_t>(stride);
    out->format = PixelFormat::kRgb24;
    out->white_blocks = device_->WhiteBlocks();
    return true;
  }

 private:
  DevicePool* pool_;
  SplashDevice* device_;
  bool reusable_ = false;
};

class SplashRaster : public PageRaster {
 public:
  SplashRaster(std::unique_ptr<poppler::document> params_anchor, std::unique_ptr<PDFDoc> doc)
      : params_anchor_(std::move(params_anchor)), doc_(std::move(doc)) {}

  int PageCount() const override { return doc_->getNumPages(); }

  bool HasPage(uint32_t page_index) override {
    return doc_->getCatalog()->getPage(static_cast<int>(page_index) + 1) != nullptr;
  }

  // Follows /Kids from the catalog's /Pages as poppler's own page tree walk
  // does (a kid that is a dictionary of /Type /Page or without /Kids is a
  // page), but takes each object once: a tree that names one node many
  // times holds only the pages of that node once. Pages only the walk could
  // reach are trimmed by the caller's own check with HasPage.
  uint32_t DistinctPages(uint32_t limit) override {
    XRef* xref = doc_->getXRef();
    const Object catalog = xref->fetch(xref->getRootNum(), xref->getRootGen());
    if (!catalog.isDict()) return kUnknownPages;
    const Object& root = catalog.dictLookupNF("Pages");
    if (!root.isRef()) return kUnknownPages;
    std::set<Ref> seen;
    std::vector<Ref> pending{root.getRef()};
    uint32_t pages = 0;
    while (!pending.empty() && pages < limit) {
      const Ref ref = pending.back();
      pending.pop_back();
      if (!seen.insert(ref).second) continue;
      const Object node = xref->fetch(ref);
      if (!node.isDict()) continue;
      const Object kids = node.dictLookup("Kids");
      if (node.isDict("Page") || !kids.isArray()) {
        ++pages;
        continue;
      }
      for (int i = kids.arrayGetLength() - 1; i >= 0; --i) {
        const Object& kid = kids.arrayGetNF(i);
        if (kid.isRef() && seen.count(kid.getRef()) == 0) pending.push_back(kid.getRef());
      }
    }
    return pages;
  }

  std::unique_ptr<RenderedPage> Render(uint32_t page_index, uint32_t pixel_budget,
                                       std::string* refusal) override {
    PrimeSharedRenderState();
    const int number = static_cast<int>(page_index) + 1;
    double width = 0;
    double height = 0;
    std::string refused;
    Page* page = Admit(page_index, &width, &height, &refused);
    if (page == nullptr) {
      if (refusal != nullptr && !refused.empty()) *refusal = std::move(refused);
      return nullptr;
    }
    const double resolution = ResolutionFor(width, height, pixel_budget);
    RenderClock clock{std::chrono::steady_clock::now() + RenderDeadline()};

    SplashDevice* device = devices_.Take(doc_.get());
    auto rendered = std::make_unique<SplashRenderedPage>(&devices_, device);
    device->ForgetPage();
    device->SetClock(&clock);
    doc_->displayPageSlice(
        device, number, resolution, resolution, 0, /*useMediaBox=*/false, /*crop=*/true,
        /*printing=*/false, -1, -1, -1, -1, PastDeadline, &clock, nullptr, nullptr,
        /*copyXRef=*/false);
    device->SetClock(nullptr);
    // A page given up half-way is no picture; its device goes, unreused.
    if (clock.expired) {
      if (refusal != nullptr) *refusal = clock.too_many_cells ? kTooManyCells : PastTimeLimit();
      return nullptr;
    }
    rendered->MarkReusable();
    return rendered;
  }

  std::string Refusal(uint32_t page_index) override {
    double width = 0;
    double height = 0;
    std::string refused;
    Admit(page_index, &width, &height, &refused);
    return refused;
  }

 private:
  // The page to render, with its crop box's size; null when it cannot be
  // had or is refused before drawing (refused then says why).
  Page* Admit(uint32_t page_index, double* width, double* height, std::string* refused) {
    // As the wrapper's create_page: the catalog's page, owned by the catalog.
    Page* page = doc_->getCatalog()->getPage(static_cast<int>(page_index) + 1);
    if (page == nullptr) return nullptr;
    const PDFRectangle* crop = page->getCropBox();
    *width = crop->x2 - crop->x1;
    *height = crop->y2 - crop->y1;
    if (!(*width > 0) || !(*height > 0)) {
      *refused = EmptyBox(*width, *height);
      return nullptr;
    }
    // poppler's image decoders do not ask for the deadline.
    const ImageSize oversized = FindOversizedImage(page, kMaxImagePixels);
    if (oversized.width != 0) {
      *refused = OversizedImage(oversized);
      return nullptr;
    }
    return page;
  }

  // Declared first, destroyed last: globalParams must outlive the document
  // and every device.
  std::unique_ptr<poppler::document> params_anchor_;
  std::unique_ptr<PDFDoc> doc_;  // owns the MemStream over the caller's bytes
  DevicePool devices_;           // destroyed first; no render is in flight then
};

// poppler stays loaded once a document was opened, even when the add-on is
// unloaded. poppler's first document makes fontconfig read the system's
// font configuration into memory that fontconfig's own globals point to; if
// poppler and fontconfig were unloaded with the add-on, that memory would be
// lost at each unload (some 170 KB), and a host that loads and unloads the
// add-on would lose it again each time. poppler 22.12's library has unique
// symbols, which already keep glibc from ever unloading it; 25.03's has
// none, so the add-on asks the loader to keep it, as the library that
// defines globalParams is already mapped (RTLD_NOLOAD: no file is opened).
// The add-on itself still unloads, and its caches go with it.
void KeepPopplerLoaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info info;
    if (::dladdr(static_cast<const void*>(&globalParams), &info) == 0 || info.dli_fname == nullptr)
      return;
    // The handle is dropped on purpose: with RTLD_NODELETE it pins the
    // library, which closing it again would not undo.
    ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  });
}

}  // namespace

std::unique_ptr<PageRaster> OpenSplashRaster(const char* data, size_t size, std::string& reason) {
  // The wrapper's own threshold, before it builds anything.
  if (data == nullptr || size < 10) {
    reason = kNotReadable;
    return nullptr;
  }
  std::unique_ptr<poppler::document> params_anchor(
      poppler::document::load_from_raw_data(kTinyPdf, static_cast<int>(kTinyPdfSize)));
  if (!params_anchor) {
    reason = kNotReadable;
    return nullptr;
  }
  KeepPopplerLoaded();
  // The stream reads the bytes in place; the document owns and deletes it.
  auto* stream = new MemStream(data, 0, static_cast<Goffset>(size), Object(objNull));
  auto doc = std::make_unique<PDFDoc>(stream, GooString(""), GooString(""));
  const int error = doc->getErrorCode();
  if (!doc->isOk() && error != errEncrypted) {
    reason = kNotReadable;
    return nullptr;
  }
  if (error == errEncrypted) {
    reason = kPasswordProtected;
    return nullptr;
  }
  if (doc->getNumPages() <= 0) {
    reason = kNoPages;
    return nullptr;
  }
  return std::make_unique<SplashRaster>(std::move(params_anchor), std::move(doc));
}
