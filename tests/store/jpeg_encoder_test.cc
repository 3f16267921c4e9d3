// SPDX-License-Identifier: GPL-2.0-or-later
// EncodeJpegPixels reads poppler's ARGB32 rows in place; its files must be byte for
// byte those of the plain encoder that converts every row to RGB first.
#include "store/jpeg_encoder.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "store/pdf_pages.h"
#include "tests/store/store_test_util.h"

namespace {

using store_test::EncodeRgb;
using store_test::Fixture;
using store_test::ReferenceEncode;

struct PageCase {
  const char* file;
  uint32_t page;
  uint32_t budget;
};

const PageCase kPages[] = {
    {"sample.pdf", 0, 2560},                           // text
    {"sample.pdf", 1, 2560},                           // vector drawing
    {"sample.pdf", 2, 2560},                           // photo
    {"sample.pdf", 3, 2560},                           // landscape
    {"sample.pdf", 4, 2560},                           // /Rotate 90
    {"odd-width.pdf", 0, 2560},                        // odd width
    {"letter.pdf", 0, 2559},                           // odd width
    {"jpx-image.pdf", 0, 1000}, {"square.pdf", 0, 7},  // smaller than one MCU
};

TEST(EncodeJpegTest, RenderedPagesMatchTheRgbEncoding) {
  for (const PageCase& c : kPages) {
    SCOPED_TRACE(std::string(c.file) + " page " + std::to_string(c.page) + " at " +
                 std::to_string(c.budget));
    std::string reason;
    std::unique_ptr<CPdfPages> pages =
        CPdfPages::Load(store_test::ReadFile(Fixture(c.file)), reason);
    ASSERT_NE(pages, nullptr) << reason;
    std::unique_ptr<RenderedPage> page = pages->RenderPage(c.page, c.budget);
    ASSERT_NE(page, nullptr);
    PagePixels pixels;
    ASSERT_TRUE(page->Pixels(&pixels));

    const std::vector<uint8_t> reference = ReferenceEncode(pixels);
    std::vector<uint8_t> encoded;
    ASSERT_TRUE(EncodeJpegPixels(pixels.data, pixels.width, pixels.height, pixels.stride, encoded,
                                 pixels.format));
    EXPECT_TRUE(encoded == reference) << "sizes " << encoded.size() << " and " << reference.size();
    for (JpegPath path : {JpegPath::kPlain, JpegPath::kBlocks}) {
      ASSERT_TRUE(EncodeJpegPixels(pixels.data, pixels.width, pixels.height, pixels.stride, encoded,
                                   pixels.format, path));
      EXPECT_TRUE(encoded == reference) << "path " << static_cast<int>(path);
    }

    // The whole pipeline renders the same pixels again and encodes them alike.
    std::vector<uint8_t> rendered;
    ASSERT_TRUE(pages->RenderJpeg(c.page, c.budget, rendered));
    EXPECT_TRUE(rendered == reference);
  }
}

// Pictures built to break the coefficients' shortcut: MCUs of one colour next
// to MCUs that are nearly so, at every edge, band and remainder.
struct Picture {
  std::string name;
  uint32_t width;
  uint32_t height;
  std::vector<uint8_t> rgb;  // packed rows

  uint8_t* At(uint32_t x, uint32_t y) {
    return rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
  }
  void Set(uint32_t x, uint32_t y, uint32_t colour) {
    uint8_t* p = At(x, y);
    p[0] = static_cast<uint8_t>(colour >> 16);
    p[1] = static_cast<uint8_t>(colour >> 8);
    p[2] = static_cast<uint8_t>(colour);
  }
};

Picture Paper(std::string name, uint32_t width, uint32_t height, uint32_t colour = 0xFFFFFF) {
  Picture picture{std::move(name), width, height,
                  std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) picture.Set(x, y, colour);
  }
  return picture;
}

// Some text-like noise in every third MCU, so that pages mix both kinds.
void Scribble(Picture* picture, uint32_t seed) {
  uint32_t state = seed * 2654435761u + 1;
  for (uint32_t y = 0; y < picture->height; ++y) {
    for (uint32_t x = 0; x < picture->width; ++x) {
      state = state * 1103515245u + 12345u;
      if (((x / 16) + (y / 16) * 7) % 3 == 0 && (state >> 28) < 6)
        picture->Set(x, y, (state >> 8) & 0xFFFFFF);
    }
  }
}

std::vector<Picture> Pictures() {
  std::vector<Picture> pictures;
  // One pixel off white, near white or black, at every place of an MCU,
  // in MCUs that are inner, at the right edge and at the bottom.
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      Picture picture = Paper("pixel " + std::to_string(x) + "," + std::to_string(y), 53, 41);
      const uint32_t colours[] = {0xFEFFFF, 0xFFFEFF, 0xFFFFFE, 0x000000};
      picture.Set(16 + x, 16 + y, colours[(x + y) % 4]);
      if (48 + x % 5 < 53) picture.Set(48 + x % 5, y, colours[(x + y + 1) % 4]);
      picture.Set(x, 32 + y % 9, colours[(x + y + 2) % 4]);
      pictures.push_back(std::move(picture));
    }
  }
  // Every remainder of a width and height against an MCU and a block.
  for (uint32_t width : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 31u, 33u, 47u}) {
    for (uint32_t height : {1u, 8u, 9u, 15u, 16u, 17u, 23u, 32u, 39u}) {
      Picture picture =
          Paper("size " + std::to_string(width) + "x" + std::to_string(height), width, height);
      Scribble(&picture, width * 100 + height);
      pictures.push_back(std::move(picture));
    }
  }
  // Uniform MCUs of colours a step apart, and of more colours than a band
  // keeps copies of.
  Picture steps = Paper("near-white and grey steps", 160, 48);
  for (uint32_t c = 0; c < 10; ++c) {
    for (uint32_t y = 0; y < 48; ++y) {
      for (uint32_t x = c * 16; x < c * 16 + 16; ++x) {
        steps.Set(x, y,
                  y < 16   ? 0xFFFFFF - c
                  : y < 32 ? 0x010101 * (250 + c / 2)
                           : 0x808080 + c * 0x010000);
      }
    }
  }
  pictures.push_back(std::move(steps));
  Picture many = Paper("200 colours", 16 * 50, 64);
  for (uint32_t y = 0; y < 64; ++y) {
    for (uint32_t x = 0; x < many.width; ++x) many.Set(x, y, (x / 16 + (y / 16) * 50) * 0x010203);
  }
  pictures.push_back(std::move(many));
  pictures.push_back(Paper("grey page", 200, 130, 0x7F7F7F));
  pictures.push_back(Paper("white page", 211, 300));
  // Wider than a row of copies and taller than a band, with a partial
  // last MCU row whose chroma repeats a downsampled row.
  Picture large = Paper("bands and rows of copies", 2300, 600);
  Scribble(&large, 7);
  pictures.push_back(std::move(large));
  Picture odd = Paper("odd width, odd remainder", 1979, 2560 % 16 + 16 * 17 + 3);
  Scribble(&odd, 8);
  pictures.push_back(std::move(odd));
  return pictures;
}

TEST(EncodeJpegTest, CoefficientsShortcutGivesTheSameBytes) {
  for (const Picture& picture : Pictures()) {
    SCOPED_TRACE(picture.name);
    const std::vector<uint8_t> reference = store_test::ReferenceEncodeRgb(
        picture.rgb.data(), picture.width, picture.height, picture.width * 3);
    for (JpegPath path : {JpegPath::kChosen, JpegPath::kBlocks}) {
      std::vector<uint8_t> encoded;
      ASSERT_TRUE(EncodeJpegPixels(picture.rgb.data(), picture.width, picture.height,
                                   picture.width * 3, encoded, PixelFormat::kRgb24, path));
      EXPECT_TRUE(encoded == reference) << "rgb, path " << static_cast<int>(path);
    }
    // As 32-bit words with an alpha that differs from pixel to pixel, and a
    // stride beyond the row.
    const size_t stride = static_cast<size_t>(picture.width) * 4 + 12;
    std::vector<uint8_t> words(stride * picture.height);
    for (uint32_t y = 0; y < picture.height; ++y) {
      for (uint32_t x = 0; x < picture.width; ++x) {
        const uint8_t* p = picture.rgb.data() + (static_cast<size_t>(y) * picture.width + x) * 3;
        const uint32_t word =
            (((x * 7 + y) & 0xFFu) << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        std::memcpy(words.data() + y * stride + x * 4, &word, 4);
      }
    }
    std::vector<uint8_t> encoded;
    ASSERT_TRUE(EncodeJpegPixels(words.data(), picture.width, picture.height, stride, encoded,
                                 PixelFormat::kArgb32, JpegPath::kBlocks));
    EXPECT_TRUE(encoded == reference) << "argb";
  }
}

// A picture with a pattern in every channel, as 32-bit words.
std::vector<uint32_t> Pattern(uint32_t width, uint32_t height, uint32_t alpha_seed) {
  std::vector<uint32_t> words(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t r = (x * 7 + y) & 0xFF, g = (x * y) & 0xFF, b = (255 - x * 3) & 0xFF;
      const uint32_t a = (x * 31 + y * 17 + alpha_seed) & 0xFF;
      words[static_cast<size_t>(y) * width + x] = a << 24 | r << 16 | g << 8 | b;
    }
  }
  return words;
}

TEST(EncodeJpegTest, PixelWordBecomesRedGreenBlue) {
  // 0xAA336699 is red 0x33, green 0x66, blue 0x99 whatever the alpha.
  const uint32_t width = 19, height = 11;
  std::vector<uint32_t> words(width * height, 0xFF336699u);
  for (size_t i = 0; i < words.size(); i += 3) words[i] = 0x00336699u;
  std::vector<uint8_t> rgb;
  for (size_t i = 0; i < words.size(); ++i) rgb.insert(rgb.end(), {0x33, 0x66, 0x99});

  std::vector<uint8_t> encoded;
  ASSERT_TRUE(EncodeJpegPixels(reinterpret_cast<const uint8_t*>(words.data()), width, height,
                               width * 4, encoded));
  EXPECT_EQ(encoded, EncodeRgb(rgb.data(), width, height));
  // The same colours as RGB rows, read in place, padded rows included.
  const size_t stride = width * 3 + 5;
  std::vector<uint8_t> rows(stride * height, 0xA5);
  for (uint32_t y = 0; y < height; ++y)
    std::copy_n(rgb.data() + y * width * 3, width * 3, rows.data() + y * stride);
  std::vector<uint8_t> from_rgb;
  ASSERT_TRUE(EncodeJpegPixels(rows.data(), width, height, stride, from_rgb, PixelFormat::kRgb24));
  EXPECT_EQ(from_rgb, encoded);
}

TEST(EncodeJpegTest, AlphaHasNoInfluence) {
  const uint32_t width = 53, height = 37;
  std::vector<uint32_t> a = Pattern(width, height, 0);
  std::vector<uint32_t> b = Pattern(width, height, 99);
  std::vector<uint8_t> from_a, from_b;
  ASSERT_TRUE(EncodeJpegPixels(reinterpret_cast<const uint8_t*>(a.data()), width, height, width * 4,
                               from_a));
  ASSERT_TRUE(EncodeJpegPixels(reinterpret_cast<const uint8_t*>(b.data()), width, height, width * 4,
                               from_b));
  EXPECT_EQ(from_a, from_b);
  EXPECT_EQ(from_a,
            ReferenceEncode(reinterpret_cast<const uint8_t*>(a.data()), width, height, width * 4));
}

TEST(EncodeJpegTest, RowsAreReadAtTheirStride) {
  const uint32_t width = 45, height = 29;
  const size_t stride = width * 4 + 12;
  std::vector<uint32_t> packed = Pattern(width, height, 5);
  std::vector<uint8_t> padded(stride * height, 0x5A);  // the padding holds junk
  for (uint32_t y = 0; y < height; ++y) {
    std::memcpy(&padded[y * stride], &packed[static_cast<size_t>(y) * width], width * 4);
  }
  std::vector<uint8_t> from_packed, from_padded;
  ASSERT_TRUE(EncodeJpegPixels(reinterpret_cast<const uint8_t*>(packed.data()), width, height,
                               width * 4, from_packed));
  ASSERT_TRUE(EncodeJpegPixels(padded.data(), width, height, stride, from_padded));
  EXPECT_EQ(from_padded, from_packed);
}

TEST(EncodeJpegTest, LargeOutputGrowsTheBuffer) {
  // Noise compresses badly (about a byte a pixel): the file outgrows the room
  // reserved at the start (half a byte a pixel) and the buffer grows.
  const uint32_t width = 1200, height = 900;
  std::vector<uint32_t> noise(static_cast<size_t>(width) * height);
  uint32_t state = 12345;
  for (uint32_t& word : noise) word = state = state * 1664525u + 1013904223u;
  const auto* pixels = reinterpret_cast<const uint8_t*>(noise.data());
  std::vector<uint8_t> encoded;
  ASSERT_TRUE(EncodeJpegPixels(pixels, width, height, width * 4, encoded));
  EXPECT_GT(encoded.size(), 512u * 1024);
  EXPECT_GT(encoded.size(), static_cast<size_t>(width) * height / 2);  // it did grow
  EXPECT_EQ(encoded, ReferenceEncode(pixels, width, height, width * 4));
}

TEST(EncodeJpegTest, RefusedPicturesLeaveTheOutputUntouched) {
  struct Case {
    const char* name;
    uint32_t width, height;
  } cases[] = {{"too wide", 65501, 1}, {"too high", 1, 65501}, {"empty", 0, 0}, {"no rows", 8, 0}};
  std::vector<uint32_t> pixels(65501, 0xFF808080u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out = {9, 8, 7};
    EXPECT_FALSE(EncodeJpegPixels(reinterpret_cast<const uint8_t*>(pixels.data()), c.width,
                                  c.height, static_cast<size_t>(c.width) * 4, out));
    EXPECT_EQ(out, (std::vector<uint8_t>{9, 8, 7}));
  }
}

}  // namespace
