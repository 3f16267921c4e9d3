// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/jpeg_encoder.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "store/jpeg_compressor.h"
#include "store/uniform_paper.h"

namespace {

// The least room reserved for a file.
constexpr size_t kMinInitialRoom = 64 * 1024;

// Room reserved at the start: half a byte a pixel holds the files of text
// and drawings (about a fifth) without growing; photos and noise grow it once
// or twice. Bytes reserved and never written are never made resident.
size_t InitialRoom(uint32_t width, uint32_t height) {
  const size_t room = static_cast<size_t>(width) * height / 2;
  return room < kMinInitialRoom ? kMinInitialRoom : room;
}

struct Plain {
  const uint8_t* pixels;
  uint32_t width, height;
  size_t stride;
  PixelFormat format;
};

// Every pixel through libjpeg. Runs within RunCompressor: nothing here may
// have a destructor.
bool PlainJob(jpeg_compress_struct* cinfo, void* context) {
  const Plain& picture = *static_cast<const Plain*>(context);
  Configure(cinfo, picture.width, picture.height, picture.format);
  jpeg_start_compress(cinfo, TRUE);
  WriteRows(cinfo, picture.pixels, picture.stride);
  jpeg_finish_compress(cinfo);
  return true;
}

bool CompressInto(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride,
                  PixelFormat format, size_t initial, PageImage* file) {
  FileDestination dest(file, initial);
  Plain picture{pixels, width, height, stride, format};
  return RunCompressor(&dest.pub, PlainJob, &picture) && dest.Finish();
}

// Whether the libjpeg this process runs with computes coefficients as the
// shortcut expects (every version so far does): a picture made to need
// every part of it, both ways, once.
bool ShortcutAgrees() {
  static const bool agrees = [] {
    constexpr uint32_t kWidth = 53, kHeight = 41;
    std::vector<uint8_t> rgb(kWidth * kHeight * 3, 0xFF);
    uint32_t state = 26;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        state = state * 1103515245u + 12345u;
        if ((x / 16 + y / 16) % 2 == 1)
          rgb[(y * kWidth + x) * 3 + (state >> 30) % 3] = static_cast<uint8_t>(state >> 8);
      }
    }
    PageImage plain, blocks;
    const size_t initial = InitialRoom(kWidth, kHeight);
    return CompressInto(rgb.data(), kWidth, kHeight, kWidth * 3, PixelFormat::kRgb24, initial,
                        &plain) &&
           WriteFromCoefficients(rgb.data(), kWidth, kHeight, kWidth * 3, PixelFormat::kRgb24,
                                 nullptr, true, initial, &blocks) &&
           plain == blocks;
  }();
  return agrees;
}

}  // namespace

bool EncodeJpegPixels(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride,
                      PageImage& out, PixelFormat format, JpegPath path,
                      const uint8_t* white_blocks) {
  PageImage file;
  const size_t initial = InitialRoom(width, height);
  bool done = false;
  if (path == JpegPath::kBlocks) {
    if (!WriteFromCoefficients(pixels, width, height, stride, format, white_blocks, true, initial,
                               &file))
      return false;
    done = true;
  } else if (path == JpegPath::kChosen && ShortcutAgrees()) {
    done = WriteFromCoefficients(pixels, width, height, stride, format, white_blocks, false,
                                 initial, &file);
  }
  // The plain way also gives libjpeg's own error for a picture it refuses.
  if (!done && !CompressInto(pixels, width, height, stride, format, initial, &file)) return false;
  out.swap(file);
  return true;
}

bool EncodeJpegPixels(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride,
                      std::vector<uint8_t>& out, PixelFormat format, JpegPath path,
                      const uint8_t* white_blocks) {
  PageImage file;
  if (!EncodeJpegPixels(pixels, width, height, stride, file, format, path, white_blocks))
    return false;
  out.assign(file.begin(), file.end());
  return true;
}
