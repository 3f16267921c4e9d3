// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/cache/digest.h"

#include <xxhash.h>

namespace pdffolder {
namespace cache {

// Wraps XXH3 for the cache's keys and checksums. Digest128 copies out the canonical bytes, which
// do not depend on the machine's byte order, while Digest64 returns a plain integer, whose byte
// order is the caller's to fix when storing it.
Digest Digest128(const void* data, size_t size, uint64_t seed) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_withSeed(data, size, seed));
  Digest digest;
  static_assert(sizeof(canonical.digest) == kDigestBytes, "XXH3-128 is 16 bytes");
  for (size_t i = 0; i < kDigestBytes; ++i) digest[i] = canonical.digest[i];
  return digest;
}

uint64_t Digest64(const void* data, size_t size, uint64_t seed) {
  return XXH3_64bits_withSeed(data, size, seed);
}

std::string HexOf(const uint8_t* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    // High half first: 0x3f becomes "3f".
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

}  // namespace cache
}  // namespace pdffolder
