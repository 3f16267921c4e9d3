// SPDX-License-Identifier: GPL-2.0-or-later
// PageImage: one page's complete JPEG file, a byte vector whose large
// buffers come straight from the kernel.
//
// A page's file is about a megabyte, made and dropped with every page turned,
// while the rendered bitmap and poppler's own objects stay. From glibc's heap
// such buffers end up between long-lived blocks once its mmap threshold has
// risen (it does after the first large free), and the holes they leave are
// never given back: a host paging through a manual grew by 8 MB of them. A
// mapping of their own is returned whole when the picture goes.
//
// Growing the vector does not write the new bytes (they are
// default-initialised), so the encoder can reserve room generously: pages
// of a mapping that are never written are never made resident.
#ifndef PDFFOLDER_STORE_PAGE_IMAGE_H_
#define PDFFOLDER_STORE_PAGE_IMAGE_H_

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

template <typename T>
class PageBufferAllocator {
 public:
  using value_type = T;

  // Below this, the heap serves better than a mapping of its own.
  static constexpr size_t kMapFrom = 128 * 1024;

  PageBufferAllocator() noexcept = default;
  template <typename U>
  PageBufferAllocator(const PageBufferAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    if (bytes < kMapFrom) {
      void* p = std::malloc(bytes == 0 ? 1 : bytes);
      if (p == nullptr) throw std::bad_alloc();
      return static_cast<T*>(p);
    }
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(p);
  }

  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes < kMapFrom) {
      std::free(p);
    } else {
      munmap(p, bytes);
    }
  }

  // Default-initialisation: resize() leaves new bytes unwritten.
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  friend bool operator==(const PageBufferAllocator&, const PageBufferAllocator&) noexcept {
    return true;
  }
  friend bool operator!=(const PageBufferAllocator&, const PageBufferAllocator&) noexcept {
    return false;
  }
};

// Never changed after it is rendered.
using PageImage = std::vector<uint8_t, PageBufferAllocator<uint8_t>>;

#endif  // PDFFOLDER_STORE_PAGE_IMAGE_H_
