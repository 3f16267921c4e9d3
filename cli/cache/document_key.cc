// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/cache/document_key.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cli/cache/digest.h"
#include "cli/cache/file_io.h"

namespace pdffolder {
namespace cache {

namespace {

// A PDF file up to this size is digested whole, a chunk at a time; a
// larger one by samples.
constexpr int64_t kWholeDigestLimit = int64_t{64} << 20;
constexpr int64_t kDigestChunk = int64_t{1} << 20;
constexpr int64_t kEndSample = 64 << 10;
constexpr int64_t kBlockSample = 4 << 10;
constexpr int kBlockSamples = 64;
// Seeds the key's digest: a key is no digest of anything else.
constexpr uint64_t kKeySeed = 0x70646666;

DocumentKey KeyOf(const std::string& parts) {
  DocumentKey key;
  const Digest digest = Digest128(parts.data(), parts.size(), kKeySeed);
  std::memcpy(key.digest, digest.data(), sizeof(key.digest));
  key.valid = true;
  return key;
}

std::string BuildParts(const std::string& build, uint32_t page_budget) {
  return "\nbuild " + build + "\nbudget " + std::to_string(page_budget) + "\n";
}

// The digests of parts of a file, each seeded with its offset, to be
// digested together.
class PartDigests {
 public:
  explicit PartDigests(int fd) : fd_(fd) {}

  bool Add(int64_t at, int64_t length) {
    buffer_.resize(static_cast<size_t>(length));
    if (length > 0 && !ReadAt(fd_, buffer_.data(), buffer_.size(), at)) return false;
    const Digest part = Digest128(buffer_.data(), buffer_.size(), static_cast<uint64_t>(at));
    digests_.append(reinterpret_cast<const char*>(part.data()), part.size());
    return true;
  }

  std::string Whole() const {
    const Digest whole = Digest128(digests_.data(), digests_.size());
    return std::string(reinterpret_cast<const char*>(whole.data()), whole.size());
  }

 private:
  const int fd_;
  std::vector<uint8_t> buffer_;
  std::string digests_;
};

}  // namespace

std::string DocumentKey::Hex() const { return HexOf(digest, sizeof(digest)); }

bool DocumentKey::operator==(const DocumentKey& other) const {
  return valid == other.valid && std::memcmp(digest, other.digest, sizeof(digest)) == 0;
}

std::string ContentDigest(int fd, int64_t size) {
  if (size < 0) return std::string();
  PartDigests parts(fd);
  if (size <= kWholeDigestLimit) {
    // All of it: a rewrite in place that keeps the size and the time (a
    // copy tool that restores times, a file system with coarse ones) still
    // changes the key. It costs a read of the file, which the add-on reads
    // whole anyway, and a fraction of one page's render.
    int64_t at = 0;
    do {
      if (!parts.Add(at, std::min(kDigestChunk, size - at))) return std::string();
      at += kDigestChunk;
    } while (at < size);
  } else {
    // The ends, where a PDF file keeps its header, cross-reference table and
    // trailer (which any rewrite changes), and blocks spread between.
    if (!parts.Add(0, kEndSample) || !parts.Add(size - kEndSample, kEndSample)) {
      return std::string();
    }
    for (int i = 1; i <= kBlockSamples; ++i) {
      if (!parts.Add((size - kBlockSample) * i / (kBlockSamples + 1), kBlockSample)) {
        return std::string();
      }
    }
  }
  return parts.Whole();
}

DocumentKey KeyForContent(const struct stat& st, const std::string& content,
                          const std::string& build, uint32_t page_budget, FileIdentity* identity) {
  if (build.empty() || content.size() != kDigestBytes || !S_ISREG(st.st_mode)) {
    return DocumentKey();
  }
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.mtime_seconds = st.st_mtim.tv_sec;
  id.mtime_nanoseconds = st.st_mtim.tv_nsec;
  if (identity != nullptr) *identity = id;
  return KeyOf("file " + std::to_string(id.device) + " " + std::to_string(id.inode) + " " +
               std::to_string(id.size) + " " + std::to_string(id.mtime_seconds) + "." +
               std::to_string(id.mtime_nanoseconds) + " " +
               HexOf(reinterpret_cast<const uint8_t*>(content.data()), content.size()) +
               BuildParts(build, page_budget));
}

DocumentKey KeyForFile(int fd, const std::string& build, uint32_t page_budget,
                       FileIdentity* identity) {
  struct stat st;
  if (build.empty() || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return DocumentKey();
  return KeyForContent(st, ContentDigest(fd, st.st_size), build, page_budget, identity);
}

DocumentKey KeyForBytes(const void* data, size_t size, const std::string& build,
                        uint32_t page_budget) {
  if (build.empty()) return DocumentKey();
  return KeyOf("bytes " + std::to_string(size) + " " + HexOf(Digest128(data, size)) +
               BuildParts(build, page_budget));
}

bool SameFile(const FileIdentity& identity, const struct stat& st) {
  return identity.device == st.st_dev && identity.inode == st.st_ino &&
         identity.size == st.st_size && identity.mtime_seconds == st.st_mtim.tv_sec &&
         identity.mtime_nanoseconds == st.st_mtim.tv_nsec;
}

bool Unchanged(const struct stat& was, const struct stat& now) {
  return was.st_dev == now.st_dev && was.st_ino == now.st_ino && was.st_size == now.st_size &&
         was.st_mtim.tv_sec == now.st_mtim.tv_sec && was.st_mtim.tv_nsec == now.st_mtim.tv_nsec &&
         was.st_ctim.tv_sec == now.st_ctim.tv_sec && was.st_ctim.tv_nsec == now.st_ctim.tv_nsec &&
         was.st_nlink == now.st_nlink && was.st_mode == now.st_mode && was.st_uid == now.st_uid &&
         was.st_gid == now.st_gid;
}

}  // namespace cache
}  // namespace pdffolder
