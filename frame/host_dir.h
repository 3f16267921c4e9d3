// SPDX-License-Identifier: GPL-2.0-or-later
// Directory listings in the form the host receives them.
//
// A listing handed to the host is one malloc()ed array of HostDirEntry whose
// texts and property arrays are malloc()ed too; the host gives it back, with
// the count it received, to VfsFunctions.FreeDirectory, which is the only
// place that releases it. Thread-safe: no shared state.
#ifndef PDFFOLDER_FRAME_HOST_DIR_H_
#define PDFFOLDER_FRAME_HOST_DIR_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/instance_vfs.h"
#include "frame/orvex_abi.h"

namespace orvex {
namespace addon {

// Where memory for the host comes from. Always released with free(); tests
// substitute allocators that fail.
struct HostAllocator {
  void* (*Malloc)(size_t size);
  char* (*Strdup)(const char* text);
};
extern const HostAllocator kPlatformAllocator;

// Copies entries, in order, into a new host array: texts duplicated,
// properties in key order (null when an entry has none). On success stores
// the array (a zero-byte allocation, possibly null, for no entries) in *out
// and the count in *count and answers true. When memory cannot be obtained,
// releases what it built, leaves *out and *count untouched and answers false.
bool ToHostEntries(const std::vector<vfs::DirectoryEntry>& entries, HostDirEntry** out,
                   int32_t* count, const HostAllocator& allocator = kPlatformAllocator);

// Releases an array built by ToHostEntries. Only the array itself when count
// is 0 or negative. Null pointers are skipped.
void FreeHostEntries(HostDirEntry* entries, int32_t count);

// Fills the host's ORVEX_ROOT_PATH_SIZE-byte buffer: the text, then zero bytes
// to the end. A text that does not fit is cut so that a terminating zero
// still fits; nothing is written past the buffer.
void CopyRootPath(const std::string& root_path, char* buffer);

}  // namespace addon
}  // namespace orvex

#endif  // PDFFOLDER_FRAME_HOST_DIR_H_
