// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/pdf_bytes.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace {

// The huge page size of x86-64 and of arm64 with 4 KiB pages; elsewhere the
// hint is merely not taken.
constexpr size_t kHugePage = size_t{2} << 20;

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

// A mapping of at least size bytes starting at a huge page boundary, so that
// the kernel can back all of it with huge pages; sets *length.
char* MapAligned(size_t size, size_t* length) {
  if (size > SIZE_MAX - 2 * kHugePage) throw std::bad_alloc();
  const size_t wanted = RoundUp(size, kHugePage);
  const size_t mapped = wanted + kHugePage;
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = RoundUp(start, kHugePage);
  // Give back what lies before the boundary and after the buffer.
  if (aligned != start) munmap(p, aligned - start);
  const uintptr_t end = aligned + wanted;
  if (start + mapped != end) munmap(reinterpret_cast<void*>(end), start + mapped - end);
#if defined(MADV_HUGEPAGE)
  madvise(reinterpret_cast<void*>(aligned), wanted,
          MADV_HUGEPAGE);  // a hint; failure changes nothing
#endif
  *length = wanted;
  return reinterpret_cast<char*>(aligned);
}

}  // namespace

// new char[] default-initialises: no byte is written here.
PdfBytes::PdfBytes(size_t size) : size_(size) {
  if (size >= kHugePage) {
    data_ = MapAligned(size, &mapped_);
  } else if (size != 0) {
    data_ = new char[size];
  }
}

PdfBytes::PdfBytes(const std::vector<char>& bytes) : PdfBytes(bytes.size()) {
  if (size_ != 0) std::memcpy(data_, bytes.data(), size_);
}

PdfBytes::~PdfBytes() { Release(); }

PdfBytes::PdfBytes(PdfBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PdfBytes& PdfBytes::operator=(PdfBytes&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void PdfBytes::Release() noexcept {
  if (mapped_ != 0) {
    munmap(data_, mapped_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}
