// SPDX-License-Identifier: GPL-2.0-or-later
// The whole add-on over arbitrary file bytes: the host serves the input as the
// PDF file, and the add-on lists it, answers whether its entries exist and
// what their status is, and renders its first, second and last pages. The
// answers must agree with each other, every file opened must be closed, and
// every page read must be a whole JPEG file.
//
// Memory counts too: scripts/fuzz runs this target with an RSS and a malloc
// limit, so a few hundred bytes that make the add-on hold millions of
// listing entries (a page tree's /Count is only a claim), or poppler size a
// table for a count the file cannot hold, are a finding. So does time: each
// render is given up after kFuzzDeadline, and scripts/fuzz gives each input
// a limit that the few renders below fit in.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "store/pdf_cache.h"
#include "store/pdf_pages.h"

namespace {

using namespace pdffolder;

const char kPath[] = "/fuzz/input.pdf";

// At most five renders an input, each given up after this: well within the
// time limit scripts/fuzz sets per input.
constexpr std::chrono::seconds kFuzzDeadline{3};

// Pages render at this budget through the loaded document, which keeps
// executions fast: at the add-on's own budget every input would fill a new
// bitmap of up to 25 MB, about 20 times the cost of everything else.
constexpr uint32_t kSmallBudget = 64;
// The add-on's own path (Stat, Open, Read at PdfCache::kPixelBudget) is taken
// for the first page when its picture there has at most this many pixels: a
// strip, not a sheet.
constexpr uint64_t kCheapPixels = uint64_t{PdfCache::kPixelBudget} * 256;

// Serves the current input at kPath. Every input gets a new modification
// time, so the document store never mistakes it for the one before.
class InputServices : public fuzz::TrackingServices {
 public:
  void Serve(const uint8_t* data, size_t size) {
    bytes_.assign(data, data + size);
    ++generation_;
  }
  bool StatFile(const char* location, STAT_STRUCTURE* status) override {
    if (std::string(location) != kPath) return false;
    status->size = bytes_.size();
    status->modificationTime = generation_;
    status->isRegularFile = 1;
    return true;
  }
  void* OpenFile(const char* location, uint32_t) override {
    ++opened_;
    if (std::string(location) != kPath) return nullptr;
    return Track(new fuzz::MemoryFile{&bytes_});
  }
  int64_t ReadFile(void* file, void* buffer, uint64_t size) override {
    return Deliver(Known(file), buffer, size);
  }
  int64_t GetFileLength(void*) override { return static_cast<int64_t>(bytes_.size()); }
  long Opened() const { return opened_; }

 private:
  // Only ever replaced between inputs, when no file is open.
  std::vector<uint8_t> bytes_;
  int64_t generation_ = 0;
  long opened_ = 0;
};

bool IsJpegFile(const std::vector<uint8_t>& bytes) {
  const size_t n = bytes.size();
  return n >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[n - 2] == 0xFF &&
         bytes[n - 1] == 0xD9;
}

// Whether page_index's picture at the add-on's budget is small, judged from
// its picture at the small budget.
bool CheapAtFullBudget(const CPdfPages& document, uint32_t page_index) {
  const std::unique_ptr<RenderedPage> rendered = document.RenderPage(page_index, kSmallBudget);
  PagePixels pixels;
  if (!rendered || !rendered->Pixels(&pixels)) return false;
  const uint64_t longer = pixels.width > pixels.height ? pixels.width : pixels.height;
  const uint64_t shorter = pixels.width > pixels.height ? pixels.height : pixels.width;
  const uint64_t full = PdfCache::kPixelBudget;
  return full * (shorter * full / longer + 1) <= kCheapPixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static InputServices* services = [] {
    fuzz::QuietPoppler();
    SetRenderDeadline(kFuzzDeadline);
    return new InputServices;
  }();
  static fuzz::FuzzAddon* addon = new fuzz::FuzzAddon(services);
  host::VfsInstance* vfs = addon->vfs.get();
  services->Serve(data, size);

  const host::Location folder = host::MakeLocation(kPath);
  const auto entries = vfs->GetDirectory(folder);
  const size_t pages = entries ? entries->size() : 0;
  if (vfs->DirectoryExists(folder) != entries.has_value()) std::abort();
  if (entries && pages == 0) std::abort();
  for (size_t i = 0; i < pages; ++i) {
    if ((*entries)[i].name != fuzz::EntryName(i + 1) || (*entries)[i].is_folder) std::abort();
  }
  STAT_STRUCTURE status{};
  if (vfs->Stat(folder, &status) != 0 || status.isFolder != 1) std::abort();

  // Existence follows the listing, at both of its ends, without rendering.
  const auto page_location = [](size_t page) {
    return host::MakeLocation(kPath, fuzz::EntryName(page));
  };
  if (vfs->Exists(page_location(1)) != (pages > 0)) std::abort();
  // Bytes that do not load as a PDF are remembered as such: asking again
  // opens nothing, and each ask is told why in one line, as the first was.
  // (An empty file is refused for its size before anything is parsed, and
  // asked again.)
  if (pages == 0 && size > 0) {
    const long opened = services->Opened();
    const long logged = services->log_lines();
    if (vfs->Exists(page_location(1)) || vfs->GetDirectory(folder)) std::abort();
    if (services->Opened() != opened || services->log_lines() != logged + 2) std::abort();
  }
  if (pages > 0) {
    if (!vfs->Exists(page_location(pages))) std::abort();
    if (vfs->Exists(page_location(pages + 1)) || vfs->Exists(page_location(0))) std::abort();
    STAT_STRUCTURE beyond{};
    if (vfs->Stat(page_location(pages + 1), &beyond) == 0) std::abort();
    if (void* handle = vfs->Open(page_location(pages + 1))) {
      vfs->Close(handle);
      std::abort();
    }

    // The document those answers came from, still cached under the same key.
    const std::shared_ptr<CPdfPages> document = PdfCache::Instance().GetDocument(kPath);
    if (!document || document->PageCount() != pages) std::abort();
    const uint32_t last = static_cast<uint32_t>(pages - 1);
    for (uint32_t index : {uint32_t{0}, uint32_t{1}, last}) {
      if (index >= pages || (index == last && last < 2)) continue;
      std::vector<uint8_t> jpeg;
      if (document->RenderJpeg(index, kSmallBudget, jpeg) && !IsJpegFile(jpeg)) std::abort();
    }

    if (CheapAtFullBudget(*document, 0)) {
      STAT_STRUCTURE page_status{};
      const bool stated = vfs->Stat(page_location(1), &page_status) == 0;
      void* handle = vfs->Open(page_location(1));
      if (stated != (handle != nullptr)) std::abort();
      if (handle != nullptr) {
        fuzz::ReadThrough(vfs, handle);
        if (page_status.isRegularFile != 1 ||
            static_cast<int64_t>(page_status.size) != vfs->GetLength(handle)) {
          std::abort();
        }
        vfs->Close(handle);
      }
    }
  }
  if (services->OpenFiles() != 0) std::abort();
  return 0;
}
