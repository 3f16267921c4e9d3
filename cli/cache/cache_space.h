// SPDX-License-Identifier: GPL-2.0-or-later
// The room the cache may take on its file system: never more than a tenth
// of what the file system could give it (what is free plus what the cache
// holds), and never its last 5%.
#ifndef PDFFOLDER_CLI_CACHE_CACHE_SPACE_H_
#define PDFFOLDER_CLI_CACHE_CACHE_SPACE_H_

#include <cstdint>

namespace pdffolder {
namespace cache {

// The file system's space as df shows it: what this user may still take,
// and what is taken.
struct Space {
  int64_t available = 0;
  int64_t used = 0;
  int64_t block = 1;
};

// The space of the file system of the folder open as dir_fd; false when
// the file system does not tell.
bool SpaceOf(int dir_fd, Space* space);
// What the cache leaves free: 5% of what df counts.
inline int64_t KeptFree(const Space& space) { return (space.used + space.available) / 20; }
// The bound in force for a cache of max_bytes that holds used bytes, on a
// file system with space.
inline int64_t BoundOf(int64_t max_bytes, const Space& space, int64_t used) {
  const int64_t tenth = (space.available + used) / 10;
  return tenth < max_bytes ? tenth : max_bytes;
}
// The same for the folder open as dir_fd: max_bytes where space is unknown.
int64_t BoundFor(int64_t max_bytes, int dir_fd, int64_t used);

}  // namespace cache
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_CACHE_CACHE_SPACE_H_
