// SPDX-License-Identifier: GPL-2.0-or-later
// The versions of a PDF file behind a mount, with the add-on loaded: what
// counts as a change, that each version reads its own bytes, and when a
// version goes.
#include "cli/mount/versions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/location.h"
#include "tests/host/temp_dir.h"

#include "tests/host/file_text.h"

namespace pdffolder {
namespace cli {
namespace {

const std::string kData = PDFFOLDER_TESTDATA;

using test_files::ReadFile;

size_t OpenDescriptors() {
  size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

TEST(PageInodeTest, EachVersionHasInodesOfItsOwn) {
  uint64_t version;
  int page;
  for (uint64_t v : {uint64_t{1}, uint64_t{2}, uint64_t{123456}}) {
    for (int p : {0, 1, 4000000}) {
      const uint64_t inode = PageInode(v, p);
      EXPECT_NE(inode, kRootInode);
      ASSERT_TRUE(SplitInode(inode, &version, &page));
      EXPECT_EQ(version, v);
      EXPECT_EQ(page, p);
    }
  }
  EXPECT_NE(PageInode(1, 0), PageInode(2, 0));
  EXPECT_FALSE(SplitInode(kRootInode, &version, &page));
  EXPECT_FALSE(SplitInode(uint64_t{1} << 32, &version, &page));  // no page 0 of "page -1"
}

class PdfVersionsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    session_ = Session::Start(PDFFOLDER_ADDON);
    ASSERT_TRUE(session_);
    pdf_ = dir_.path() + "/book.pdf";
    Write(pdf_, ReadFile(kData + "/pages-3.pdf"));
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Pages the add-on lists for the version's lane.
  int Pages(const PdfVersion& version, int lane = 0) {
    const auto entries = session_->vfs().GetDirectory(host::MakeLocation(version.Text(lane)));
    return entries ? static_cast<int>(entries->size()) : -1;
  }

  host::TempDir dir_;
  std::unique_ptr<Session> session_;
  std::string pdf_;
};

TEST_F(PdfVersionsTest, AReplacedFileIsANewVersionAndTheOldOneReadsItsOwnBytes) {
  PdfVersions versions(session_.get(), pdf_, "book.pdf", 3);
  const std::shared_ptr<PdfVersion> first = versions.Current();
  ASSERT_TRUE(first);
  EXPECT_EQ(versions.Current(), first);  // unchanged
  EXPECT_EQ(Pages(*first), 3);
  EXPECT_EQ(Pages(*first, 2), 3);
  versions.Looked(first->id());  // the kernel knows a page of it

  // Replaced by rename, as editors and pdflatex's callers do.
  const std::string other = dir_.path() + "/new.pdf";
  Write(other, ReadFile(kData + "/pages-12.pdf"));
  ASSERT_EQ(rename(other.c_str(), pdf_.c_str()), 0);
  const std::shared_ptr<PdfVersion> second = versions.Current();
  ASSERT_TRUE(second);
  EXPECT_NE(second->id(), first->id());
  EXPECT_EQ(Pages(*second), 12);
  EXPECT_EQ(Pages(*first, 1), 3);  // its own file, whatever the path names now
  EXPECT_EQ(versions.Find(first->id()), first);

  // Forgotten by the kernel, and no longer current: it goes.
  versions.Forget(first->id(), 1);
  EXPECT_EQ(versions.Find(first->id()), nullptr);
  EXPECT_EQ(versions.Find(second->id()), second);
  EXPECT_EQ(versions.Live(), 1u);
}

TEST_F(PdfVersionsTest, ChangesOfTheSameSizeAndSecondAreNoticed) {
  PdfVersions versions(session_.get(), pdf_, "book.pdf", 1);
  std::shared_ptr<PdfVersion> last = versions.Current();
  ASSERT_TRUE(last);
  struct stat st;
  ASSERT_EQ(stat(pdf_.c_str(), &st), 0);
  // Only the nanoseconds of the time differ.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
  ASSERT_EQ(utimensat(AT_FDCWD, pdf_.c_str(), times, 0), 0);
  std::shared_ptr<PdfVersion> now = versions.Current();
  EXPECT_NE(now->id(), last->id());
  last = now;
  // Another file (inode) of the same size and the very same time.
  const std::string copy = dir_.path() + "/copy.pdf";
  Write(copy, ReadFile(pdf_));
  ASSERT_EQ(stat(pdf_.c_str(), &st), 0);
  const struct timespec same[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, copy.c_str(), same, 0), 0);
  ASSERT_EQ(rename(copy.c_str(), pdf_.c_str()), 0);
  now = versions.Current();
  EXPECT_NE(now->id(), last->id());
  // The add-on, which tells files apart by size and whole seconds, reads
  // each version under texts of its own.
  EXPECT_NE(now->Text(0), last->Text(0));
  EXPECT_EQ(versions.Live(), 1u);  // none was known to the kernel

  // Sizes stay as first learnt; a file that vanished leaves its last
  // version, which still reads it.
  now->SetPages(3);
  now->LearnSize(1, 500);
  now->LearnSize(1, 700);
  EXPECT_EQ(now->Size(1), 500);
  EXPECT_EQ(now->Size(0), -1);
  ASSERT_EQ(unlink(pdf_.c_str()), 0);
  EXPECT_EQ(versions.Current(), now);
  EXPECT_EQ(Pages(*now), 3);
  PdfVersions none(session_.get(), pdf_, "book.pdf", 1);
  EXPECT_EQ(none.Current(), nullptr);
}

// A folder mount's PDF files, each added under a key of its own: versions
// with numbers that no other file's share, which go when the file is
// removed and the kernel holds none of their pages.
TEST_F(PdfVersionsTest, FilesAddedByKeyHaveVersionsOfTheirOwn) {
  const std::string other = dir_.path() + "/other.pdf";
  Write(other, ReadFile(kData + "/pages-12.pdf"));
  PdfVersions versions(session_.get(), pdf_, "book.pdf", 1);
  auto source = [](const std::string& path) {
    PdfVersions::Source source;
    source.stat = [path](struct stat* st) { return stat(path.c_str(), st) == 0 ? 0 : errno; };
    source.open = [path] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); };
    source.text = path;
    source.shown = path;
    return source;
  };
  EXPECT_EQ(versions.Current(7), nullptr);
  EXPECT_EQ(errno, ENOENT);
  versions.AddFile(7, source(pdf_));
  versions.AddFile(8, source(other));
  const std::shared_ptr<PdfVersion> seven = versions.Current(7);
  const std::shared_ptr<PdfVersion> eight = versions.Current(8);
  ASSERT_TRUE(seven && eight);
  EXPECT_NE(seven->id(), eight->id());
  EXPECT_EQ(Pages(*seven), 3);
  EXPECT_EQ(Pages(*eight), 12);
  EXPECT_EQ(versions.Find(eight->id()), eight);

  versions.Looked(seven->id());
  versions.RemoveFile(7);
  versions.RemoveFile(8);
  EXPECT_FALSE(versions.HasFile(8));
  EXPECT_EQ(versions.Find(eight->id()), nullptr);  // gone at once
  EXPECT_EQ(versions.Find(seven->id()), seven);    // the kernel still holds a page
  versions.Forget(seven->id(), 1);
  EXPECT_EQ(versions.Find(seven->id()), nullptr);
  EXPECT_EQ(versions.Current(7), nullptr);
}

// A version's descriptor reads whatever the file holds now: a file written
// in place ends the version (its bytes are no longer those it was made
// from), a change of mode makes a new version (pages show the file's mode),
// and a rename over the file or its removal changes neither.
TEST_F(PdfVersionsTest, AFileWrittenInPlaceEndsItsVersion) {
  PdfVersions versions(session_.get(), pdf_, "book.pdf", 1);
  const std::shared_ptr<PdfVersion> first = versions.Current();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->Intact());
  struct stat st;
  ASSERT_EQ(stat(pdf_.c_str(), &st), 0);
  // The same inode, other bytes of the same size, the old times put back.
  std::string bytes = ReadFile(pdf_);
  bytes[bytes.size() / 2] ^= 1;
  {
    std::fstream file(pdf_, std::ios::in | std::ios::out | std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, pdf_.c_str(), times, 0), 0);
  EXPECT_FALSE(first->Intact());
  EXPECT_TRUE(first->ended());
  const std::shared_ptr<PdfVersion> second = versions.Current();
  ASSERT_TRUE(second);
  EXPECT_NE(second->id(), first->id());
  EXPECT_TRUE(second->Intact());

  ASSERT_EQ(chmod(pdf_.c_str(), 0600), 0);
  const std::shared_ptr<PdfVersion> third = versions.Current();
  EXPECT_NE(third->id(), second->id());
  EXPECT_EQ(third->status().st_mode & 0777, 0600u);

  const std::string other = dir_.path() + "/other.pdf";
  Write(other, ReadFile(kData + "/pages-12.pdf"));
  ASSERT_EQ(rename(other.c_str(), pdf_.c_str()), 0);
  EXPECT_TRUE(third->Intact());  // its file, renamed over, is still whole
  const std::shared_ptr<PdfVersion> fourth = versions.Current();
  EXPECT_NE(fourth->id(), third->id());
  ASSERT_EQ(unlink(pdf_.c_str()), 0);
  EXPECT_TRUE(fourth->Intact());
  EXPECT_EQ(versions.Current(), fourth);
  fourth->End();
  EXPECT_EQ(versions.Current(), nullptr);  // ended, and nothing replaces it
}

// Beyond the bound the versions used least lately let their descriptors go
// (a descriptor in use stays) and open their file again when used: as it
// was, they serve on; replaced or written in place meanwhile, they end
// rather than read other bytes. The path's own file keeps its descriptor.
TEST_F(PdfVersionsTest, VersionsBeyondTheBoundOpenTheirFileAgainOnlyIfUnchanged) {
  auto descriptors = [] {
    size_t count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
  };
  const size_t before = descriptors();
  PdfVersions versions(session_.get(), pdf_, "book.pdf", 1);
  versions.KeepOpen(1);
  const std::shared_ptr<PdfVersion> own = versions.Current();
  ASSERT_TRUE(own);
  const char* const kNames[] = {"a.pdf", "b.pdf", "c.pdf"};
  std::vector<std::shared_ptr<PdfVersion>> added;
  for (uint64_t key = 0; key < std::size(kNames); ++key) {
    const std::string path = dir_.path() + "/" + kNames[key];
    Write(path, ReadFile(kData + "/pages-3.pdf"));
    PdfVersions::Source source;
    source.stat = [path](struct stat* st) { return stat(path.c_str(), st) == 0 ? 0 : errno; };
    source.open = [path] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); };
    source.text = path;
    source.shown = kNames[key];
    versions.AddFile(key + 10, std::move(source));
    added.push_back(versions.Current(key + 10));
    ASSERT_TRUE(added.back());
  }
  EXPECT_EQ(descriptors(), before + 2);  // its own, and one added file's
  const std::shared_ptr<PdfVersion>& a = added[0];
  const std::shared_ptr<PdfVersion>& b = added[1];
  const std::shared_ptr<PdfVersion>& c = added[2];

  // Let go, and opened again for the add-on, which reads it whole.
  EXPECT_EQ(Pages(*a), 3);
  EXPECT_TRUE(a->Intact());
  EXPECT_EQ(versions.Current(10), a);
  // Held: kept while others are used.
  const std::shared_ptr<const Session::Descriptor> held = a->Descriptor();
  ASSERT_TRUE(held);
  EXPECT_TRUE(b->Intact() && c->Intact());
  EXPECT_EQ(descriptors(), before + 3);  // its own, the one held, the last used
  EXPECT_EQ(a->Descriptor(), held);

  // Replaced by a rename (another file of the same size), and written in
  // place with the times put back, while let go.
  const std::string other = dir_.path() + "/other.pdf";
  std::string bytes = ReadFile(kData + "/pages-3.pdf");
  bytes[bytes.size() / 2] ^= 1;
  Write(other, bytes);
  ASSERT_EQ(rename(other.c_str(), (dir_.path() + "/b.pdf").c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat((dir_.path() + "/c.pdf").c_str(), &st), 0);
  {
    std::fstream file(dir_.path() + "/c.pdf", std::ios::in | std::ios::out | std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_.path() + "/c.pdf").c_str(), times, 0), 0);
  for (const auto& changed : {b, c}) {
    SCOPED_TRACE(changed->shown());
    EXPECT_EQ(changed->Descriptor(), nullptr);
    EXPECT_TRUE(changed->ended());
    EXPECT_FALSE(changed->Intact());
    EXPECT_NE(versions.Current(changed == b ? 11 : 12), changed);
  }
  // The path's own version still reads its file, renamed over.
  Write(other, ReadFile(kData + "/pages-12.pdf"));
  ASSERT_EQ(rename(other.c_str(), pdf_.c_str()), 0);
  EXPECT_TRUE(own->Intact());
  EXPECT_EQ(Pages(*own), 3);
}

// What a user keeps with a version's descriptor (the mount's render source,
// which shares it) holds the descriptor while it is used, and goes with it
// once unused beyond the bound; opened again, the descriptor gets a new one.
TEST_F(PdfVersionsTest, WhatIsAttachedToADescriptorHoldsItWhileUsedAndGoesWithIt) {
  PdfVersions versions(session_.get(), pdf_, "book.pdf", 1);
  versions.KeepOpen(1);
  std::vector<std::shared_ptr<PdfVersion>> added;
  for (uint64_t key = 0; key < 2; ++key) {
    const std::string path = dir_.path() + "/" + std::to_string(key) + ".pdf";
    Write(path, ReadFile(kData + "/pages-3.pdf"));
    PdfVersions::Source source;
    source.stat = [path](struct stat* st) { return stat(path.c_str(), st) == 0 ? 0 : errno; };
    source.open = [path] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); };
    source.text = path;
    source.shown = std::to_string(key) + ".pdf";
    versions.AddFile(key + 10, std::move(source));
    added.push_back(versions.Current(key + 10));
    ASSERT_TRUE(added.back());
  }
  PdfVersion& a = *added[0];
  PdfVersion& b = *added[1];
  int made = 0;
  auto attach = [&](PdfVersion& version) {
    const std::shared_ptr<const Session::Descriptor> fd = version.Descriptor();
    EXPECT_TRUE(fd);
    return version.Attached(fd, [&] {
      ++made;
      return std::make_shared<const std::shared_ptr<const Session::Descriptor>>(fd);
    });
  };
  std::shared_ptr<const void> used = attach(a);
  const void* const first = used.get();
  EXPECT_EQ(attach(a), used);   // made once for the descriptor
  EXPECT_TRUE(b.Descriptor());  // a beyond the bound, but in use
  EXPECT_EQ(attach(a).get(), first);
  EXPECT_EQ(made, 1);

  const std::weak_ptr<const void> gone = used;
  used.reset();
  EXPECT_TRUE(b.Descriptor());  // a let go, and what it had attached with it
  EXPECT_TRUE(gone.expired());
  used = attach(a);  // opened again: made anew
  EXPECT_EQ(made, 2);
  EXPECT_NE(used.get(), nullptr);
}

// A new link to the file (or one fewer) moves its status change time as a
// write does: the version's digest of its bytes tells the two apart, and a
// link that comes while the bytes are read ends the version, since what was
// read meanwhile cannot be told.
TEST_F(PdfVersionsTest, ANewLinkIsLookedIntoByTheBytes) {
  const std::string original = ReadFile(pdf_);
  std::string other = original;
  other[other.size() / 2] ^= 1;
  const std::string linked = dir_.path() + "/linked.pdf";
  // The same inode, bytes written over it, its times put back.
  const auto rewrite = [this](const std::string& bytes, const struct stat& times) {
    {
      std::fstream file(pdf_, std::ios::in | std::ios::out | std::ios::binary);
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const struct timespec kept[2] = {times.st_atim, times.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, pdf_.c_str(), kept, 0), 0);
  };
  const struct {
    const char* name;
    std::function<void(PdfVersion&, const struct stat&)> change;
    bool kept;  // whether the version stays
  } kCases[] = {
      {"a new link",
       [&](PdfVersion&, const struct stat&) { ASSERT_EQ(link(pdf_.c_str(), linked.c_str()), 0); },
       true},
      {"a link removed",
       [&](PdfVersion&, const struct stat&) { ASSERT_EQ(unlink(linked.c_str()), 0); }, true},
      {"a new link and a rewrite, its time put back",
       [&](PdfVersion&, const struct stat& times) {
         rewrite(other, times);
         ASSERT_EQ(link(pdf_.c_str(), linked.c_str()), 0);
       },
       false},
      {"a new link, a rewrite and the old bytes back while nothing read them",
       [&](PdfVersion&, const struct stat& times) {
         rewrite(other, times);
         ASSERT_EQ(link(pdf_.c_str(), linked.c_str()), 0);
         rewrite(original, times);
       },
       true},
      {"a new link and a change of mode",
       [&](PdfVersion&, const struct stat&) {
         ASSERT_EQ(link(pdf_.c_str(), linked.c_str()), 0);
         ASSERT_EQ(chmod(pdf_.c_str(), 0600), 0);
       },
       false},
      {"a new link while the bytes are read",
       [&](PdfVersion& version, const struct stat&) {
         struct stat seen;
         ASSERT_TRUE(version.BeginUse(&seen));
         ASSERT_EQ(link(pdf_.c_str(), linked.c_str()), 0);
         EXPECT_FALSE(version.FinishUse(seen));
       },
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Write(pdf_, original);
    chmod(pdf_.c_str(), 0644);
    if (std::string(c.name) == "a link removed") {
      ASSERT_EQ(link(pdf_.c_str(), linked.c_str()), 0);
    }
    struct stat times;
    ASSERT_EQ(stat(pdf_.c_str(), &times), 0);
    PdfVersions versions(session_.get(), pdf_, "book.pdf", 1);
    const std::shared_ptr<PdfVersion> version = versions.Current();
    ASSERT_TRUE(version);
    ASSERT_TRUE(version->Intact());
    ASSERT_EQ(Pages(*version), 3);
    const std::string digest = version->digest();
    EXPECT_FALSE(digest.empty());
    c.change(*version, times);
    EXPECT_EQ(version->Intact(), c.kept);
    EXPECT_EQ(versions.Current() == version, c.kept);
    EXPECT_EQ(version->digest(), digest);
    unlink(linked.c_str());
  }
}

// A version that let its descriptor go checks its file as it opens it again
// as it checks any status of it: a new link alone keeps it, since its bytes
// are its own; a new link beside a rewrite whose times were put back ends it.
TEST_F(PdfVersionsTest, AFileOpenedAgainWithANewLinkIsLookedIntoByTheBytes) {
  const std::string original = ReadFile(kData + "/pages-3.pdf");
  std::string other = original;
  other[other.size() / 2] ^= 1;
  const std::string linked = dir_.path() + "/linked.pdf";
  for (const bool rewritten : {false, true}) {
    SCOPED_TRACE(rewritten ? "a new link and a rewrite, its times put back" : "a new link");
    const size_t before = OpenDescriptors();
    PdfVersions versions(session_.get(), pdf_, "book.pdf", 1);
    versions.KeepOpen(1);
    std::vector<std::shared_ptr<PdfVersion>> added;
    for (const char* name : {"a.pdf", "b.pdf"}) {
      const std::string path = dir_.path() + "/" + name;
      Write(path, original);
      PdfVersions::Source source;
      source.stat = [path](struct stat* st) { return stat(path.c_str(), st) == 0 ? 0 : errno; };
      source.open = [path] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); };
      source.text = path;
      source.shown = name;
      const uint64_t key = 10 + added.size();
      versions.AddFile(key, std::move(source));
      added.push_back(versions.Current(key));
      ASSERT_TRUE(added.back());
      ASSERT_TRUE(added.back()->Intact());
      EXPECT_EQ(Pages(*added.back()), 3);
    }
    const std::shared_ptr<PdfVersion>& a = added[0];
    const std::string path = dir_.path() + "/a.pdf";
    EXPECT_EQ(OpenDescriptors(), before + 1);  // a let its go for b's
    struct stat times;
    ASSERT_EQ(stat(path.c_str(), &times), 0);
    if (rewritten) {
      {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.write(other.data(), static_cast<std::streamsize>(other.size()));
      }
      const struct timespec kept[2] = {times.st_atim, times.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), kept, 0), 0);
    }
    ASSERT_EQ(link(path.c_str(), linked.c_str()), 0);
    // Opened again as the add-on opens it, outside any other check.
    EXPECT_EQ(a->Descriptor() != nullptr, !rewritten);
    EXPECT_EQ(a->Intact(), !rewritten);
    EXPECT_EQ(a->ended(), rewritten);
    EXPECT_EQ(versions.Current(10) == a, !rewritten);
    if (!rewritten) {
      EXPECT_EQ(Pages(*a), 3);
    }
    ASSERT_EQ(unlink(linked.c_str()), 0);
  }
}

}  // namespace
}  // namespace cli
}  // namespace pdffolder
