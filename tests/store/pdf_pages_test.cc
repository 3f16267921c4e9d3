// SPDX-License-Identifier: GPL-2.0-or-later
// CPdfPages: loading with its three refusals, page geometry at a pixel
// budget, and RenderJpeg's failures leaving the output untouched.
#include "store/pdf_pages.h"

#include "gtest/gtest.h"
#include "tests/store/store_test_util.h"

namespace {

using store_test::Fixture;
using store_test::JpegSize;
using store_test::ReadFile;

const char kUntouched[] = "untouched";

std::unique_ptr<CPdfPages> LoadFixture(const std::string& name) {
  std::string reason = kUntouched;
  std::unique_ptr<CPdfPages> pages = CPdfPages::Load(ReadFile(Fixture(name)), reason);
  EXPECT_EQ(reason, kUntouched) << name;
  return pages;
}

struct LoadCase {
  const char* file;
  uint32_t pages;      // 0: refused
  const char* reason;  // the reason text afterwards
};

const LoadCase kLoadCases[] = {
    {"pages-12.pdf", 12, kUntouched},
    {"pages-10000.pdf", 10000, kUntouched},
    {"owner-password.pdf", 3, kUntouched},  // the empty user password opens it
    {"jpx-image.pdf", 1, kUntouched},
    // The count a page tree claims is checked only when the file is too
    // small to hold it, against the pages the tree really reaches.
    {"lying-count.pdf", 1, kUntouched},   // claims 5000000
    {"lying-nested.pdf", 5, kUntouched},  // claims 100000, pages nested
    {"honest-count.pdf", 3, kUntouched},
#ifdef PDFFOLDER_HAVE_SPLASH_CORE
    // Its tree reaches a million pages, all one object (the wrapper cannot
    // tell objects apart and bounds the count by the file's size instead).
    {"repeated-kids.pdf", 1, kUntouched},
#endif
    // Plausible for its size, so taken as claimed: its last four pages
    // cannot be had and fail to render one by one.
    {"unreachable-branch.pdf", 6, kUntouched},
    {"user-password.pdf", 0, "password protected"},
    {"no-pages.pdf", 0, "no pages"},
    {"text.txt", 0, "not a readable PDF"},
    {"tiny.bin", 0, "not a readable PDF"},
};

TEST(CPdfPagesTest, LoadAcceptsOrGivesTheReason) {
  for (const LoadCase& c : kLoadCases) {
    SCOPED_TRACE(c.file);
    std::string reason = kUntouched;
    std::unique_ptr<CPdfPages> pages = CPdfPages::Load(ReadFile(Fixture(c.file)), reason);
    EXPECT_EQ(reason, c.reason);
    if (c.pages == 0) {
      EXPECT_EQ(pages, nullptr);
    } else {
      ASSERT_NE(pages, nullptr);
      EXPECT_EQ(pages->PageCount(), c.pages);
    }
  }
}

TEST(CPdfPagesTest, LoadReplacesAnEarlierReason) {
  std::string reason = "no pages";
  EXPECT_EQ(CPdfPages::Load(std::vector<char>{'%', 'P', 'D', 'F'}, reason), nullptr);
  EXPECT_EQ(reason, "not a readable PDF");
  EXPECT_EQ(CPdfPages::Load(std::vector<char>(), reason), nullptr);
  EXPECT_EQ(reason, "not a readable PDF");
}

// The document reads the loaded bytes in place: rendering after the caller's
// vector is gone still works (ASan would see a read of freed memory).
TEST(CPdfPagesTest, DocumentOutlivesTheCallersVector) {
  std::unique_ptr<CPdfPages> pages;
  {
    std::vector<char> bytes = ReadFile(Fixture("pages-3.pdf"));
    std::string reason;
    pages = CPdfPages::Load(std::move(bytes), reason);
  }
  ASSERT_NE(pages, nullptr);
  std::vector<uint8_t> jpeg;
  EXPECT_TRUE(pages->RenderJpeg(2, 200, jpeg));
}

struct GeometryCase {
  const char* file;
  uint32_t budget;
  uint32_t width, height;
};

// Resolution = budget / longer side * 72, the same in both directions, so the
// longer side measures the budget and the proportions are kept. A /Rotate
// page turns the picture but still puts the budget on its longer side.
const GeometryCase kGeometryCases[] = {
    {"letter.pdf", 2560, 1978, 2560},        // 612 x 792 at 232.727 ppi
    {"a4-landscape.pdf", 2560, 2560, 1809},  // 842 x 595
    {"square.pdf", 2560, 2560, 2560},        // crop box 500 x 500 inside 612 x 792
    {"square.pdf", 100, 100, 100},
    {"rotated.pdf", 2560, 2560, 1978},  // Letter turned by /Rotate 90
    {"letter.pdf", 100, 77, 100},
    {"odd-width.pdf", 2560, 1943, 2560},  // 601 x 792
};

TEST(CPdfPagesTest, LongerSideMeasuresTheBudget) {
  for (const GeometryCase& c : kGeometryCases) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.budget));
    std::unique_ptr<CPdfPages> pages = LoadFixture(c.file);
    ASSERT_NE(pages, nullptr);
    std::unique_ptr<RenderedPage> page = pages->RenderPage(0, c.budget);
    ASSERT_NE(page, nullptr);
    PagePixels pixels;
    ASSERT_TRUE(page->Pixels(&pixels));
    EXPECT_EQ(pixels.width, c.width);
    EXPECT_EQ(pixels.height, c.height);
    page.reset();

    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(pages->RenderJpeg(0, c.budget, jpeg));
    EXPECT_TRUE(store_test::IsBaselineJpeg(jpeg));
    EXPECT_EQ(JpegSize(jpeg), std::make_pair(c.width, c.height));
  }
}

TEST(CPdfPagesTest, PaperIsWhite) {
  std::unique_ptr<CPdfPages> pages = LoadFixture("strip-1000x1.pdf");
  ASSERT_NE(pages, nullptr);
  std::unique_ptr<RenderedPage> page = pages->RenderPage(0, 1000);
  ASSERT_NE(page, nullptr);
  PagePixels pixels;
  ASSERT_TRUE(page->Pixels(&pixels));
  // The left half is painted blue, the right half nothing.
  EXPECT_EQ(store_test::RgbAt(pixels, 999, 0), 0xFFFFFFu);
  EXPECT_EQ(store_test::RgbAt(pixels, 100, 0), 0x0000FFu);
}

struct FailureCase {
  const char* name;
  const char* file;
  uint32_t page;
  uint32_t budget;
};

const FailureCase kFailureCases[] = {
    {"budget 0", "pages-3.pdf", 0, 0},
    {"index at the page count", "pages-3.pdf", 3, 2560},
    {"index far beyond", "pages-3.pdf", 0xFFFFFFFFu, 2560},
    {"zero-width crop box", "zero-width.pdf", 0, 2560},
    // 66000 x 66 pixels: libjpeg refuses sides above 65500. Its standard
    // error handler would exit() the process; ours makes this false.
    {"libjpeg refuses the picture", "strip-1000x1.pdf", 0, 66000},
};

TEST(CPdfPagesTest, FailuresLeaveTheOutputUntouched) {
  for (const FailureCase& c : kFailureCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CPdfPages> pages = LoadFixture(c.file);
    ASSERT_NE(pages, nullptr);
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_FALSE(pages->RenderJpeg(c.page, c.budget, out));
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
  }
}

TEST(CPdfPagesTest, RenderAfterFailureStillWorks) {
  // A libjpeg failure must leave nothing locked or half-made behind.
  std::unique_ptr<CPdfPages> pages = LoadFixture("strip-1000x1.pdf");
  ASSERT_NE(pages, nullptr);
  std::vector<uint8_t> out;
  EXPECT_FALSE(pages->RenderJpeg(0, 66000, out));
  EXPECT_TRUE(pages->RenderJpeg(0, 65000, out));
  EXPECT_EQ(JpegSize(out), std::make_pair(65000u, 65u));
}

TEST(CPdfPagesTest, SuccessReplacesTheOutput) {
  std::unique_ptr<CPdfPages> pages = LoadFixture("pages-3.pdf");
  ASSERT_NE(pages, nullptr);
  std::vector<uint8_t> fresh;
  ASSERT_TRUE(pages->RenderJpeg(1, 300, fresh));
  std::vector<uint8_t> out(5000, 0xAB);
  ASSERT_TRUE(pages->RenderJpeg(1, 300, out));
  EXPECT_EQ(out, fresh);
}

}  // namespace
