// SPDX-License-Identifier: GPL-2.0-or-later
// The page cache's one hash: XXH3 from libxxhash, 128 bits for what names a
// document or a build, 64 bits for the checksums in a page file.
//
// A digest's bytes are XXH3's canonical form (big-endian), the same on every
// machine, so that a cache folder moved between machines still reads. Not a
// defence against an adversary: only the user can write into the folder or
// into the PDF file. It tells accidental change, damage and different
// documents apart. Pages cached under another hash (an older pdffolder) are
// named by other keys and simply miss. Pure functions, thread-safe.
#ifndef PDFFOLDER_CLI_CACHE_DIGEST_H_
#define PDFFOLDER_CLI_CACHE_DIGEST_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pdffolder {
namespace cache {

constexpr size_t kDigestBytes = 16;
using Digest = std::array<uint8_t, kDigestBytes>;

// XXH3-128 of size bytes at data, with seed.
Digest Digest128(const void* data, size_t size, uint64_t seed = 0);
// XXH3-64 of size bytes at data, with seed.
uint64_t Digest64(const void* data, size_t size, uint64_t seed = 0);

// Lower-case hex digits of size bytes, two a byte.
std::string HexOf(const uint8_t* bytes, size_t size);
inline std::string HexOf(const Digest& digest) { return HexOf(digest.data(), digest.size()); }

}  // namespace cache
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_CACHE_DIGEST_H_
