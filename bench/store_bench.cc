// SPDX-License-Identifier: GPL-2.0-or-later
// The document store's costs: a page picture on a miss (render + encode) and
// on a hit, and the two halves of RenderJpeg on their own, with the plain RGB
// row-buffer encoding beside ours for comparison.
//
//   build/bench/store_bench [--benchmark_filter=REGEX]
//
// Beside time, each benchmark reports "instructions" per iteration (user
// space, from the processor's counter through perf_event_open) where the
// counter can be read; instruction counts do not change with the machine's
// load. Where it cannot (most virtual machines), the program says so once
// and the counts come from callgrind instead, one iteration is enough:
//   valgrind --tool=callgrind --toggle-collect='CPdfPages::RenderJpeg*' build/bench/store_bench
//     --benchmark_filter='RenderJpeg/gnuplot-text' --benchmark_min_time=0   (one line)
// gives the instructions of whole misses (render and encode) of both back
// ends, over the iterations the benchmark reports; bench/host-vs-pdftoppm
// counts a host's page misses against pdftoppm's.
//
// Cases are pages of the generated fixtures (build the `fixtures` target) and
// of gnuplot's manual from Debian's gnuplot-doc; missing files are skipped.
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

// The user-space instructions this thread executes, from the processor's
// counter; Available() is false where the kernel or the machine offers none.
class InstructionCounter {
 public:
  InstructionCounter() {
    perf_event_attr attr;
    std::memset(&attr, 0, sizeof(attr));
    attr.size = sizeof(attr);
    attr.type = PERF_TYPE_HARDWARE;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    if (fd_ < 0) error_ = errno;
  }
  ~InstructionCounter() {
    if (fd_ >= 0) close(fd_);
  }
  InstructionCounter(const InstructionCounter&) = delete;
  InstructionCounter& operator=(const InstructionCounter&) = delete;

  bool Available() const { return fd_ >= 0; }
  int Error() const { return error_; }
  uint64_t Read() const {
    uint64_t value = 0;
    if (fd_ < 0 || read(fd_, &value, sizeof(value)) != static_cast<ssize_t>(sizeof(value)))
      return 0;
    return value;
  }

 private:
  int fd_ = -1;
  int error_ = 0;
};

InstructionCounter& Instructions() {
  static InstructionCounter counter;
  return counter;
}

// Counts the instructions of the timed part of a benchmark: the counter runs
// on while timing is paused, so it is read around the loop and the paused
// parts are left out by the callers that pause (GetPageImageMiss).
class CountInstructions {
 public:
  explicit CountInstructions(benchmark::State& state)
      : state_(state), start_(Instructions().Read()) {}
  ~CountInstructions() {
    if (!Instructions().Available() || state_.iterations() == 0) return;
    const double per_iteration = static_cast<double>(Instructions().Read() - start_ - excluded_) /
                                 static_cast<double>(state_.iterations());
    state_.counters["instructions"] = per_iteration;
  }
  CountInstructions(const CountInstructions&) = delete;
  CountInstructions& operator=(const CountInstructions&) = delete;

  void Pause() { paused_at_ = Instructions().Read(); }
  void Resume() { excluded_ += Instructions().Read() - paused_at_; }

 private:
  benchmark::State& state_;
  uint64_t start_;
  uint64_t paused_at_ = 0;
  uint64_t excluded_ = 0;
};

// Benchmarks of one back end take its number as their argument.
Renderer RendererArg(const benchmark::State& state) {
  return state.range(0) == 0 ? kDefaultRenderer : Renderer::kPopplerCpp;
}

std::unique_ptr<CPdfPages> LoadDirect(const std::string& path,
                                      Renderer renderer = kDefaultRenderer) {
  std::string reason;
  return CPdfPages::Load(ReadBytes(path), reason, renderer);
}

// Opening a document from bytes in memory, with its page count.
void BM_Load(benchmark::State& state, const std::string& file) {
  const std::vector<char> bytes = ReadBytes(file);
  CountInstructions count(state);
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
  CountInstructions count(state);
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
  CountInstructions count(state);
  for (auto _ : state) {
    state.PauseTiming();
    count.Pause();
    cache = std::make_unique<PdfCache>();
    if (!cache->GetDocument(c.file)) {
      state.SkipWithError("document does not load");
      break;
    }
    count.Resume();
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
  CountInstructions count(state);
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
  CountInstructions count(state);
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
  CountInstructions count(state);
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

// A whole miss below the cache, render and encode, through either back end:
// what the instructions of the two back ends compare best on.
void BM_RenderJpeg(benchmark::State& state, const Case& c) {
  std::unique_ptr<CPdfPages> pages = LoadDirect(c.file, RendererArg(state));
  if (!pages) {
    state.SkipWithError("document does not load");
    return;
  }
  std::vector<uint8_t> jpeg;
  CountInstructions count(state);
  for (auto _ : state) {
    if (!pages->RenderJpeg(c.page, PdfCache::kPixelBudget, jpeg)) {
      state.SkipWithError("page does not render");
      break;
    }
  }
  state.counters["jpeg_KiB"] = static_cast<double>(jpeg.size()) / 1024;
}

// RenderJpeg's second half. rgb_rows = 1: the plain encoding that converts
// each row into an RGB buffer first; 0: ours, reading ARGB32 in place.
void BM_Encode(benchmark::State& state, const Case& c) {
  const bool rgb_rows = state.range(0) != 0;
  std::unique_ptr<CPdfPages> pages = LoadDirect(c.file);
  std::unique_ptr<RenderedPage> page =
      pages ? pages->RenderPage(c.page, PdfCache::kPixelBudget) : nullptr;
  PagePixels pixels;
  if (!page || !page->Pixels(&pixels)) {
    state.SkipWithError("page does not render");
    return;
  }
  std::vector<uint8_t> jpeg;
  CountInstructions count(state);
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

std::string Fixture(const std::string& name) {
  return std::string(PDFFOLDER_TESTDATA) + "/" + name;
}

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
  for (const char* path :
       {"/usr/share/doc/gnuplot-doc/gnuplot.pdf", "/usr/share/doc/gnuplot/gnuplot.pdf"}) {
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
      std::fprintf(stderr, "store_bench: %s not found (build the fixtures target); skipping\n",
                   c.file.c_str());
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
    benchmark::RegisterBenchmark(("RenderJpeg/" + c.name).c_str(), BM_RenderJpeg, c)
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
    benchmark::RegisterBenchmark("GetPageImageCycle/pages-12", BM_GetPageImageCycle,
                                 Fixture("pages-12.pdf"), 12)
        ->Unit(benchmark::kMillisecond);
  }
  if (manual != nullptr) {
    benchmark::RegisterBenchmark("GetPageImageCycle/gnuplot-first-40", BM_GetPageImageCycle,
                                 std::string(manual), 40)
        ->Unit(benchmark::kMillisecond);
  }

  if (!Instructions().Available()) {
    std::fprintf(
        stderr,
        "store_bench: no instruction counter here (perf_event_open: %s); for instructions run it "
        "under valgrind --tool=callgrind (see the top of store_bench.cc)\n",
        std::strerror(Instructions().Error()));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
