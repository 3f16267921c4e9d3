// SPDX-License-Identifier: GPL-2.0-or-later
// The Splash back end must give exactly the C++ wrapper's JPEG files: the
// same refusals, the same bytes for every page of every fixture in the order
// a reader turns the pages and backwards (a reused device must carry nothing
// over from one page to the next), and the same lines on standard error for
// damaged files.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "store/pdf_cache.h"
#include "store/pdf_pages.h"
#include "tests/e2e/picture_util.h"
#include "tests/store/store_test_util.h"

namespace {

using store_test::Fixture;
using store_test::ReadFile;

constexpr uint32_t kBudget = PdfCache::kPixelBudget;
const char kManual[] = "/usr/share/doc/gnuplot/gnuplot.pdf";  // Debian's gnuplot-doc

// Pages only the Splash back end bounds: the wrapper renders them for
// minutes or decodes their images whole (gigabytes), and the Splash back end
// gives them up or refuses them, so there is nothing to compare.
bool Unbounded(const std::string& name) {
  for (const char* costly : {"fills-200k.pdf", "tiling-tiny-step.pdf", "jbig2-huge.pdf",
                             "jpx-huge.pdf", "scan-over-bound.pdf"}) {
    if (name == costly) return true;
  }
  return false;
}

std::vector<std::string> FixtureFiles() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(PDFFOLDER_TESTDATA)) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      const size_t dot = name.rfind('.');
      if (dot == std::string::npos || name[0] == '.' || Unbounded(name)) continue;
      const std::string extension = name.substr(dot);
      if (extension == ".pdf" || extension == ".txt" || extension == ".bin") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Loaded {
  std::unique_ptr<CPdfPages> pages;
  std::string reason;
};

Loaded LoadWith(const std::vector<char>& bytes, Renderer renderer) {
  Loaded loaded;
  loaded.pages = CPdfPages::Load(bytes, loaded.reason, renderer);
  return loaded;
}

// The pages compared: all of them, but only the ends and a few between for a
// long document.
std::vector<uint32_t> PagesToCompare(uint32_t count) {
  std::vector<uint32_t> pages;
  if (count <= 24) {
    for (uint32_t i = 0; i < count; ++i) pages.push_back(i);
  } else {
    for (uint32_t i : {0u, 1u, count / 3, count / 2, count - 2, count - 1}) pages.push_back(i);
  }
  return pages;
}

// Fails with the page and how far apart the pictures are.
void ExpectSameJpeg(const std::string& what, const std::vector<uint8_t>& ours,
                    const std::vector<uint8_t>& reference) {
  if (ours == reference) return;
  const double psnr =
      pdffolder::Psnr(pdffolder::DecodeJpeg(ours), pdffolder::DecodeJpeg(reference));
  ADD_FAILURE() << what << ": JPEG files differ (" << ours.size() << " and " << reference.size()
                << " bytes), PSNR " << psnr << " dB";
}

// Renders pages of one document in the given order through the Splash back
// end and compares each with the wrapper's file of that page.
void CompareInOrder(const std::string& name, const CPdfPages& splash,
                    const std::vector<uint32_t>& order,
                    const std::vector<std::vector<uint8_t>>& reference,
                    const std::vector<bool>& rendered, const std::vector<uint32_t>& pages,
                    const char* direction) {
  for (uint32_t page : order) {
    const size_t slot = std::find(pages.begin(), pages.end(), page) - pages.begin();
    std::vector<uint8_t> ours;
    const bool ok = splash.RenderJpeg(page, kBudget, ours);
    const std::string what = name + " page " + std::to_string(page + 1) + " (" + direction + ")";
    EXPECT_EQ(ok, rendered[slot]) << what;
    if (ok && rendered[slot]) ExpectSameJpeg(what, ours, reference[slot]);
  }
}

void CompareDocument(const std::string& name, const std::vector<char>& bytes) {
  Loaded cpp = LoadWith(bytes, Renderer::kPopplerCpp);
  Loaded splash = LoadWith(bytes, Renderer::kSplash);
  EXPECT_EQ(splash.reason, cpp.reason) << name;
  ASSERT_EQ(splash.pages == nullptr, cpp.pages == nullptr) << name;
  if (!cpp.pages) return;
  // The wrapper cannot tell one object named many times from many objects,
  // so for a tree that repeats a node it bounds the count by the file's size
  // instead; the pages both have must still be the same files.
  if (name == "repeated-kids.pdf") {
    EXPECT_LT(splash.pages->PageCount(), cpp.pages->PageCount()) << name;
  } else {
    ASSERT_EQ(splash.pages->PageCount(), cpp.pages->PageCount()) << name;
  }

  const std::vector<uint32_t> pages =
      PagesToCompare(std::min(splash.pages->PageCount(), cpp.pages->PageCount()));
  std::vector<std::vector<uint8_t>> reference(pages.size());
  std::vector<bool> rendered(pages.size());
  for (size_t i = 0; i < pages.size(); ++i)
    rendered[i] = cpp.pages->RenderJpeg(pages[i], kBudget, reference[i]);

  CompareInOrder(name, *splash.pages, pages, reference, rendered, pages, "forwards");
  if (pages.size() > 1) {
    const std::vector<uint32_t> backwards(pages.rbegin(), pages.rend());
    CompareInOrder(name, *splash.pages, backwards, reference, rendered, pages, "backwards");
  }
}

TEST(RendererIdentityTest, EveryFixtureGivesTheWrappersFiles) {
  const std::vector<std::string> names = FixtureFiles();
  ASSERT_GE(names.size(), 10u) << "fixtures missing from " << PDFFOLDER_TESTDATA;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    CompareDocument(name, ReadFile(Fixture(name)));
  }
}

TEST(RendererIdentityTest, BytesThatAreBarelyAFileAreRefusedAlike) {
  const std::string pdf_start = "%PDF-1.7\n";
  const std::vector<char> letter = ReadFile(Fixture("letter.pdf"));
  const std::vector<std::vector<char>> cases = {
      {},
      std::vector<char>(pdf_start.begin(), pdf_start.end()),   // 9 bytes
      std::vector<char>(letter.begin(), letter.begin() + 10),  // the wrapper's shortest
      std::vector<char>(letter.begin(), letter.begin() + letter.size() / 2),  // cut in half
      std::vector<char>(10, '\0'),
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    CompareDocument("bytes " + std::to_string(i), cases[i]);
  }
}

TEST(RendererIdentityTest, ASpreadOfARealManualGivesTheWrappersFiles) {
  if (access(kManual, R_OK) != 0) GTEST_SKIP() << kManual << " is not installed (gnuplot-doc)";
  const std::vector<char> bytes = ReadFile(kManual);
  Loaded cpp = LoadWith(bytes, Renderer::kPopplerCpp);
  Loaded splash = LoadWith(bytes, Renderer::kSplash);
  ASSERT_NE(cpp.pages, nullptr);
  ASSERT_NE(splash.pages, nullptr);
  ASSERT_EQ(splash.pages->PageCount(), cpp.pages->PageCount());
  // Consecutive pages (as a reader turns them) and jumps across the manual:
  // the title, the contents, text, plots, the index.
  const uint32_t count = cpp.pages->PageCount();
  std::vector<uint32_t> pages = {0, 1, 2, 3, 4};
  for (uint32_t step = 1; step < 8; ++step) pages.push_back(count * step / 8);
  pages.push_back(count - 1);
  for (uint32_t page : pages) {
    std::vector<uint8_t> reference, ours;
    ASSERT_TRUE(cpp.pages->RenderJpeg(page, kBudget, reference)) << "page " << page + 1;
    ASSERT_TRUE(splash.pages->RenderJpeg(page, kBudget, ours)) << "page " << page + 1;
    ExpectSameJpeg("manual page " + std::to_string(page + 1), ours, reference);
  }
}

// Everything written to file descriptor 2 while it lives.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    std::cerr.flush();
    char path[] = "/tmp/pdffolder-stderr-XXXXXX";
    file_ = mkstemp(path);
    unlink(path);
    saved_ = dup(2);
    dup2(file_, 2);
  }
  std::string Finish() {
    std::fflush(stderr);
    std::cerr.flush();
    dup2(saved_, 2);
    close(saved_);
    std::string text;
    char buffer[4096];
    ssize_t n;
    lseek(file_, 0, SEEK_SET);
    while ((n = read(file_, buffer, sizeof(buffer))) > 0)
      text.append(buffer, static_cast<size_t>(n));
    close(file_);
    return text;
  }

 private:
  int file_ = -1;
  int saved_ = -1;
};

// Loads and renders every page as the add-on would; returns what poppler said.
std::string DiagnosticsOf(const std::vector<char>& bytes, Renderer renderer) {
  StderrCapture capture;
  {
    std::string reason;
    std::unique_ptr<CPdfPages> pages = CPdfPages::Load(bytes, reason, renderer);
    for (uint32_t i = 0; pages && i < pages->PageCount() && i < 24; ++i) {
      std::vector<uint8_t> out;
      pages->RenderJpeg(i, 300, out);
    }
  }
  return capture.Finish();
}

TEST(RendererIdentityTest, DamagedFilesGiveTheSameLinesOnStandardError) {
  int damaged_with_lines = 0;
  for (const std::string& name : FixtureFiles()) {
    SCOPED_TRACE(name);
    const std::vector<char> bytes = ReadFile(Fixture(name));
    const std::string reference = DiagnosticsOf(bytes, Renderer::kPopplerCpp);
    const std::string ours = DiagnosticsOf(bytes, Renderer::kSplash);
    EXPECT_EQ(ours, reference);
    if (!reference.empty()) {
      ++damaged_with_lines;
      // The wrapper's sink, not poppler's own format, writes every line.
      EXPECT_EQ(reference.rfind("poppler/", 0), 0u) << reference;
    }
  }
  // Without a file that makes poppler complain, this would prove nothing.
  EXPECT_GT(damaged_with_lines, 0);
}

}  // namespace
