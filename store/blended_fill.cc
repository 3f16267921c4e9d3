// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/blended_fill.h"

#include <cstddef>

#include <splash/SplashBitmap.h>

namespace {

// Splash's own division by 255 of a value in [0, 255 * 255].
inline int Div255(int x) { return static_cast<unsigned char>((x + (x >> 8) + 0x80) >> 8); }

// One row of components-byte pixels; mask is null without a soft mask.
template <int components>
void BlendRow(unsigned char* colour_bytes, unsigned char* alpha, const unsigned char* mask,
              int a_input, int count, const SplashColor colour) {
  // Without a mask the source alpha is the same for the whole row, so it is worked out once here.
  const int a_plain = Div255(a_input * 255);
  for (int i = 0; i < count; ++i) {
    // For example, a_input 128 with mask 128 gives 64.
    const int a_src = mask != nullptr ? Div255(Div255(a_input * mask[i]) * 255) : a_plain;
    const int a_dest = alpha[i];
    unsigned char* c = colour_bytes + static_cast<ptrdiff_t>(components) * i;
    if (a_src == 0) {
      // aResult is aDest: the colour stays, but for nothing left at all.
      if (a_dest == 0) {
        for (int k = 0; k < components; ++k) c[k] = 0;
      }
      continue;
    }
    // Div255(a_src * a_dest) never exceeds a_dest, so a_result is at least a_src: the divisor
    // below is not zero and the old colour's weight is not negative.
    const int a_result = a_src + a_dest - Div255(a_src * a_dest);
    // The weights add up to a_result, which keeps the quotient within a byte. With a_src and
    // a_dest both 128, a_result is 192, and grey 200 under black becomes 64 * 200 / 192 = 66.
    for (int k = 0; k < components; ++k)
      c[k] = ((a_result - a_src) * c[k] + a_src * colour[k]) / a_result;
    alpha[i] = static_cast<unsigned char>(a_result);
  }
}

}  // namespace

bool PaintBlended(SplashBitmap* bitmap, const SplashBitmap* soft_mask, unsigned char a_input,
                  int left, int top, int right, int bottom, const SplashColor colour) {
  if (soft_mask != nullptr &&
      (soft_mask->getWidth() < bitmap->getWidth() || soft_mask->getHeight() < bitmap->getHeight() ||
       soft_mask->getMode() != splashModeMono8)) {
    return false;
  }
  const bool grey = bitmap->getMode() == splashModeMono8;
  // Any mode but Mono8 is taken as three bytes a pixel.
  const int components = grey ? 1 : 3;
  // An empty rectangle paints nothing and still returns true.
  const int count = right - left;
  for (int y = top; y < bottom; ++y) {
    unsigned char* row =
        bitmap->getDataPtr() + static_cast<ptrdiff_t>(y) * bitmap->getRowSize() + components * left;
    // Alpha rows are width bytes apart, whereas colour rows step by getRowSize().
    unsigned char* alpha =
        bitmap->getAlphaPtr() + static_cast<ptrdiff_t>(y) * bitmap->getWidth() + left;
    const unsigned char* mask =
        soft_mask == nullptr
            ? nullptr
            : soft_mask->getDataPtr() + static_cast<ptrdiff_t>(y) * soft_mask->getRowSize() + left;
    if (grey) {
      BlendRow<1>(row, alpha, mask, a_input, count, colour);
    } else {
      BlendRow<3>(row, alpha, mask, a_input, count, colour);
    }
  }
  return true;
}
