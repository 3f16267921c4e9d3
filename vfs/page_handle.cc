// SPDX-License-Identifier: GPL-2.0-or-later
#include "vfs/page_handle.h"

#include <algorithm>
#include <cstring>

int64_t PageHandle::Read(uint8_t* buffer, int64_t size) {
  const int64_t count = std::min(Length() - position, size);
  if (count <= 0) return 0;
  std::memcpy(buffer, image->data() + position, static_cast<size_t>(count));
  position += count;
  return count;
}

int64_t PageHandle::Seek(int64_t offset, int32_t whence) {
  const int64_t base = whence == 1 ? position : whence == 2 ? Length() : 0;
  // base lies in 0..Length(), so both bounds are representable and the
  // comparison decides "0 <= base + offset <= Length()" without computing a
  // sum that could overflow.
  if (offset < -base || offset > Length() - base) return -1;
  position = base + offset;
  return position;
}
