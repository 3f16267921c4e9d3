// SPDX-License-Identifier: GPL-2.0-or-later
#include "frame/host_dir.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace orvex {
namespace addon {

namespace {

// Builds and releases the malloc()ed listings that the host receives, and fills its root path
// buffer. ToHostEntries allocates the array and has FillEntry copy each entry into it; if one
// fails, FreeHostEntries takes back everything built so far. That works because a half-filled
// entry is kept in a releasable state throughout.
void* PlatformMalloc(size_t size) { return std::malloc(size); }
char* PlatformStrdup(const char* text) { return ::strdup(text); }

// Fills *out from entry. On failure answers false with *out still safe to
// release: every pointer not yet filled is null, and propertyCount counts
// only complete pairs.
bool FillEntry(const vfs::DirectoryEntry& entry, HostDirEntry* out,
               const HostAllocator& allocator) {
  // The array comes from malloc uninitialised, so the pointers are cleared before the first return
  // that can fail; free() accepts the nulls.
  out->name = nullptr;
  out->secondaryName = nullptr;
  out->path = nullptr;
  out->propertyCount = 0;
  out->properties = nullptr;
  if ((out->name = allocator.Strdup(entry.name.c_str())) == nullptr) return false;
  if ((out->secondaryName = allocator.Strdup(entry.secondaryName.c_str())) == nullptr) return false;
  if ((out->path = allocator.Strdup(entry.path.c_str())) == nullptr) return false;
  out->time = entry.time;
  out->isFolder = entry.isFolder ? 1 : 0;
  out->size = entry.size;
  if (entry.properties.empty()) return true;

  out->properties = static_cast<HostDirProperty*>(
      allocator.Malloc(sizeof(HostDirProperty) * entry.properties.size()));
  if (out->properties == nullptr) return false;
  for (const auto& [key, value] : entry.properties) {
    HostDirProperty* property = &out->properties[out->propertyCount];
    if ((property->key = allocator.Strdup(key.c_str())) == nullptr) return false;
    if ((property->value = allocator.Strdup(value.c_str())) == nullptr) {
      // This pair is not counted yet, so FreeHostEntries would not reach its key.
      std::free(property->key);
      return false;
    }
    // Counted only once key and value both exist: if the third pair fails, the count stays 2 and
    // the uninitialised rest is never read.
    ++out->propertyCount;
  }
  return true;
}

}  // namespace

const HostAllocator kPlatformAllocator = {PlatformMalloc, PlatformStrdup};

bool ToHostEntries(const std::vector<vfs::DirectoryEntry>& entries, HostDirEntry** out,
                   int32_t* count, const HostAllocator& allocator) {
  // The host counts in a signed 32-bit value.
  if (entries.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  const int32_t n = static_cast<int32_t>(entries.size());
  auto* array = static_cast<HostDirEntry*>(allocator.Malloc(sizeof(HostDirEntry) * entries.size()));
  // malloc(0) may return null, so null means failure only when there are entries.
  if (array == nullptr && n > 0) return false;
  for (int32_t i = 0; i < n; ++i) {
    if (!FillEntry(entries[i], &array[i], allocator)) {
      // i + 1 includes the entry that just failed, whose finished texts need releasing too; later
      // entries are still uninitialised and must not be touched.
      FreeHostEntries(array, i + 1);
      return false;
    }
  }
  *out = array;
  *count = n;
  return true;
}

void FreeHostEntries(HostDirEntry* entries, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    HostDirEntry& entry = entries[i];
    if (entry.properties != nullptr) {
      for (uint32_t p = 0; p < entry.propertyCount; ++p) {
        std::free(entry.properties[p].key);
        std::free(entry.properties[p].value);
      }
      std::free(entry.properties);
    }
    std::free(entry.name);
    std::free(entry.secondaryName);
    std::free(entry.path);
  }
  std::free(entries);
}

void CopyRootPath(const std::string& root_path, char* buffer) {
  // One byte is held back for the terminator: a text of exactly ORVEX_ROOT_PATH_SIZE bytes loses
  // its last one, and the memset then writes a single zero.
  const size_t length = std::min(root_path.size(), size_t{ORVEX_ROOT_PATH_SIZE} - 1);
  std::memcpy(buffer, root_path.data(), length);
  std::memset(buffer + length, 0, ORVEX_ROOT_PATH_SIZE - length);
}

}  // namespace addon
}  // namespace orvex
