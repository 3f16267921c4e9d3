// SPDX-License-Identifier: GPL-2.0-or-later
// One loaded PDF file: its bytes, the poppler document read in place over
// them, its page count and the render mutex.
//
// Thread-safety: PageCount() may be called from any thread without a lock;
// RenderJpeg() serialises all use of the document on the render mutex, so a
// shared CPdfPages may be used by many threads at once. Only the rendering
// itself is serialised: page N is encoded while page N+1 renders.
//
// Memory: besides its bytes and poppler's structures, an idle document keeps
// one reused rendering device with the bitmap of its last page (about 20 MB
// for US Letter at a budget of 2560), and at most two while its pages are
// rendered and encoded at the same time (see store/splash_raster.cc).
//
// Created only by Load(); the document cache then keeps it in shared ownership.
#ifndef PDFFOLDER_STORE_PDF_PAGES_H_
#define PDFFOLDER_STORE_PDF_PAGES_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "port/thread_annotations.h"
#include "store/page_image.h"
#include "store/page_raster.h"
#include "store/pdf_bytes.h"

class CPdfPages {
 public:
  // Opens bytes (moved in, never copied) as a PDF. On failure returns null,
  // releases bytes and assigns reason: "not a readable PDF",
  // "password protected" or "no pages". On success reason is untouched.
  //
  // A file whose cross-reference data claims more objects than its length
  // can hold (store/xref_check.h) is not readable: it is refused before
  // poppler sizes its tables for the claim.
  //
  // The page count is what poppler reports, unless that is more pages than
  // the file could hold (kMinBytesPerPage each): a page tree's /Count is
  // only a claim, and a few hundred bytes may claim millions of pages, each
  // of which would become a listed entry. Such a count is replaced by the
  // number of pages the page tree really reaches, found by bisection: each
  // probe walks the tree only as far as its pages exist. A tree may also name
  // one node many times, so that every walk reaches the claimed count of the
  // same few pages; the bisection therefore looks no further than the
  // distinct page objects the tree holds (or, where the back end cannot tell
  // objects apart, than the file could hold).
  static std::unique_ptr<CPdfPages> Load(PdfBytes bytes, std::string& reason);
  // The same with a chosen back end, for comparing the two.
  static std::unique_ptr<CPdfPages> Load(PdfBytes bytes, std::string& reason, Renderer renderer);

  CPdfPages(PdfBytes bytes, std::unique_ptr<PageRaster> raster, uint32_t page_count);
  CPdfPages(const CPdfPages&) = delete;
  CPdfPages& operator=(const CPdfPages&) = delete;
  ~CPdfPages();

  // Less than any page can take: a page object with its /Type, /Parent and
  // /MediaBox, and its place in /Kids and the cross-reference table. Real
  // manuals hold thousands of bytes a page, generated test files hundreds.
  static constexpr size_t kMinBytesPerPage = 64;

  uint32_t PageCount() const { return page_count_; }

  // Renders page_index so that its longer side measures pixel_budget pixels
  // and replaces out with a complete JPEG file. Returns false, leaving out
  // untouched, when nothing was produced: also for a page refused for what
  // it would cost (refusal, if given, then says why: an image too large to
  // decode) and for one that took longer than RenderDeadline().
  bool RenderJpeg(uint32_t page_index, uint32_t pixel_budget, PageImage& out,
                  std::string* refusal = nullptr) const;
  bool RenderJpeg(uint32_t page_index, uint32_t pixel_budget, std::vector<uint8_t>& out) const;

  // The rendering half of RenderJpeg, for the store's own tests and
  // benchmarks: null when the budget is 0, the index is out of range, the
  // page cannot be had or its crop box is empty. The pixels may still be
  // unusable (RenderedPage::Pixels false).
  std::unique_ptr<RenderedPage> RenderPage(uint32_t page_index, uint32_t pixel_budget,
                                           std::string* refusal = nullptr) const;

 private:
  // Declared before raster_: the document reads these bytes in place and
  // must be destroyed first.
  PdfBytes bytes_;
  std::unique_ptr<PageRaster> raster_ GUARDED_BY(render_mutex_);
  const uint32_t page_count_;
  // Guards every use of raster_ after construction.
  mutable std::mutex render_mutex_;
};

#endif  // PDFFOLDER_STORE_PDF_PAGES_H_
