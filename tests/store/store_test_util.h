// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers shared by the document store's tests: fixture files, the stand-in
// host wired to the add-on's linked entry points and JPEG header parsing.
#ifndef PDFFOLDER_TESTS_STORE_STORE_TEST_UTIL_H_
#define PDFFOLDER_TESTS_STORE_STORE_TEST_UTIL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/hosted_addon.h"
#include "host/posix_services.h"
#include "store/page_image.h"
#include "store/page_raster.h"
#include "tests/host/fault_services.h"
#include "tests/store/jpeg_reference.h"

namespace store_test {

std::string Fixture(const std::string& name);
std::vector<char> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<char>& bytes);

// Width and height from the JPEG file's start-of-frame marker; {0, 0} when
// there is none.
std::pair<uint32_t, uint32_t> JpegSize(const std::vector<uint8_t>& jpeg);
inline std::pair<uint32_t, uint32_t> JpegSize(const PageImage& jpeg) {
  return JpegSize(std::vector<uint8_t>(jpeg.begin(), jpeg.end()));
}
// True for a baseline (SOF0) JPEG file from SOI to EOI.
bool IsBaselineJpeg(const std::vector<uint8_t>& jpeg);
inline bool IsBaselineJpeg(const PageImage& jpeg) {
  return IsBaselineJpeg(std::vector<uint8_t>(jpeg.begin(), jpeg.end()));
}

// The plain encoding of rendered pixels, in whichever format they come.
std::vector<uint8_t> ReferenceEncode(const PagePixels& pixels);
// Red, green and blue of the pixel at x, y.
uint32_t RgbAt(const PagePixels& pixels, uint32_t x, uint32_t y);

// The stand-in host over the local file system, with counters and faults,
// serving the add-on's host services for the life of this object.
class HostHarness {
 public:
  HostHarness();
  ~HostHarness();

  pdffolder::host::LogSink& log() { return sink_; }
  pdffolder::host::FaultServices& faults() { return faults_; }
  // Every level-3 text logged so far.
  std::vector<std::string> Errors() const { return sink_.Texts(3); }

 private:
  pdffolder::host::LogSink sink_;
  pdffolder::host::PosixServices posix_;
  pdffolder::host::FaultServices faults_;
  std::unique_ptr<pdffolder::host::HostedAddon> hosted_;
};

}  // namespace store_test

#endif  // PDFFOLDER_TESTS_STORE_STORE_TEST_UTIL_H_
