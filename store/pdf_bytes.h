// SPDX-License-Identifier: GPL-2.0-or-later
// The bytes of one PDF file, read whole: a buffer of fixed size whose
// memory is not filled when it is made, since the reader writes every byte
// before anything reads it.
//
// A large file's buffer is a mapping of its own that asks the kernel for
// huge pages (madvise(MADV_HUGEPAGE), a hint where transparent huge pages
// are set to "madvise" or "always"): reading 50 MB then takes a few dozen
// page faults instead of 13,000, which cost more than the copy itself.
// Without huge pages it is an ordinary mapping, filled as it is read.
//
// Ownership: owns its memory; moves, and copies only from a std::vector
// (tests and benchmarks hand their files over that way). The address of the
// bytes never changes while the object lives, moves included, so a reader
// may keep it (poppler does). Not thread-safe; written by one thread before
// it is shared read-only.
#ifndef PDFFOLDER_STORE_PDF_BYTES_H_
#define PDFFOLDER_STORE_PDF_BYTES_H_

#include <cstddef>
#include <vector>

class PdfBytes {
 public:
  PdfBytes() = default;
  // size bytes of unspecified content; throws std::bad_alloc.
  explicit PdfBytes(size_t size);
  // A copy of bytes.
  PdfBytes(const std::vector<char>& bytes);  // NOLINT: implicit on purpose
  ~PdfBytes();

  PdfBytes(PdfBytes&& other) noexcept;
  PdfBytes& operator=(PdfBytes&& other) noexcept;
  PdfBytes(const PdfBytes&) = delete;
  PdfBytes& operator=(const PdfBytes&) = delete;

  char* data() { return data_; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  void Release() noexcept;

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // length of data_'s mapping; 0 for the heap
};

#endif  // PDFFOLDER_STORE_PDF_BYTES_H_
