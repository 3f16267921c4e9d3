// SPDX-License-Identifier: GPL-2.0-or-later
// What Open hands to the host for one page entry: a share of the page's
// immutable JPEG bytes and a read position.
//
// A handle is used by one thread at a time; different handles, also on the
// same page, may be used concurrently because the bytes never change. The
// share keeps the bytes alive after the page-image cache has dropped them.
#ifndef PDFFOLDER_VFS_PAGE_HANDLE_H_
#define PDFFOLDER_VFS_PAGE_HANDLE_H_

#include <cstdint>
#include <memory>

#include "store/pdf_cache.h"

struct PageHandle {
  // REQUIRES: image is not null.
  explicit PageHandle(std::shared_ptr<const PageImage> image) : image(std::move(image)) {}

  int64_t Length() const { return static_cast<int64_t>(image->size()); }

  // Copies up to size bytes at the position into buffer and advances past
  // them. Returns the count copied: 0 at the end or when size <= 0.
  int64_t Read(uint8_t* buffer, int64_t size);

  // whence 1 is relative to the position, 2 to the end, anything else to the
  // start. Returns the new position, or -1 (position unchanged) when the
  // target lies outside 0..Length(); never overflows, whatever offset is.
  int64_t Seek(int64_t offset, int32_t whence);

  const std::shared_ptr<const PageImage> image;
  int64_t position = 0;  // 0 <= position <= Length()
};

#endif  // PDFFOLDER_VFS_PAGE_HANDLE_H_
