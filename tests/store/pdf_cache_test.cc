// SPDX-License-Identifier: GPL-2.0-or-later
// PdfCache through the stand-in host: hits and misses shown by the host's
// counters, the freshness key, the size bounds and read loop with their log
// texts, most-recently-used order of both lists, and reloads.
#include "store/pdf_cache.h"

#include <unistd.h>

#include <filesystem>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/store/store_test_util.h"

namespace {

using pdffolder::host::Faults;
using store_test::Fixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PdfCacheTest : public ::testing::Test {
 protected:
  std::shared_ptr<CPdfPages> Get(const std::string& location, int64_t* time_out = nullptr) {
    return cache_.GetDocument(location, time_out);
  }
  int Opens(const std::string& location) { return host_.faults().OpenCount(location); }
  std::vector<std::string> Errors() { return host_.Errors(); }
  void ClearLog() { host_.log().Clear(); }
  void SetFaults(const std::string& location, const Faults& faults) {
    host_.faults().SetFaults(location, faults);
  }
  int64_t Mtime(const std::string& path) {
    STAT_STRUCTURE status{};
    EXPECT_TRUE(posix_.StatFile(path.c_str(), &status));
    return status.modificationTime;
  }
  // A private copy of a fixture that the test may rewrite.
  std::string Copy(const std::string& fixture, const std::string& name) {
    const std::string path = dir_ + "/" + name;
    store_test::WriteFile(path, store_test::ReadFile(Fixture(fixture)));
    return path;
  }

  void TearDown() override {
    // Every file the cache opened has been closed again.
    EXPECT_EQ(host_.faults().OpenFiles(), 0);
    std::filesystem::remove_all(dir_);
  }

  store_test::HostHarness host_;
  pdffolder::host::LogSink unused_sink_;
  pdffolder::host::PosixServices posix_{&unused_sink_};  // the file system without counters
  const std::string dir_ = [] {
    std::string path = ::testing::TempDir() + "pdf_cache_test." + std::to_string(::getpid());
    std::filesystem::create_directories(path);
    return path;
  }();
  PdfCache cache_;  // a fresh cache per test; destroyed before the host
};

// ---- documents ---------------------------------------------------------------

TEST(PdfCacheKeyTest, SizeColonModificationTime) {
  EXPECT_EQ(PdfCache::FreshnessKey(512, 77), "512:77");
  EXPECT_EQ(PdfCache::FreshnessKey(512, -3), "512:-3");
  EXPECT_EQ(PdfCache::FreshnessKey(0, 0), "0:0");
  EXPECT_EQ(PdfCache::FreshnessKey(UINT64_MAX, INT64_MIN),
            "18446744073709551615:-9223372036854775808");
}

TEST(PdfCacheInstanceTest, OneCachePerProcess) {
  EXPECT_EQ(&PdfCache::Instance(), &PdfCache::Instance());
}

TEST_F(PdfCacheTest, UnchangedFileIsReadOnce) {
  const std::string pdf = Fixture("pages-3.pdf");
  std::shared_ptr<CPdfPages> first = Get(pdf);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->PageCount(), 3u);
  EXPECT_EQ(Get(pdf), first);
  EXPECT_EQ(Get(pdf), first);
  EXPECT_EQ(Opens(pdf), 1);
  EXPECT_EQ(host_.faults().StatCount(pdf), 3);  // stat on every call
  EXPECT_EQ(host_.faults().CloseCount(pdf), 1);
  EXPECT_THAT(Errors(), IsEmpty());
}

TEST_F(PdfCacheTest, ChangedSizeOrTimeLoadsAgain) {
  const std::string pdf = Fixture("pages-3.pdf");
  std::shared_ptr<CPdfPages> first = Get(pdf);
  ASSERT_NE(first, nullptr);

  Faults newer;
  newer.mtime_shift = 1;
  SetFaults(pdf, newer);
  std::shared_ptr<CPdfPages> second = Get(pdf);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(Get(pdf), second);

  Faults bigger = newer;
  bigger.stat_size = 1;  // the size alone changes the key too
  SetFaults(pdf, bigger);
  std::shared_ptr<CPdfPages> third = Get(pdf);
  EXPECT_NE(third, second);
  EXPECT_EQ(Get(pdf), third);
  EXPECT_EQ(Opens(pdf), 3);

  // The replaced documents live on with their holders.
  std::vector<uint8_t> jpeg;
  EXPECT_TRUE(first->RenderJpeg(2, 100, jpeg));
}

TEST_F(PdfCacheTest, NegativeModificationTimeIsAKeyLikeAnother) {
  const std::string pdf = Fixture("pages-3.pdf");
  Faults faults;
  faults.mtime_shift = -Mtime(pdf) - 3;
  SetFaults(pdf, faults);
  int64_t time = 0;
  std::shared_ptr<CPdfPages> document = Get(pdf, &time);
  EXPECT_EQ(time, -3);
  EXPECT_EQ(Get(pdf, &time), document);
  EXPECT_EQ(Opens(pdf), 1);
}

TEST_F(PdfCacheTest, FailedStatCachesUnderTheEmptyKey) {
  const std::string pdf = Fixture("pages-3.pdf");
  Faults no_stat;
  no_stat.fail_stat = true;
  SetFaults(pdf, no_stat);
  int64_t time = 42;
  std::shared_ptr<CPdfPages> first = Get(pdf, &time);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(time, 0);
  time = 42;
  EXPECT_EQ(Get(pdf, &time), first);  // the empty key again: a hit
  EXPECT_EQ(time, 0);
  EXPECT_EQ(Opens(pdf), 1);

  host_.faults().ClearFaults();  // the stat works again: another key
  std::shared_ptr<CPdfPages> second = Get(pdf, &time);
  EXPECT_NE(second, first);
  EXPECT_EQ(time, Mtime(pdf));
  EXPECT_EQ(Opens(pdf), 2);
}

TEST_F(PdfCacheTest, TimeOutOnEveryPath) {
  const std::string pdf = Fixture("pages-3.pdf");
  const std::string text = Fixture("text.txt");
  int64_t time = 0;
  EXPECT_NE(Get(pdf, &time), nullptr);  // miss
  EXPECT_EQ(time, Mtime(pdf));
  time = 0;
  EXPECT_NE(Get(pdf, &time), nullptr);  // hit
  EXPECT_EQ(time, Mtime(pdf));
  time = 0;
  EXPECT_EQ(Get(text, &time), nullptr);  // load failure
  EXPECT_EQ(time, Mtime(text));
  time = 42;
  EXPECT_EQ(Get(Fixture("missing.pdf"), &time), nullptr);  // no stat, no open
  EXPECT_EQ(time, 0);
}

struct FailureCase {
  const char* name;
  const char* file;
  Faults faults;
  const char* message;      // {location} and {size} (the real file's) filled in
  int reads;                // ReadFile calls expected
  bool remembered = false;  // asking again opens nothing and logs nothing
};

Faults Length(int64_t length) {
  Faults f;
  f.length = length;
  return f;
}
Faults FailOpen() {
  Faults f;
  f.fail_open = true;
  return f;
}
Faults ShortRead() {
  Faults f;
  f.max_read = 4096;
  f.reads_before_failure = 1;
  return f;
}

const FailureCase kFailureCases[] = {
    {"missing", "missing.pdf", {}, "Failed to open \"{location}\"", 0},
    {"open fails", "pages-3.pdf", FailOpen(), "Failed to open \"{location}\"", 0},
    {"empty", "pages-3.pdf", Length(0), "Refusing \"{location}\", size 0 bytes", 0},
    {"negative length", "pages-3.pdf", Length(-1), "Refusing \"{location}\", size -1 bytes", 0},
    {"above the limit", "pages-3.pdf", Length(268435457),
     "Refusing \"{location}\", size 268435457 bytes", 0},
    // Exactly the limit is accepted and read; the real file ends long before.
    {"at the limit", "pages-3.pdf", Length(268435456),
     "Read {size} of 268435456 bytes from \"{location}\"", 2},
    // A file of more than 4096 bytes that delivers 4096 and then nothing.
    {"short read", "pages-12.pdf", ShortRead(), "Read 4096 of {size} bytes from \"{location}\"", 2},
    // Parse failures are remembered until the file changes.
    {"not a PDF", "text.txt", {}, "\"{location}\": not a readable PDF", 1, true},
    {"password", "user-password.pdf", {}, "\"{location}\": password protected", 1, true},
    {"no pages", "no-pages.pdf", {}, "\"{location}\": no pages", 1, true},
    // More objects claimed than the length can hold: refused before poppler.
    {"/Size", "size-huge.pdf", {}, "\"{location}\": not a readable PDF", 1, true},
    {"escaped /Size", "size-escaped.pdf", {}, "\"{location}\": not a readable PDF", 1, true},
    {"/Index", "index-huge.pdf", {}, "\"{location}\": not a readable PDF", 1, true},
    {"object number", "header-huge.pdf", {}, "\"{location}\": not a readable PDF", 1, true},
    {"no pages, /Size", "no-pages-huge.pdf", {}, "\"{location}\": not a readable PDF", 1, true},
};

std::string Fill(std::string text, const std::string& field, const std::string& value) {
  const size_t at = text.find(field);
  return at == std::string::npos ? text : text.replace(at, field.size(), value);
}

TEST_F(PdfCacheTest, FailuresAreLoggedAndNothingIsCached) {
  ASSERT_GT(std::filesystem::file_size(Fixture("pages-12.pdf")), 4096u);
  for (const FailureCase& c : kFailureCases) {
    SCOPED_TRACE(c.name);
    const std::string location = Fixture(c.file);
    host_.faults().ClearFaults();
    SetFaults(location, c.faults);
    ClearLog();
    const int reads = host_.faults().ReadCount(location);
    const int opens = Opens(location);
    EXPECT_EQ(Get(location), nullptr);
    std::error_code no_file;
    const std::string size = std::to_string(std::filesystem::file_size(location, no_file));
    EXPECT_THAT(Errors(),
                ElementsAre(Fill(Fill(c.message, "{location}", location), "{size}", size)));
    EXPECT_EQ(host_.faults().ReadCount(location) - reads, c.reads);
    // No document was cached: the next call tries again, unless the parse
    // failed, which is remembered for this version of the file; either way
    // the failure is said again, word for word.
    ClearLog();
    EXPECT_EQ(Get(location), nullptr);
    EXPECT_EQ(Opens(location) - opens, c.remembered ? 1 : 2);
    EXPECT_THAT(Errors(),
                ElementsAre(Fill(Fill(c.message, "{location}", location), "{size}", size)));
  }
}

TEST_F(PdfCacheTest, FailedParseIsRememberedUntilTheFileChanges) {
  const std::string pdf = Copy("size-huge.pdf", "failing.pdf");
  const std::string said = "\"" + pdf + "\": not a readable PDF";
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Get(pdf), nullptr);
  EXPECT_EQ(Opens(pdf), 1);
  // One parse, and each asker told, as if it had parsed the file itself.
  EXPECT_EQ(Errors(), std::vector<std::string>(10, said));

  // A new version is read again.
  Faults touched;
  touched.mtime_shift = 7;
  SetFaults(pdf, touched);
  ClearLog();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Get(pdf), nullptr);
  EXPECT_EQ(Opens(pdf), 2);
  EXPECT_EQ(Errors().size(), 3u);

  // Mended, it loads; failing again later is logged again.
  store_test::WriteFile(pdf, store_test::ReadFile(Fixture("pages-3.pdf")));
  host_.faults().ClearFaults();
  ASSERT_NE(Get(pdf), nullptr);
  store_test::WriteFile(pdf, store_test::ReadFile(Fixture("size-huge.pdf")));
  ClearLog();
  EXPECT_EQ(Get(pdf), nullptr);
  EXPECT_EQ(Get(pdf), nullptr);
  EXPECT_EQ(Opens(pdf), 4);
  EXPECT_EQ(Errors(), std::vector<std::string>(2, said));
}

TEST_F(PdfCacheTest, FailureWithoutStatIsNotRemembered) {
  const std::string pdf = Fixture("text.txt");
  Faults no_stat;
  no_stat.fail_stat = true;
  SetFaults(pdf, no_stat);
  EXPECT_EQ(Get(pdf), nullptr);
  EXPECT_EQ(Get(pdf), nullptr);
  EXPECT_EQ(Opens(pdf), 2);
  EXPECT_EQ(Errors().size(), 2u);
}

TEST_F(PdfCacheTest, RememberedFailuresAreBounded) {
  std::vector<std::string> files;
  for (size_t i = 0; i <= PdfCache::kMaxFailedLoads; ++i) {
    files.push_back(Copy("text.txt", "text-" + std::to_string(i) + ".txt"));
    EXPECT_EQ(Get(files.back()), nullptr);
  }
  // The oldest was forgotten and is read again; the newest is not.
  EXPECT_EQ(Get(files.front()), nullptr);
  EXPECT_EQ(Opens(files.front()), 2);
  EXPECT_EQ(Get(files.back()), nullptr);
  EXPECT_EQ(Opens(files.back()), 1);
}

TEST_F(PdfCacheTest, ZeroByteInLocationNeverReachesTheHost) {
  const std::string prefix = Fixture("pages-3.pdf");
  const std::string location = prefix + std::string(1, '\0') + "x";
  int64_t time = 42;
  EXPECT_EQ(Get(location, &time), nullptr);
  EXPECT_EQ(time, 0);
  EXPECT_EQ(host_.faults().StatCount(prefix), 0);
  EXPECT_EQ(Opens(prefix), 0);
  EXPECT_THAT(Errors(), ElementsAre("Failed to open \"" + prefix + "\""));
  EXPECT_EQ(cache_.GetPageImage(location, 0), nullptr);
}

TEST_F(PdfCacheTest, UnreadableCachedFileKeepsItsEntry) {
  const std::string pdf = Fixture("pages-3.pdf");
  std::shared_ptr<CPdfPages> cached = Get(pdf);
  ASSERT_NE(cached, nullptr);
  Faults gone = FailOpen();
  gone.mtime_shift = 5;
  SetFaults(pdf, gone);
  EXPECT_EQ(Get(pdf), nullptr);
  EXPECT_THAT(Errors(), ElementsAre("Failed to open \"" + pdf + "\""));
  host_.faults().ClearFaults();
  EXPECT_EQ(Get(pdf), cached);  // the old key matches again
  EXPECT_EQ(Opens(pdf), 2);
}

TEST_F(PdfCacheTest, ThreeDocumentsMostRecentlyUsedFirst) {
  const std::string a = Fixture("pages-3.pdf"), b = Fixture("pages-12.pdf"),
                    c = Fixture("letter.pdf"), d = Fixture("sample.pdf");
  std::shared_ptr<CPdfPages> doc_a = Get(a), doc_b = Get(b), doc_c = Get(c);  // c b a
  EXPECT_EQ(Get(a), doc_a);                   // a c b: a hit saves the oldest
  std::shared_ptr<CPdfPages> doc_d = Get(d);  // d a c: b, now the oldest, goes
  EXPECT_EQ(Get(c), doc_c);                   // c d a
  EXPECT_EQ(Get(a), doc_a);                   // a c d
  EXPECT_EQ(Opens(a), 1);
  EXPECT_EQ(Opens(c), 1);
  EXPECT_EQ(Opens(d), 1);
  EXPECT_NE(Get(b), doc_b);  // b a c: read again, and d goes
  EXPECT_EQ(Opens(b), 2);
  EXPECT_NE(Get(d), doc_d);
  EXPECT_EQ(Opens(d), 2);
}

// ---- page images -------------------------------------------------------------

TEST_F(PdfCacheTest, PageIsRenderedOnceAndShared) {
  const std::string pdf = Fixture("pages-3.pdf");
  std::shared_ptr<const PageImage> first = cache_.GetPageImage(pdf, 2);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(store_test::IsBaselineJpeg(*first));
  EXPECT_EQ(store_test::JpegSize(*first), std::make_pair(1978u, 2560u));
  EXPECT_EQ(cache_.GetPageImage(pdf, 2), first);
  EXPECT_EQ(Opens(pdf), 1);
  EXPECT_THAT(Errors(), IsEmpty());
}

TEST_F(PdfCacheTest, PageIndexAtThePageCountIsNothing) {
  EXPECT_EQ(cache_.GetPageImage(Fixture("pages-3.pdf"), 3), nullptr);
  EXPECT_EQ(cache_.GetPageImage(Fixture("pages-3.pdf"), 0xFFFFFFFFu), nullptr);
  EXPECT_THAT(Errors(), IsEmpty());
}

TEST_F(PdfCacheTest, FailedRenderIsLoggedAndTriedAgain) {
  const std::string pdf = Fixture("zero-width.pdf");
  EXPECT_EQ(cache_.GetPageImage(pdf, 0), nullptr);
  EXPECT_EQ(cache_.GetPageImage(pdf, 0), nullptr);
  const std::string message = "Page 1 of \"" + pdf + "\" did not render";
  EXPECT_THAT(Errors(), ElementsAre(message, message));
  EXPECT_EQ(Opens(pdf), 1);  // the document itself stays cached
}

#if defined(PDFFOLDER_HAVE_SPLASH_CORE)
TEST_F(PdfCacheTest, PageWithAnOversizedImageIsRefusedBeforeDecoding) {
  for (const char* name : {"jbig2-huge.pdf", "jpx-huge.pdf"}) {
    const std::string pdf = Fixture(name);
    ClearLog();
    EXPECT_EQ(cache_.GetPageImage(pdf, 0), nullptr) << name;
    EXPECT_THAT(Errors(), ElementsAre("Page 1 of \"" + pdf + "\" did not render"));
  }
  // A bilevel A3 page scanned at 600 dpi passes; just over the bound does not.
  EXPECT_NE(cache_.GetPageImage(Fixture("scan-a3-600dpi.pdf"), 0), nullptr);
  ClearLog();
  EXPECT_EQ(cache_.GetPageImage(Fixture("scan-over-bound.pdf"), 0), nullptr);
  EXPECT_THAT(Errors(),
              ElementsAre("Page 1 of \"" + Fixture("scan-over-bound.pdf") + "\" did not render"));
}

// Restores the deadline that a test shortened.
class ShortDeadline {
 public:
  explicit ShortDeadline(std::chrono::milliseconds deadline) { SetRenderDeadline(deadline); }
  ~ShortDeadline() { SetRenderDeadline(kRenderDeadline); }
};

TEST_F(PdfCacheTest, PageStillRenderingAtTheDeadlineDidNotRender) {
  {
    ShortDeadline deadline(std::chrono::milliseconds(200));
    // The tiling pattern is given up at the deadline or for its cells,
    // whichever it meets first on a machine of that speed; the log says
    // only that the page did not render.
    for (const char* name : {"fills-200k.pdf", "tiling-tiny-step.pdf"}) {
      const std::string pdf = Fixture(name);
      ClearLog();
      EXPECT_EQ(cache_.GetPageImage(pdf, 0), nullptr) << name;
      EXPECT_THAT(Errors(), ElementsAre("Page 1 of \"" + pdf + "\" did not render"));
    }
    // The rasteriser itself says why, for the tool to tell.
    std::string reason;
    std::unique_ptr<CPdfPages> slow =
        CPdfPages::Load(store_test::ReadFile(Fixture("fills-200k.pdf")), reason);
    ASSERT_NE(slow, nullptr);
    std::string refusal;
    EXPECT_EQ(slow->RenderPage(0, PdfCache::kPixelBudget, &refusal), nullptr);
    EXPECT_EQ(refusal, "still rendering at the time limit of 200 ms");
  }
  // The document goes on: its next page renders in time, from a clean device.
  std::shared_ptr<const PageImage> plain = cache_.GetPageImage(Fixture("fills-200k.pdf"), 1);
  ASSERT_NE(plain, nullptr);
  std::string reason;
  std::unique_ptr<CPdfPages> fresh =
      CPdfPages::Load(store_test::ReadFile(Fixture("fills-200k.pdf")), reason);
  ASSERT_NE(fresh, nullptr);
  std::vector<uint8_t> reference;
  ASSERT_TRUE(fresh->RenderJpeg(1, PdfCache::kPixelBudget, reference));
  EXPECT_EQ(std::vector<uint8_t>(plain->begin(), plain->end()), reference);
}
#endif

TEST_F(PdfCacheTest, DocumentThatDoesNotLoadHasNoPages) {
  const std::string text = Fixture("text.txt");
  EXPECT_EQ(cache_.GetPageImage(text, 0), nullptr);
  EXPECT_THAT(Errors(), ElementsAre("\"" + text + "\": not a readable PDF"));
}

TEST_F(PdfCacheTest, EightPicturesMostRecentlyUsedFirst) {
  const std::string pdf = Fixture("pages-12.pdf");
  std::vector<std::shared_ptr<const PageImage>> pictures;
  for (uint32_t i = 0; i < 8; ++i) pictures.push_back(cache_.GetPageImage(pdf, i));
  EXPECT_EQ(cache_.GetPageImage(pdf, 0), pictures[0]);  // saves page 0
  cache_.GetPageImage(pdf, 8);                          // evicts page 1
  cache_.GetPageImage(pdf, 9);                          // evicts page 2
  EXPECT_EQ(cache_.GetPageImage(pdf, 0), pictures[0]);
  EXPECT_EQ(cache_.GetPageImage(pdf, 3), pictures[3]);
  // Page 1 is rendered again; the holder of the old picture still has it.
  const PageImage old_bytes = *pictures[1];
  std::shared_ptr<const PageImage> again = cache_.GetPageImage(pdf, 1);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, pictures[1]);
  EXPECT_EQ(*again, old_bytes);
  EXPECT_EQ(*pictures[1], old_bytes);
}

TEST_F(PdfCacheTest, DocumentsShareTheEightPictures) {
  const std::string small = Fixture("pages-3.pdf"), big = Fixture("pages-12.pdf");
  std::shared_ptr<const PageImage> first = cache_.GetPageImage(small, 0);
  EXPECT_EQ(cache_.GetPageImage(small, 0), first);
  for (uint32_t i = 0; i < 8; ++i) cache_.GetPageImage(big, i);
  EXPECT_NE(cache_.GetPageImage(small, 0), first);
  EXPECT_EQ(Opens(small), 1);  // the document stayed; only its picture went
}

TEST_F(PdfCacheTest, ChangedFileDropsItsPicturesButNotTheHolders) {
  const std::string pdf = Copy("pages-3.pdf", "doc.pdf");
  const std::string other = Fixture("letter.pdf");
  std::shared_ptr<CPdfPages> old_document = Get(pdf);
  std::shared_ptr<const PageImage> old_picture = cache_.GetPageImage(pdf, 0);
  std::shared_ptr<const PageImage> other_picture = cache_.GetPageImage(other, 0);
  ASSERT_NE(old_picture, nullptr);
  const PageImage old_bytes = *old_picture;

  store_test::WriteFile(pdf, store_test::ReadFile(Fixture("pages-12.pdf")));  // another size
  std::shared_ptr<const PageImage> new_picture = cache_.GetPageImage(pdf, 0);
  ASSERT_NE(new_picture, nullptr);
  EXPECT_NE(new_picture, old_picture);
  EXPECT_NE(*new_picture, old_bytes);  // "Page 1 of 12", not "of 3"
  EXPECT_EQ(Get(pdf)->PageCount(), 12u);
  EXPECT_EQ(cache_.GetPageImage(other, 0), other_picture);  // other locations keep theirs

  // The old document and picture live on with their holders.
  EXPECT_EQ(*old_picture, old_bytes);
  EXPECT_EQ(old_document->PageCount(), 3u);
  PageImage jpeg;
  EXPECT_TRUE(old_document->RenderJpeg(0, 2560, jpeg));
  EXPECT_EQ(jpeg, old_bytes);
}

TEST_F(PdfCacheTest, ReloadAfterEvictionDropsThePictures) {
  const std::string pdf = Fixture("pages-3.pdf");
  std::shared_ptr<const PageImage> picture = cache_.GetPageImage(pdf, 0);
  for (const char* other : {"letter.pdf", "square.pdf", "rotated.pdf"}) Get(Fixture(other));
  // The unchanged file is read again, which drops its pictures.
  std::shared_ptr<const PageImage> again = cache_.GetPageImage(pdf, 0);
  EXPECT_EQ(Opens(pdf), 2);
  EXPECT_NE(again, picture);
  EXPECT_EQ(*again, *picture);
}

}  // namespace
