// SPDX-License-Identifier: GPL-2.0-or-later
// MountedFolder's side of the page cache on disk: one key per version, the
// pages it keeps and the sizes it knows.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "cli/mount/mounted_folder.h"
#include "store/cache_limits.h"

namespace pdffolder {
namespace cli {

void MountedFolder::UseCache(std::unique_ptr<cache::PageCache> cache, std::string build) {
  cache_ = std::move(cache);
  build_ = std::move(build);
}

cache::DocumentKey MountedFolder::CacheKey(PdfVersion& version) {
  if (!cache_) return cache::DocumentKey();
  // One key per version, whose file stays open: versions are few, and a
  // version that went is never asked about again.
  {
    std::lock_guard<std::mutex> lock(keys_mutex_);
    const auto known = keys_.find(version.id());
    if (known != keys_.end()) return known->second;
  }
  // The version's own digest, of the bytes it was made from: never one of
  // what the file holds by now, which would take another document's pages
  // for its own. Taken outside the lock (the first one reads the file), so
  // that renders of other versions do not wait for it; threads that race
  // here make the same key, and the first one kept is everyone's.
  if (!version.Intact()) return cache::DocumentKey();
  cache::FileIdentity identity;
  const cache::DocumentKey key =
      cache::KeyForContent(version.status(), version.digest(), build_, kPagePixelBudget, &identity);
  if (!key.valid) return key;
  bool first;
  cache::DocumentKey kept;
  {
    std::lock_guard<std::mutex> lock(keys_mutex_);
    const auto placed = keys_.emplace(version.id(), key);
    first = placed.second;
    kept = placed.first->second;
  }
  // Where its pages come from, so that a trim takes them first once the
  // file is gone or replaced.
  if (first) cache_->SetSource(kept, version.path(), identity);
  return kept;
}

void MountedFolder::KeepOnDisk(PdfVersion& version, int page, const std::string& bytes) {
  const cache::DocumentKey key = CacheKey(version);
  // Only pages of a render throughout which nothing happened to the file
  // come here: under the version's key they are its document's pages.
  if (!key.valid || version.ended()) return;
  cache_->Put(key, static_cast<uint32_t>(page), bytes.data(), bytes.size());
}

bool MountedFolder::WrongSizeOnDisk(const cache::DocumentKey& key, int page) {
  std::lock_guard<std::mutex> lock(keys_mutex_);
  return wrong_sizes_.count({key.Hex(), page}) != 0;
}

int64_t MountedFolder::KnownSize(PdfVersion& version, int page) {
  int64_t size = version.Size(page);
  if (size < 0 && cache_) {
    const cache::DocumentKey key = CacheKey(version);
    if (key.valid && !WrongSizeOnDisk(key, page) &&
        (size = cache_->Size(key, static_cast<uint32_t>(page))) >= 0) {
      version.LearnSize(page, size);
      size = version.Size(page);
    }
  }
  return size;
}

}  // namespace cli
}  // namespace pdffolder
