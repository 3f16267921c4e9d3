// SPDX-License-Identifier: GPL-2.0-or-later
// Listing, status, existence and page handles through the loaded add-on, as
// the host calls them. Each test loads the add-on afresh over the local file
// system with a fault seam that counts the host calls per location.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/location.h"
#include "tests/e2e/module_fixture.h"

namespace pdffolder {
namespace {

using host::Location;
using host::MakeLocation;

// Drives the add-on's listing, stat, existence and handle calls through vfs_ and compares the
// results with what the fixtures hold. Locations come from MakeLocation, or from Raw where a test
// needs its own url or encoding. faults_ injects failures and counts host calls by decoded path,
// which lets a test prove that a request was refused before the document was touched. posix_
// supplies the file times to expect. A page handle is opened, measured, read or moved, and closed
// by the test that opened it.
const std::string kData = PDFFOLDER_TESTDATA;
const std::string kThree = kData + "/pages-3.pdf";
const std::string kTwelve = kData + "/pages-12.pdf";

class VfsTest : public FaultSeamTest {
 protected:
  // The JPEG bytes of one entry, read through a handle; empty when Open fails.
  std::vector<uint8_t> ReadEntry(const std::string& pdf, const std::string& entry) {
    void* handle = vfs_->Open(MakeLocation(pdf, entry));
    if (handle == nullptr) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(vfs_->GetLength(handle)));
    // One Read must deliver the whole page. These checks are EXPECT because gtest's ASSERT macros
    // work only in functions returning void.
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), vfs_->Read(handle, bytes.data(), bytes.size()));
    EXPECT_TRUE(vfs_->Close(handle));
    return bytes;
  }

  // A location with every text given explicitly.
  static Location Raw(const std::string& url, const std::string& container,
                      const std::string& inner_path) {
    Location location;
    location.url = url;
    location.container = container;
    location.inner_path = inner_path;
    return location;
  }
};

// Asks the operating system directly, so the expected time does not depend on the code under test.
int64_t ModificationTime(const std::string& path) {
  struct stat st;
  EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
  return st.st_mtime;
}

// ---- Listing -----------------------------------------------------------------

TEST_F(VfsTest, ListsOneEntryPerPageInOrder) {
  const auto entries = vfs_->GetDirectory(MakeLocation(kThree));
  ASSERT_TRUE(entries);
  ASSERT_EQ(3u, entries->size());
  const char* kNames[] = {"0001.jpg", "0002.jpg", "0003.jpg"};
  const std::string base = MakeLocation(kThree).url;  // ends in '/'
  for (size_t i = 0; i < 3; ++i) {
    const host::Entry& entry = (*entries)[i];
    EXPECT_EQ(kNames[i], entry.name);
    EXPECT_EQ(base + kNames[i], entry.path);
    EXPECT_EQ("", entry.secondary_name);
    EXPECT_TRUE(entry.properties.empty());
    EXPECT_FALSE(entry.is_folder);
    // A listing gives -1 for the size; the real length comes from Stat or from an open handle.
    EXPECT_EQ(-1, entry.size);
    EXPECT_EQ(ModificationTime(kThree), entry.time);
  }
}

// The container finds the document, while the url only shapes the entry paths. One slash is added
// when the url does not end in one, so an empty url gives "/0001.jpg" and a url ending in two
// slashes keeps both.
TEST_F(VfsTest, ListingPathsFollowTheUrl) {
  const std::string container = host::PercentEncode(kThree);
  const struct {
    std::string url;
    std::string first_path;
  } kCases[] = {
      {"media/book.pdf", "media/book.pdf/0001.jpg"},
      {"media/book.pdf/", "media/book.pdf/0001.jpg"},
      {"media/book.pdf//", "media/book.pdf//0001.jpg"},
      {"", "/0001.jpg"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    const auto entries = vfs_->GetDirectory(Raw(c.url, container, ""));
    ASSERT_TRUE(entries);
    ASSERT_EQ(3u, entries->size());
    EXPECT_EQ(c.first_path, (*entries)[0].path);
  }
}

TEST_F(VfsTest, ListingOfTenThousandPagesEndsWithWiderNames) {
  const auto entries = vfs_->GetDirectory(MakeLocation(kData + "/pages-10000.pdf"));
  ASSERT_TRUE(entries);
  ASSERT_EQ(10000u, entries->size());
  EXPECT_EQ("9999.jpg", (*entries)[9998].name);
  EXPECT_EQ("10000.jpg", (*entries)[9999].name);
  // Every entry, not only the ends: names and paths are made in place.
  const std::string base = MakeLocation(kData + "/pages-10000.pdf").url;
  const int64_t time = ModificationTime(kData + "/pages-10000.pdf");
  for (size_t i = 0; i < entries->size(); ++i) {
    const host::Entry& entry = (*entries)[i];
    char name[32];
    std::snprintf(name, sizeof(name), "%04zu.jpg", i + 1);
    ASSERT_EQ(name, entry.name);
    ASSERT_EQ(base + name, entry.path) << name;
    ASSERT_EQ("", entry.secondary_name);
    ASSERT_TRUE(entry.properties.empty());
    ASSERT_FALSE(entry.is_folder);
    ASSERT_EQ(-1, entry.size);
    ASSERT_EQ(time, entry.time);
  }
}

// A page tree's /Count is a claim: a file of a few hundred bytes that claims
// millions of pages lists, and has, only the pages it holds.
TEST_F(VfsTest, ListingHoldsOnlyThePagesTheFileHas) {
  const struct {
    const char* file;
    size_t entries;
  } kCases[] = {
      {"lying-count.pdf", 1},   // claims 5000000
      {"lying-nested.pdf", 5},  // claims 100000
      {"honest-count.pdf", 3},
#ifdef PDFFOLDER_HAVE_SPLASH_CORE
      {"repeated-kids.pdf", 1},  // a million pages, all one object
#endif
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const Location folder = MakeLocation(kData + "/" + c.file);
    const auto entries = vfs_->GetDirectory(folder);
    ASSERT_TRUE(entries);
    ASSERT_EQ(c.entries, entries->size());
    char last[16], beyond[16];
    // With 5 entries, last is "0005.jpg" and beyond is "0006.jpg". Checking both through Exists
    // shows that the listing and the existence query agree on where the document ends.
    std::snprintf(last, sizeof(last), "%04zu.jpg", c.entries);
    std::snprintf(beyond, sizeof(beyond), "%04zu.jpg", c.entries + 1);
    EXPECT_EQ(last, entries->back().name);
    EXPECT_TRUE(vfs_->Exists(MakeLocation(kData + "/" + c.file, last)));
    EXPECT_FALSE(vfs_->Exists(MakeLocation(kData + "/" + c.file, beyond)));
  }
}

TEST_F(VfsTest, ListingRefusesEntriesAndUnloadableFiles) {
  EXPECT_FALSE(vfs_->GetDirectory(MakeLocation(kThree, "0001.jpg")));
  EXPECT_FALSE(vfs_->GetDirectory(MakeLocation(kThree, "x")));
  EXPECT_EQ(0, faults_.StatCount(kThree)) << "an entry location must not touch the document";
  for (const char* name :
       {"text.txt", "user-password.pdf", "no-pages.pdf", "missing.pdf", "tiny.bin"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(vfs_->GetDirectory(MakeLocation(kData + "/" + name)));
  }
}

TEST_F(VfsTest, ListingTimeIsZeroWhenTheHostCannotStat) {
  host::Faults faults;
  // Only the stat call fails; the document still opens. The time is therefore optional to a
  // listing, and its absence must not cost the entries.
  faults.fail_stat = true;
  faults_.SetFaults(kThree, faults);
  const auto entries = vfs_->GetDirectory(MakeLocation(kThree));
  ASSERT_TRUE(entries);
  ASSERT_EQ(3u, entries->size());
  EXPECT_EQ(0, (*entries)[2].time);
}

// ---- Stat and existence --------------------------------------------------------

// A host record full of a marker byte, so that untouched fields show.
STAT_STRUCTURE MarkedStatus() {
  STAT_STRUCTURE status;
  std::memset(&status, 0xAB, sizeof(status));
  return status;
}

// timeA is the access time here, which any reader of the file (the add-on
// itself, a test running beside this one) may move: it must have been written,
// but its value cannot be predicted.
void ExpectAccessTimeCopied(STAT_STRUCTURE* expected, const STAT_STRUCTURE& status) {
  // Compares with the marker to prove that the field was written, then takes the actual value over
  // into expected so that the caller's memcmp can cover the whole record.
  EXPECT_NE(MarkedStatus().timeA, status.timeA);
  expected->timeA = status.timeA;
}

TEST_F(VfsTest, StatOfTheFolderCopiesTheTimesAndSetsOnlyIsFolder) {
  for (const std::string& file : {kThree, kData + "/text.txt"}) {
    SCOPED_TRACE(file);
    STAT_STRUCTURE status = MarkedStatus();
    // Both records start from the same marker bytes, so the memcmp below also catches a write to
    // any field that is not set in expected.
    STAT_STRUCTURE expected = MarkedStatus();
    STAT_STRUCTURE own{};
    ASSERT_TRUE(posix_.StatFile(file.c_str(), &own));
    expected.modificationTime = own.modificationTime;
    expected.timeB = own.timeB;
    expected.isFolder = 1;
    EXPECT_EQ(0, vfs_->Stat(MakeLocation(file), &status));
    ExpectAccessTimeCopied(&expected, status);
    EXPECT_EQ(0, std::memcmp(&expected, &status, sizeof(status)));
  }
  // A file that is no PDF still has a folder status, but is no folder.
  EXPECT_FALSE(vfs_->DirectoryExists(MakeLocation(kData + "/text.txt")));
  EXPECT_FALSE(vfs_->GetDirectory(MakeLocation(kData + "/text.txt")));
}

TEST_F(VfsTest, StatOfAPageReportsTheLengthOfItsHandle) {
  STAT_STRUCTURE status = MarkedStatus();
  ASSERT_EQ(0, vfs_->Stat(MakeLocation(kThree, "0001.jpg"), &status));
  EXPECT_EQ(1, status.isRegularFile);
  // For a page the folder flag is left as the caller had it, so it still shows the marker; only
  // isRegularFile is set.
  EXPECT_EQ(0xAB, status.isFolder);
  EXPECT_EQ(ModificationTime(kThree), status.modificationTime);
  void* handle = vfs_->Open(MakeLocation(kThree, "0001.jpg"));
  ASSERT_NE(nullptr, handle);
  // The size in the status must match the handle's length, or a host that sizes its buffer from
  // Stat would read too little or expect too much.
  EXPECT_EQ(static_cast<int64_t>(status.size), vfs_->GetLength(handle));
  EXPECT_GT(status.size, 1000u);
  vfs_->Close(handle);
}

TEST_F(VfsTest, StatFailures) {
  const struct {
    std::string file;
    std::string entry;
    bool times_copied;  // the PDF file's times reach the record before the failure
  } kCases[] = {
      {"missing.pdf", "", false},           {"missing.pdf", "0001.jpg", false},
      {"pages-3.pdf", "0000.jpg", true},    {"pages-3.pdf", "0004.jpg", true},
      {"pages-3.pdf", "1.jpg", true},       {"text.txt", "0001.jpg", true},
      {"zero-width.pdf", "0001.jpg", true},  // does not render
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file + " " + c.entry);
    const std::string file = kData + "/" + c.file;
    STAT_STRUCTURE status = MarkedStatus();
    EXPECT_EQ(-1, vfs_->Stat(MakeLocation(file, c.entry), &status));
    STAT_STRUCTURE expected = MarkedStatus();
    if (c.times_copied) {
      STAT_STRUCTURE own{};
      ASSERT_TRUE(posix_.StatFile(file.c_str(), &own));
      expected.modificationTime = own.modificationTime;
      expected.timeB = own.timeB;
      ExpectAccessTimeCopied(&expected, status);
    }
    EXPECT_EQ(0, std::memcmp(&expected, &status, sizeof(status)));
  }
}

TEST_F(VfsTest, StatRefusesAZeroByteWithoutAskingTheHost) {
  // "%00" decodes to a zero byte; the host would see only the text before it.
  const Location location = Raw("x", host::PercentEncode(kThree) + "%00.other", "");
  STAT_STRUCTURE status = MarkedStatus();
  EXPECT_EQ(-1, vfs_->Stat(location, &status));
  // The counter is keyed by the path up to the zero byte, so 0 shows that the shortened path never
  // reached the host.
  EXPECT_EQ(0, faults_.StatCount(kThree));
  EXPECT_EQ(0xAB, status.isFolder);
}

// The two queries exclude each other: a document is a directory but does not "exist" as a file,
// and a page is the reverse. Page names must match exactly, so "3.jpg" and "0003.JPG" fail. A PDF
// with only an owner password opens normally, while one that needs a user password has neither
// directory nor pages.
TEST_F(VfsTest, ExistenceQueries) {
  const struct {
    Location location;
    bool exists;
    bool directory_exists;
  } kCases[] = {
      {MakeLocation(kThree), false, true},
      {MakeLocation(kThree, "0001.jpg"), true, false},
      {MakeLocation(kThree, "0003.jpg"), true, false},
      {MakeLocation(kThree, "0004.jpg"), false, false},
      {MakeLocation(kThree, "3.jpg"), false, false},
      {MakeLocation(kThree, "0003.JPG"), false, false},
      {MakeLocation(kData + "/user-password.pdf"), false, false},
      {MakeLocation(kData + "/user-password.pdf", "0001.jpg"), false, false},
      {MakeLocation(kData + "/no-pages.pdf"), false, false},
      {MakeLocation(kData + "/missing.pdf", "0001.jpg"), false, false},
      {MakeLocation(kData + "/owner-password.pdf"), false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.location.url);
    EXPECT_EQ(c.exists, vfs_->Exists(c.location));
    EXPECT_EQ(c.directory_exists, vfs_->DirectoryExists(c.location));
  }
}

TEST_F(VfsTest, ExistenceQueriesShareOneLoadOfTheDocument) {
  EXPECT_TRUE(vfs_->Exists(MakeLocation(kThree, "0002.jpg")));
  EXPECT_TRUE(vfs_->DirectoryExists(MakeLocation(kThree)));
  EXPECT_TRUE(vfs_->Exists(MakeLocation(kThree, "0003.jpg")));
  // The document is opened by the first query only, but each of the three queries stats the file,
  // hence one open and three stats.
  EXPECT_EQ(1, faults_.OpenCount(kThree));
  EXPECT_EQ(3, faults_.StatCount(kThree));
  EXPECT_TRUE(log_.Records().empty());
}

// A location record whose texts the host failed to supply.
TEST_F(VfsTest, MissingTextsAreRefusedNotTakenAsEmpty) {
  const std::string container = host::PercentEncode(kThree);
  for (int missing = 0; missing < 3; ++missing) {
    SCOPED_TRACE(missing);
    // With an empty innerPath the location would be the folder: every query
    // would succeed if a missing text were taken for an empty one.
    VFSURL url{};
    url.url = missing == 0 ? nullptr : "pdf://x/";
    url.container = missing == 1 ? nullptr : container.c_str();
    url.innerPath = missing == 2 ? nullptr : "";
    // Calls the function table directly, because a Location holds std::string texts and cannot
    // express a missing one.
    VfsFunctions* f = vfs_->functions();
    VfsInstanceRecord* r = vfs_->vfs_record();
    HostDirEntry* entries = nullptr;
    int32_t count = -7;
    EXPECT_FALSE(f->GetDirectory(r, &url, &entries, &count, nullptr));
    // A refused listing must leave the caller's count alone, so the odd starting value has to
    // survive.
    EXPECT_EQ(-7, count);
    STAT_STRUCTURE status = MarkedStatus();
    EXPECT_EQ(-1, f->Stat(r, &url, &status));
    EXPECT_FALSE(f->DirectoryExists(r, &url));
    // Exists and Open want a page, and would refuse an empty inner path anyway. A valid page name
    // makes the missing text the only reason left for failing.
    url.innerPath = missing == 2 ? nullptr : "0001.jpg";
    EXPECT_FALSE(f->Exists(r, &url));
    EXPECT_EQ(nullptr, f->Open(r, &url));
  }
}

// ---- Page handles ----------------------------------------------------------------

TEST_F(VfsTest, ReadingAPageToTheEnd) {
  void* handle = vfs_->Open(MakeLocation(kThree, "0001.jpg"));
  ASSERT_NE(nullptr, handle);
  const int64_t length = vfs_->GetLength(handle);
  ASSERT_GT(length, 4);
  // The spare 100 bytes let the test ask for more than the page holds; Read must return just the
  // length.
  std::vector<uint8_t> bytes(length + 100);
  // A zero or negative count returns 0, not an error, and must not move the position, which the
  // next check confirms.
  EXPECT_EQ(0, vfs_->Read(handle, bytes.data(), 0));
  EXPECT_EQ(0, vfs_->Read(handle, bytes.data(), -5));
  EXPECT_EQ(0, vfs_->GetPosition(handle));
  EXPECT_EQ(length, vfs_->Read(handle, bytes.data(), length + 100));
  EXPECT_EQ(length, vfs_->GetPosition(handle));
  EXPECT_EQ(0, vfs_->Read(handle, bytes.data(), 1));
  // A complete JPEG file: SOI at the start, EOI at the end.
  EXPECT_EQ(0xFF, bytes[0]);
  EXPECT_EQ(0xD8, bytes[1]);
  EXPECT_EQ(0xFF, bytes[length - 2]);
  EXPECT_EQ(0xD9, bytes[length - 1]);
  EXPECT_TRUE(vfs_->Close(handle));
}

TEST_F(VfsTest, SeekingWithinAPage) {
  void* handle = vfs_->Open(MakeLocation(kThree, "0002.jpg"));
  ASSERT_NE(nullptr, handle);
  const int64_t length = vfs_->GetLength(handle);
  const struct {
    int64_t offset;
    int32_t whence;
    int64_t expected;  // -1: refused, position unchanged
  } kSteps[] = {
      {0, 2, length},     {1, 2, -1},         {-1, 0, -1},     {5, 0, 5},
      {-5, 1, 0},         {5, 0, 5},          {-6, 1, -1},     {10, 3, 10},
      {INT64_MAX, 1, -1}, {INT64_MIN, 2, -1}, {-length, 2, 0}, {length, 1, length},
  };
  int64_t position = 0;
  for (const auto& step : kSteps) {
    SCOPED_TRACE(testing::Message() << step.offset << " whence " << step.whence);
    EXPECT_EQ(step.expected, vfs_->Seek(handle, step.offset, step.whence));
    if (step.expected >= 0) position = step.expected;
    EXPECT_EQ(position, vfs_->GetPosition(handle));
  }
  // Reading after a seek starts at the new position.
  ASSERT_EQ(length - 2, vfs_->Seek(handle, -2, 2));
  uint8_t tail[8];
  EXPECT_EQ(2, vfs_->Read(handle, tail, sizeof(tail)));
  EXPECT_EQ(0xD9, tail[1]);
  vfs_->Close(handle);
}

TEST_F(VfsTest, TwoHandlesOnOnePageAreIndependent) {
  void* first = vfs_->Open(MakeLocation(kThree, "0001.jpg"));
  void* second = vfs_->Open(MakeLocation(kThree, "0001.jpg"));
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  ASSERT_NE(first, second);
  const int64_t length = vfs_->GetLength(first);
  ASSERT_EQ(length, vfs_->GetLength(second));
  std::vector<uint8_t> a(length), b(length);
  EXPECT_EQ(100, vfs_->Read(first, a.data(), 100));
  // Reading 100 bytes through the first handle must leave the second at 0, since each handle has
  // its own position.
  EXPECT_EQ(0, vfs_->GetPosition(second));
  EXPECT_EQ(length, vfs_->Read(second, b.data(), length));
  EXPECT_TRUE(vfs_->Close(second));
  // The second handle is already closed, so this also shows that closing one leaves the other
  // readable. It asks for more than remains and gets length - 100 bytes, which exactly fill the
  // rest of a.
  EXPECT_EQ(length - 100, vfs_->Read(first, a.data() + 100, length));
  EXPECT_EQ(a, b);
  EXPECT_TRUE(vfs_->Close(first));
}

TEST_F(VfsTest, AHandleKeepsItsBytesAfterTheCacheDropsThem) {
  void* handle = vfs_->Open(MakeLocation(kTwelve, "0001.jpg"));
  ASSERT_NE(nullptr, handle);
  std::vector<uint8_t> head(64);
  ASSERT_EQ(64, vfs_->Read(handle, head.data(), 64));
  // Nine other pages push page 1 out of the eight-picture cache.
  for (int page = 2; page <= 10; ++page) {
    char name[16];
    std::snprintf(name, sizeof(name), "%04d.jpg", page);
    EXPECT_FALSE(ReadEntry(kTwelve, name).empty()) << name;
  }
  const int64_t length = vfs_->GetLength(handle);
  std::vector<uint8_t> bytes(length);
  // The first read left the position at 64, so the handle goes back to the start before the whole
  // page is read and its head compared.
  ASSERT_EQ(0, vfs_->Seek(handle, 0, 0));
  ASSERT_EQ(length, vfs_->Read(handle, bytes.data(), length));
  EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
  vfs_->Close(handle);
  // Rendering again gives the very same file.
  EXPECT_EQ(bytes, ReadEntry(kTwelve, "0001.jpg"));
}

TEST_F(VfsTest, OpenRefusesNamesBeforeAskingForTheDocument) {
  // Each name is wrong by its form alone: empty, page zero, too few digits, a trailing space, a
  // subfolder. That can be decided without the document, so both counters must stay at 0.
  for (const char* entry : {"", "0000.jpg", "1.jpg", "0001.jpg ", "sub/0001.jpg"}) {
    SCOPED_TRACE(entry);
    EXPECT_EQ(nullptr, vfs_->Open(MakeLocation(kThree, entry)));
  }
  EXPECT_EQ(0, faults_.StatCount(kThree));
  EXPECT_EQ(0, faults_.OpenCount(kThree));
  // "0004.jpg" is well formed, so only the document can tell that it has no such page. It
  // therefore comes after the counter checks.
  EXPECT_EQ(nullptr, vfs_->Open(MakeLocation(kThree, "0004.jpg")));
  EXPECT_EQ(nullptr, vfs_->Open(MakeLocation(kData + "/user-password.pdf", "0001.jpg")));
  EXPECT_EQ(nullptr, vfs_->Open(MakeLocation(kData + "/zero-width.pdf", "0001.jpg")));
}

TEST_F(VfsTest, NullHandles) {
  uint8_t byte;
  EXPECT_EQ(-1, vfs_->Read(nullptr, &byte, 1));
  EXPECT_EQ(-1, vfs_->Seek(nullptr, 0, 0));
  EXPECT_EQ(-1, vfs_->GetLength(nullptr));
  EXPECT_EQ(-1, vfs_->GetPosition(nullptr));
  // Closing a null handle succeeds, unlike the other calls, which answer -1.
  EXPECT_TRUE(vfs_->Close(nullptr));
}

TEST_F(VfsTest, PercentEncodedLocationsReachTheFile) {
  // The host encodes every byte it likes; the add-on must hand the decoded
  // path to the host's services.
  std::string encoded;
  // The unsigned type matters: a negative char would be widened with its sign and print more than
  // two hex digits, too many for pair. A slash becomes "%2f".
  for (unsigned char c : kThree) {
    char pair[4];
    std::snprintf(pair, sizeof(pair), "%%%02x", c);
    encoded += pair;
  }
  const auto entries = vfs_->GetDirectory(Raw("u", encoded, ""));
  ASSERT_TRUE(entries);
  EXPECT_EQ(3u, entries->size());
  // Opens are counted under the plain path, so 1 here proves that the host was given the decoded
  // text.
  EXPECT_EQ(1, faults_.OpenCount(kThree));
}

}  // namespace
}  // namespace pdffolder
