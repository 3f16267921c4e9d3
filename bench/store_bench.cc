// The document store's costs: a page picture on a miss (render + encode) and
// on a hit, and the two halves of RenderJpeg on their own, with the plain RGB
// row-buffer encoding beside ours for comparison.
//
//   build/bench/store_bench [--benchmark_filter=REGEX]
//
// Cases are pages of the generated fixtures (build the `fixtures` target) and
// of gnuplot's manual from Debian's gnuplot-doc; missing files are skipped.
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>


#include "benchmark/benchmark.h"
#include "host/hosted_addon.h"
#include "host/posix_services.h"
#include "store/jpeg_encoder.h"
#include "store/pdf_cache.h"
#include "tests/store/jpeg_reference.h"

namespace {

struct Case {
  std::string file;  // path
  std::string name;  // label
  uint32_t page;     // 0-based
};

// The stand-in host, so that the cache's stat, reads and log reach the
// local file system.
struct HostSetup {
  pdffolder::host::LogSink sink{3};  // echo failures to stderr
  pdffolder::host::PosixServices services{&sink};
  std::string error;
  std::unique_ptr<pdffolder::host::HostedAddon> hosted =
      pdffolder::host::HostedAddon::Linked(&services, &error);
};

std::vector<char> ReadBytes(const std::string& path) {
  std::vector<char> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

// Benchmarks of one back end take its number as their argument.
Renderer RendererArg(const benchmark::State& state) {
  return state.range(0) == 0 ? kDefaultRenderer : Renderer::kPopplerCpp;
}

std::unique_ptr<CPdfPages> LoadDirect(const std::string& path, Renderer renderer = kDefaultRenderer) {
  std::string reason;
  return CPdfPages::Load(ReadBytes(path), reason, renderer);
}

// Opening a document from bytes in memory, with its page count.
void BM_Load(benchmark::State& state, const std::string& file) {
  const std::vector<char> bytes = ReadBytes(file);
  for (auto _ : state) {
    std::string reason;
    std::unique_ptr<CPdfPages> pages = CPdfPages::Load(bytes, reason, RendererArg(state));
    if (!pages) {
      state.SkipWithError("document does not load");
      break;
    }
    benchmark::DoNotOptimize(pages->PageCount());
  }
}

// What a first look at a document costs: opening it and the first page's file.
void BM_LoadAndFirstPage(benchmark::State& state, const std::string& file) {
  const std::vector<char> bytes = ReadBytes(file);
  for (auto _ : state) {
    std::string reason;
    std::unique_ptr<CPdfPages> pages = CPdfPages::Load(bytes, reason, RendererArg(state));
    std::vector<uint8_t> jpeg;
    if (!pages || !pages->RenderJpeg(0, PdfCache::kPixelBudget, jpeg)) {
      state.SkipWithError("page does not render");
      break;
    }
  }
}

void SetPictureCounters(benchmark::State& state, const PagePixels& pixels, size_t jpeg_bytes) {
  state.counters["width"] = pixels.width;
  state.counters["height"] = pixels.height;
  state.counters["jpeg_KiB"] = static_cast<double>(jpeg_bytes) / 1024;
}

// A page that is not cached: its document is, so this is render + encode
// plus one host stat and the list work.
void BM_GetPageImageMiss(benchmark::State& state, const Case& c) {
  std::unique_ptr<PdfCache> cache;
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    cache = std::make_unique<PdfCache>();
    if (!cache->GetDocument(c.file)) {
      state.SkipWithError("document does not load");
      break;
    }
    state.ResumeTiming();
    std::shared_ptr<const PageImage> image = cache->GetPageImage(c.file, c.page);
    if (!image) {
      state.SkipWithError("page does not render");
      break;
    }
    bytes = image->size();
  }
  state.counters["jpeg_KiB"] = static_cast<double>(bytes) / 1024;
}

// Every page of a document in turn, more than the cache keeps: each request
// is a miss, averaged over the document's own mix of pages.
void BM_GetPageImageCycle(benchmark::State& state, const std::string& file, uint32_t pages) {
  PdfCache cache;
  uint32_t page = 0;
  for (auto _ : state) {
    if (!cache.GetPageImage(file, page)) {
      state.SkipWithError("page does not render");
      break;
    }
    page = (page + 1) % pages;
  }
}

// A cached page: one host stat, two short list searches, no rendering.
void BM_GetPageImageHit(benchmark::State& state, const Case& c) {
  PdfCache cache;
  if (!cache.GetPageImage(c.file, c.page)) {
    state.SkipWithError("page does not render");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(cache.GetPageImage(c.file, c.page));
}

// RenderJpeg's first half: poppler's Splash rendering under the render mutex,
// through the core interface's reused device (renderer 0) or the C++
// wrapper (renderer 1).
void BM_Render(benchmark::State& state, const Case& c) {
  std::unique_ptr<CPdfPages> pages = LoadDirect(c.file, RendererArg(state));
  if (!pages) {
    state.SkipWithError("document does not load");
    return;
  }
  PagePixels pixels;
  for (auto _ : state) {
    // Destroyed at once, as RenderJpeg does after encoding: its device goes
    // back to the document for the next page.
    std::unique_ptr<RenderedPage> page = pages->RenderPage(c.page, PdfCache::kPixelBudget);
    if (!page || !page->Pixels(&pixels)) {
      state.SkipWithError("page does not render");
      break;
    }
  }
  if (pixels.data != nullptr) SetPictureCounters(state, pixels, 0);
}

// RenderJpeg's second half. rgb_rows = 1: the plain encoding that converts
// each row into an RGB buffer first; 0: ours, reading ARGB32 in place.
void BM_Encode(benchmark::State& state, const Case& c) {
  const bool rgb_rows = state.range(0) != 0;
  std::unique_ptr<CPdfPages> pages = LoadDirect(c.file);
  std::unique_ptr<RenderedPage> page = pages ? pages->RenderPage(c.page, PdfCache::kPixelBudget) : nullptr;
  PagePixels pixels;
  if (!page || !page->Pixels(&pixels)) {
    state.SkipWithError("page does not render");
    return;
  }
  std::vector<uint8_t> jpeg;
  for (auto _ : state) {
    if (rgb_rows) {
      jpeg = store_test::ReferenceEncode(pixels.data, pixels.width, pixels.height, pixels.stride);
    } else if (!EncodeJpegPixels(pixels.data, pixels.width, pixels.height, pixels.stride, jpeg)) {
      state.SkipWithError("encoding failed");
      break;
    }
  }
  SetPictureCounters(state, pixels, jpeg.size());
  state.SetItemsProcessed(state.iterations() * pixels.width * pixels.height);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string Fixture(const std::string& name) { return std::string(PDFFOLDER_TESTDATA) + "/" + name; }

}  // namespace

#if defined(PDFFOLDER_HAVE_SPLASH_CORE)
constexpr int kRenderers = 2;
#else
constexpr int kRenderers = 1;  // the wrapper alone
#endif

int main(int argc, char** argv) {
  HostSetup host;

  std::vector<Case> cases = {
      {Fixture("letter.pdf"), "letter", 0},
      {Fixture("sample.pdf"), "sample-text", 0},
      {Fixture("sample.pdf"), "sample-drawing", 1},
      {Fixture("sample.pdf"), "sample-photo", 2},
      {Fixture("sample.pdf"), "sample-landscape", 3},
      {Fixture("jpx-image.pdf"), "jpx-image", 0},
      {Fixture("pages-10000.pdf"), "pages-10000-last", 9999},
  };
  // A real manual typeset by pdfTeX: text pages with embedded Type 1 fonts,
  // and plots drawn as vectors.
  const char* manual = nullptr;
  for (const char* path : {"/usr/share/doc/gnuplot-doc/gnuplot.pdf", "/usr/share/doc/gnuplot/gnuplot.pdf"}) {
    if (Exists(path)) manual = path;
  }
  if (manual != nullptr) {
    cases.push_back({manual, "gnuplot-title", 0});
    cases.push_back({manual, "gnuplot-text", 30});
    cases.push_back({manual, "gnuplot-plot", 120});
  } else {
    std::fprintf(stderr, "store_bench: gnuplot.pdf not found (install gnuplot-doc); skipping it\n");
  }

  for (const Case& c : cases) {
    if (!Exists(c.file)) {
      std::fprintf(stderr, "store_bench: %s not found (build the fixtures target); skipping\n", c.file.c_str());
      continue;
    }
    benchmark::RegisterBenchmark(("GetPageImageMiss/" + c.name).c_str(), BM_GetPageImageMiss, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("GetPageImageHit/" + c.name).c_str(), BM_GetPageImageHit, c)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Render/" + c.name).c_str(), BM_Render, c)
        ->ArgName("renderer")
        ->DenseRange(0, kRenderers - 1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Encode/" + c.name).c_str(), BM_Encode, c)
        ->ArgName("rgb_rows")
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond);
  }
  std::vector<std::string> documents = {Fixture("pages-10000.pdf"), Fixture("lying-count.pdf")};
  if (manual != nullptr) documents.push_back(manual);
  for (const std::string& file : documents) {
    if (!Exists(file)) continue;
    const std::string name = file.substr(file.rfind('/') + 1);
    benchmark::RegisterBenchmark(("Load/" + name).c_str(), BM_Load, file)
        ->ArgName("renderer")
        ->DenseRange(0, kRenderers - 1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("LoadAndFirstPage/" + name).c_str(), BM_LoadAndFirstPage, file)
        ->ArgName("renderer")
        ->DenseRange(0, kRenderers - 1)
        ->Unit(benchmark::kMillisecond);
  }
  if (Exists(Fixture("pages-12.pdf"))) {
    benchmark::RegisterBenchmark("GetPageImageCycle/pages-12", BM_GetPageImageCycle, Fixture("pages-12.pdf"), 12)
        ->Unit(benchmark::kMillisecond);
  }
  if (manual != nullptr) {
    benchmark::RegisterBenchmark("GetPageImageCycle/gnuplot-first-40", BM_GetPageImageCycle, std::string(manual),
                                 40)
        ->Unit(benchmark::kMillisecond);
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
