// SPDX-License-Identifier: GPL-2.0-or-later
// The identity of a document as the page cache knows it: a key that covers
// everything the rendered bytes depend on. For a PDF file: its device,
// inode, size, modification time to the nanosecond, and a digest of all its
// bytes up to 64 MiB, or of its first and last 64 KiB and 64 blocks spread
// between for a larger file, so that a file rewritten in place with its old
// time is not taken for the old one; for a PDF read whole from a pipe or
// standard input, a digest of all its bytes. With either, the renderer's
// build (RendererBuild) and the page budget.
//
// Pure functions of what they are given and of the file they read: no state,
// thread-safe.
#ifndef PDFFOLDER_CLI_CACHE_DOCUMENT_KEY_H_
#define PDFFOLDER_CLI_CACHE_DOCUMENT_KEY_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace pdffolder {
namespace cache {

// The identity of one document, as the cache knows it.
struct DocumentKey {
  uint8_t digest[16] = {};
  bool valid = false;  // false: this document is not cached
  std::string Hex() const;
  bool operator==(const DocumentKey& other) const;
};

// The parts of a PDF file's identity that its status gives.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_seconds = 0;
  int64_t mtime_nanoseconds = 0;
};

// The key of the PDF file open as fd (any position; it is read with
// pread), with the page budget and build of the renderer. Invalid when the
// file cannot be read or build is empty. *identity (when not null) gets the
// status it was keyed with, for a later check that the file is unchanged.
DocumentKey KeyForFile(int fd, const std::string& build, uint32_t page_budget,
                       FileIdentity* identity = nullptr);
// The digest of the bytes of the file open as fd, size bytes long, that its
// key takes (all of them up to 64 MiB, else its ends and blocks between):
// 16 bytes, empty when the file cannot be read. Whoever keeps it can tell
// later whether the file still holds the same bytes.
std::string ContentDigest(int fd, int64_t size);
// The key KeyForFile gives a file of status st whose bytes ContentDigest
// digested as content, without reading it again.
DocumentKey KeyForContent(const struct stat& st, const std::string& content,
                          const std::string& build, uint32_t page_budget,
                          FileIdentity* identity = nullptr);
// The key of a PDF file held in memory (read from a pipe): all its bytes.
DocumentKey KeyForBytes(const void* data, size_t size, const std::string& build,
                        uint32_t page_budget);
// Whether st is still the file identity describes (not replaced nor
// written since).
bool SameFile(const FileIdentity& identity, const struct stat& st);
// Whether nothing at all happened to a file between two of its statuses:
// SameFile's parts, and the status change time (which a write sets even when
// the modification time is put back, as do a new link, a rename and a change
// of mode or owner, and which nobody can set back), link count, mode and
// owner. Bytes read between the two are the bytes of was.
bool Unchanged(const struct stat& was, const struct stat& now);

}  // namespace cache
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_CACHE_DOCUMENT_KEY_H_
