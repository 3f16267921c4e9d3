// SPDX-License-Identifier: GPL-2.0-or-later
// The same pages come out as the same JPEG bytes on every machine: the
// digests in testdata/page-digests.txt were recorded on x86_64 (by
// scripts/record-page-digests) and every other machine, arm64 above all, must
// reproduce them. poppler and FreeType compute in floating point, so a
// machine may legitimately round a few pixels differently: a page whose bytes
// differ is reported with its PSNR, and fails only below a floor that no
// rounding difference comes near.
//
// The PSNR is measured against the recording machine's own JPEG where the
// directory PDFFOLDER_REFERENCE_PAGES holds it (as <file>-<entry>, e.g.
// sample-0001.jpg), else against pdftoppm's rendering of the page.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/location.h"
#include "tests/e2e/module_fixture.h"
#include "tests/e2e/picture_util.h"

namespace pdffolder {
namespace {

const std::string kData = PDFFOLDER_TESTDATA;
const std::string kDigests = std::string(PDFFOLDER_SOURCE_DIR) + "/testdata/page-digests.txt";
// Against the recording machine's JPEG: rounding differences in a few
// antialiased pixels measure far above this, a wrong picture far below.
constexpr double kMinPsnrSameEncoder = 40.0;
// Against pdftoppm, JPEG quality 90 itself costs some: the picture test's floor.
constexpr double kMinPsnrPdftoppm = 37.5;

struct Recorded {
  std::string digest;
  std::string file;   // a fixture name, or an absolute path
  std::string entry;  // 0001.jpg, ...
};

std::vector<Recorded> ReadDigests() {
  std::vector<Recorded> recorded;
  std::ifstream in(kDigests);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Recorded r;
    if (fields >> r.digest >> r.file >> r.entry) recorded.push_back(r);
  }
  return recorded;
}

std::string Sha256(const std::vector<uint8_t>& bytes) {
  char path[] = "/tmp/pdffolder-digest-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  const std::string output = written ? Shell(std::string("sha256sum '") + path + "'") : "";
  unlink(path);
  return output.substr(0, std::min<size_t>(64, output.size()));
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Stem(const std::string& file) {
  std::string name = file.substr(file.rfind('/') + 1);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pdf") == 0)
    name.resize(name.size() - 4);
  return name;
}

using PageDigestTest = LoadedModuleTest;

TEST_F(PageDigestTest, PagesMatchTheRecordedBytes) {
  const std::vector<Recorded> recorded = ReadDigests();
  ASSERT_FALSE(recorded.empty()) << "no digests in " << kDigests;
  const char* reference_dir = getenv("PDFFOLDER_REFERENCE_PAGES");

  int same = 0, differ = 0, skipped = 0;
  for (const Recorded& r : recorded) {
    const bool absolute = r.file[0] == '/';
    const std::string pdf = absolute ? r.file : kData + "/" + r.file;
    if (absolute && access(pdf.c_str(), R_OK) != 0) {
      std::printf("page-digest: %s %s skipped (not installed here)\n", r.file.c_str(),
                  r.entry.c_str());
      ++skipped;
      continue;
    }
    SCOPED_TRACE(r.file + " " + r.entry);
    void* handle = vfs_->Open(host::MakeLocation(pdf, r.entry));
    ASSERT_NE(nullptr, handle);
    std::vector<uint8_t> ours(static_cast<size_t>(vfs_->GetLength(handle)));
    ASSERT_EQ(static_cast<ssize_t>(ours.size()),
              vfs_->Read(handle, ours.data(), static_cast<int64_t>(ours.size())));
    vfs_->Close(handle);
    const std::string digest = Sha256(ours);
    ASSERT_EQ(64u, digest.size()) << "sha256sum is needed";
    if (digest == r.digest) {
      std::printf("page-digest: %s %s same bytes\n", r.file.c_str(), r.entry.c_str());
      ++same;
      continue;
    }
    ++differ;
    const Picture picture = DecodeJpeg(ours);
    ASSERT_FALSE(picture.rgb.empty());
    const std::string reference_path =
        reference_dir != nullptr ? std::string(reference_dir) + "/" + Stem(r.file) + "-" + r.entry
                                 : "";
    std::vector<uint8_t> reference_bytes;
    if (!reference_path.empty() && access(reference_path.c_str(), R_OK) == 0) {
      reference_bytes = ReadBytes(reference_path);
      if (Sha256(reference_bytes) != r.digest) {
        std::printf("page-digest: %s is not the recorded page; not used\n", reference_path.c_str());
        reference_bytes.clear();
      }
    }
    if (!reference_bytes.empty()) {
      const Picture reference = DecodeJpeg(reference_bytes);
      EXPECT_EQ(reference.width, picture.width);
      EXPECT_EQ(reference.height, picture.height);
      const double psnr = Psnr(picture, reference);
      std::printf(
          "page-digest: %s %s DIFFERS from the recorded bytes: PSNR %.1f dB against the "
          "recording machine's JPEG (floor %.1f)\n",
          r.file.c_str(), r.entry.c_str(), psnr, kMinPsnrSameEncoder);
      EXPECT_GE(psnr, kMinPsnrSameEncoder);
    } else {
      const int page = std::atoi(r.entry.c_str());
      double width = 0, height = 0;
      ASSERT_TRUE(CropBox(pdf, page, &width, &height))
          << "pdfinfo is needed to judge the difference";
      const Picture reference =
          Pdftoppm(pdf, page, 2560.0 / std::max(width, height) * 72.0, "-cropbox");
      ASSERT_FALSE(reference.rgb.empty()) << "pdftoppm is needed to judge the difference";
      const double psnr = Psnr(picture, reference);
      std::printf(
          "page-digest: %s %s DIFFERS from the recorded bytes: PSNR %.1f dB against "
          "pdftoppm (floor %.1f; no reference JPEG in PDFFOLDER_REFERENCE_PAGES)\n",
          r.file.c_str(), r.entry.c_str(), psnr, kMinPsnrPdftoppm);
      EXPECT_GE(psnr, kMinPsnrPdftoppm);
    }
  }
  std::printf("page-digest: %d same, %d differ, %d skipped\n", same, differ, skipped);
}

}  // namespace
}  // namespace pdffolder
