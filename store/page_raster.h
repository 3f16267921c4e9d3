// SPDX-License-Identifier: GPL-2.0-or-later
// The rasteriser behind CPdfPages: one open document of a poppler back end
// and the rendering of its pages into memory, internal to the document store.
//
// Two back ends give the same pictures:
//   - Renderer::kSplash drives poppler's core interface directly: one Splash
//     device per document whose bitmap is reused from page to page, the
//     document's objects parsed once. The add-on uses it wherever poppler's
//     private headers were found at build time.
//   - Renderer::kPopplerCpp goes through poppler's C++ wrapper, which builds a
//     new device, a copied XRef and a copied bitmap for every page. It is the
//     reference the other must match byte for byte, and the fall-back where
//     the core headers are missing.
//
// Thread-safety: a PageRaster is not thread-safe. Every call of Render, and
// PageCount, must be serialised by the caller (CPdfPages' render mutex).
// A RenderedPage may be read and destroyed without that lock, also while
// another thread renders the next page of the same document.
#ifndef PDFFOLDER_STORE_PAGE_RASTER_H_
#define PDFFOLDER_STORE_PAGE_RASTER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "store/jpeg_encoder.h"

enum class Renderer {
  kSplash,
  kPopplerCpp,
};

// The back end the add-on uses.
#if defined(PDFFOLDER_HAVE_SPLASH_CORE)
constexpr Renderer kDefaultRenderer = Renderer::kSplash;
#else
constexpr Renderer kDefaultRenderer = Renderer::kPopplerCpp;
#endif

// Rendered pixels read in place: height rows of width pixels in format,
// each row starting stride bytes after the previous one.
struct PagePixels {
  const uint8_t* data = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;
  PixelFormat format = PixelFormat::kArgb32;
  // Optional: one byte per 16x16 block of the rows of whole blocks
  // (height / 16 rows of (width + 15) / 16), non-zero where every pixel is
  // known to be white paper; the back end learns it while compositing.
  const uint8_t* white_blocks = nullptr;
};

// What a render leaves behind for encoding, after the render mutex is
// released. Destroying it gives its buffers back to the back end.
class RenderedPage {
 public:
  virtual ~RenderedPage() = default;
  // False when the back end produced no usable picture.
  virtual bool Pixels(PagePixels* out) const = 0;
};

class PageRaster {
 public:
  virtual ~PageRaster() = default;

  // The number of pages the document reports; may be negative.
  virtual int PageCount() const = 0;

  // Whether page_index (0-based) can be had. Pages are found by walking the
  // page tree in order, so the pages that can be had are a prefix of those
  // reported; asking costs a walk up to page_index, once.
  virtual bool HasPage(uint32_t page_index) = 0;

  // How many distinct page objects the page tree reaches, counting no
  // further than limit; kUnknownPages when the back end cannot tell. A tree
  // may name one page object again and again, and a walk that follows every
  // name costs what the file claims rather than what it holds; this walk
  // visits each object once.
  static constexpr uint32_t kUnknownPages = UINT32_MAX;
  virtual uint32_t DistinctPages(uint32_t limit) = 0;

  // Renders page_index (0-based, below the page count) with its longer side
  // at pixel_budget (> 0) pixels. Null when the page cannot be had, its crop
  // box is empty, it is refused for what it would cost (refusal, if given,
  // then says why) or it took longer than RenderDeadline(); the page is then
  // already released.
  virtual std::unique_ptr<RenderedPage> Render(uint32_t page_index, uint32_t pixel_budget,
                                               std::string* refusal) = 0;

  // The refusal Render would give page_index before drawing any of it (an
  // empty crop box, an image too large to decode), without rendering; empty
  // when it would be drawn or cannot be had. For telling a person why a
  // page failed.
  virtual std::string Refusal(uint32_t page_index) = 0;
};

// Opens size bytes at data as a PDF with renderer. The bytes are read in
// place for the raster's whole life: the caller keeps them unchanged until it
// is destroyed. Returns null and assigns reason ("not a readable PDF",
// "password protected", "no pages") on failure; reason is untouched on
// success. Where Renderer::kSplash was not built, asking for it fails as an
// unreadable file rather than quietly giving the other back end.
std::unique_ptr<PageRaster> OpenPageRaster(Renderer renderer, const char* data, size_t size,
                                           std::string& reason);

// Every back end's Render calls this first (see cpp_raster.cc): the state
// poppler makes on its first render, made once, while no render of ours runs.
void PrimeSharedRenderState();

// How long one page may take to render before it is given up. poppler
// asks between the operators of the page's content, so a page is given up
// at most one operator later (the Splash device also gives up a tiling
// pattern cell by cell). At a budget of 2560 pixels on a 2-core x86 machine
// the slowest page of the largest manuals installed takes 0.8 s, and a 600
// dpi A3 colour scan in progressive JPEG, the heaviest real page tried,
// 0.9 s of processor time (3 to 8 s wall on the machine shared five ways).
// A small ARM board is six to ten times slower: 10 s for that scan, well
// inside the deadline, while a page that never ends costs the host at most
// a minute.
constexpr std::chrono::milliseconds kRenderDeadline{60000};
// The deadline in force: kRenderDeadline unless tests or the fuzzer set
// another with SetRenderDeadline (process-wide, for renders started after).
std::chrono::milliseconds RenderDeadline();
void SetRenderDeadline(std::chrono::milliseconds deadline);
// The refusal of a page given up at RenderDeadline(): the limit, which tests
// and the fuzzer may have set below the usual minute.
std::string PastTimeLimit();

// How many fills the Splash back end has painted itself rather than through
// Splash's pipe since the process started (solid rectangles, with Splash
// painting their edges); 0 where it does not. For tests that must know the
// direct path ran, and for benchmarks: all of them, those on a transparency
// group's bitmap, or those blended with what lay beneath (a fill alpha
// below one, a soft mask).
enum class DirectFill { kAny, kInGroup, kBlended };
uint64_t DirectFills(DirectFill which = DirectFill::kAny);

// Pixels per inch at which a crop box of width x height PDF units gets
// pixel_budget pixels on its longer side (the width when both are equal).
inline double ResolutionFor(double width, double height, uint32_t pixel_budget) {
  return static_cast<double>(pixel_budget) / (width >= height ? width : height) * 72.0;
}

// Why a page whose crop box is width x height PDF units (one of them not
// above 0) is not rendered.
std::string EmptyBox(double width, double height);

// The smallest well-formed PDF: one empty page of 1 x 1 point, in static
// storage (the wrapper reads raw data in place).
extern const char kTinyPdf[];
extern const size_t kTinyPdfSize;

// The refusal reasons, shared by both back ends.
extern const char kNotReadable[];
extern const char kPasswordProtected[];
extern const char kNoPages[];

#endif  // PDFFOLDER_STORE_PAGE_RASTER_H_
