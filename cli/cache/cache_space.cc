// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/cache/cache_space.h"

#include <sys/statvfs.h>

#include <algorithm>

namespace pdffolder {
namespace cache {

// Turns a file system's block counts into bytes and caps the cache's size by them.
bool SpaceOf(int dir_fd, Space* space) {
  struct statvfs fs;
  if (fstatvfs(dir_fd, &fs) != 0 || fs.f_blocks == 0) return false;
  const int64_t unit = static_cast<int64_t>(fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize);
  // Blocks reserved for root are in f_bfree but not in f_bavail, so they count neither as
  // available nor as used.
  space->available = static_cast<int64_t>(fs.f_bavail) * unit;
  space->used = static_cast<int64_t>(fs.f_blocks - fs.f_bfree) * unit;
  space->block = std::max<int64_t>(unit, 1);
  return true;
}

int64_t BoundFor(int64_t max_bytes, int dir_fd, int64_t used) {
  Space space;
  return SpaceOf(dir_fd, &space) ? BoundOf(max_bytes, space, used) : max_bytes;
}

}  // namespace cache
}  // namespace pdffolder
