// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/cache/page_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "cli/cache/cache_folder.h"
#include "cli/cache/cache_space.h"
#include "cli/cache/file_io.h"
#include "cli/cache/folder_scan.h"
#include "cli/cache/page_file.h"
#include "cli/cache/source_checks.h"
#include "cli/cache/trim.h"
#include "cli/common/output.h"

namespace pdffolder {
namespace cache {

namespace {

// Opens key's page file and checks its header against the file: the
// descriptor, or -1 when it is not key's page, whole as far as the header
// tells. O_NONBLOCK: a FIFO planted under a page's name must not hang the
// reader.
int OpenPage(int dir_fd, const DocumentKey& key, uint32_t page, PageHeader* header) {
  const int fd = openat(dir_fd, PageFileName(key, page).c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  uint8_t raw[kHeaderSize];
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      ReadAt(fd, raw, sizeof(raw), 0) && DecodeHeader(raw, header) &&
      IsHeaderOf(*header, key, page, st.st_size)) {
    return fd;
  }
  close(fd);
  return -1;
}

// Writes head and data as the file name in the folder, private whatever
// the umask: under a temporary name, renamed into place. The error of the
// step that failed; 0 when written.
int WriteFileInto(int dir_fd, const std::string& name, const void* head, size_t head_size,
                  const void* data, size_t size) {
  NewFile file;
  if (!file.Create(dir_fd, TemporaryName, 0600)) return errno;
  int error = 0;
  if (fchmod(file.fd(), 0600) != 0 || !cli::WriteAll(file.fd(), head, head_size) ||
      !cli::WriteAll(file.fd(), data, size)) {
    error = errno;
  }
  const int closed = file.Close();
  if (error == 0) error = closed;
  // ENOENT: a --clear took the temporary file away; only this file is lost.
  if (error == 0) {
    const int renamed = file.RenameTo(name);
    error = renamed == ENOENT ? 0 : renamed;
  }
  if (error != 0) file.Remove();
  return error;
}

// Something else stands under the name: a folder, which is not the cache's
// to remove.
bool ForeignEntry(int error) {
  return error == EISDIR || error == ENOTEMPTY || error == EEXIST || error == ENOTDIR ||
         error == EBUSY;
}

CacheUsage UsageOf(int dir_fd, const std::string& dir, int64_t max_bytes) {
  CacheUsage usage;
  usage.dir = dir;
  usage.bound = max_bytes;
  FolderScan scan;
  if (dir_fd < 0 || !ScanFolder(dir_fd, false, false, &scan)) return usage;
  usage.exists = true;
  std::set<std::string> documents;
  for (const PageFile& file : scan.pages) {
    usage.bytes += file.size;
    documents.insert(file.document);
  }
  usage.pages = static_cast<int64_t>(scan.pages.size());
  usage.documents = static_cast<int64_t>(documents.size());
  usage.bound = BoundFor(max_bytes, dir_fd, usage.bytes);
  return usage;
}

}  // namespace

std::unique_ptr<PageCache> PageCache::Open(const CacheSettings& settings, Reporter report) {
  if (!settings.enabled || settings.max_bytes <= 0) return nullptr;
  const std::string dir = settings.dir.empty() ? DefaultCacheDir() : settings.dir;
  Folder folder;
  folder.why = "no home folder to keep it in";
  if (!dir.empty()) folder = OpenCacheFolder(dir, true);
  std::unique_ptr<PageCache> cache(new PageCache(dir, settings.max_bytes,
                                                 std::max(settings.document_share, 1), folder.fd,
                                                 folder.fd >= 0, std::move(report)));
  if (folder.fd < 0) cache->StepAside(folder.why);
  return cache;
}

PageCache::PageCache(std::string dir, int64_t max_bytes, int document_share, int dir_fd, bool owned,
                     Reporter report)
    : dir_(std::move(dir)),
      max_bytes_(max_bytes),
      document_share_(document_share),
      dir_fd_(dir_fd),
      owned_(owned),
      report_(std::move(report)),
      checks_(NewSourceChecks()) {}

PageCache::~PageCache() {
  if (dir_fd_ >= 0) close(dir_fd_);
}

void PageCache::StepAside(const std::string& why) {
  stepped_aside_ = true;
  if (reported_.exchange(true) || !report_) return;
  report_((dir_.empty() ? std::string("page cache") : dir_) + ": " + why +
          "; rendered pages are not kept");
}

int64_t PageCache::Size(const DocumentKey& key, uint32_t page) {
  if (dir_fd_ < 0 || !key.valid) return -1;
  PageHeader header;
  const int fd = OpenPage(dir_fd_, key, page, &header);
  if (fd < 0) return -1;
  close(fd);
  return static_cast<int64_t>(header.length);
}

bool PageCache::Get(const DocumentKey& key, uint32_t page, std::string* bytes) {
  if (dir_fd_ < 0 || !key.valid) return false;
  PageHeader header;
  const int fd = OpenPage(dir_fd_, key, page, &header);
  if (fd < 0) return false;
  bytes->resize(header.length);
  const bool ok = (header.length == 0 || ReadAt(fd, &(*bytes)[0], bytes->size(), kHeaderSize)) &&
                  BytesMatch(header, bytes->data(), bytes->size());
  if (ok) {
    // The eviction's order: used now. Explicit, so that noatime and
    // relatime mounts keep it too.
    const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    futimens(fd, times);
  } else {
    bytes->clear();
  }
  close(fd);
  return ok;
}

void PageCache::SetSource(const DocumentKey& key, const std::string& path,
                          const FileIdentity& identity) {
  if (!key.valid || path.empty() || path[0] != '/' || path.find('\n') != std::string::npos) {
    return;
  }
  port::MutexLock lock(&mutex_);
  Source& source = sources_[key.Hex()];
  if (source.path != path) source.written = false;
  source.path = path;
  source.identity = identity;
}

void PageCache::WriteSource(const DocumentKey& key) {
  const std::string document = key.Hex();
  std::string text;
  {
    port::MutexLock lock(&mutex_);
    auto found = sources_.find(document);
    if (found == sources_.end() || found->second.written) return;
    found->second.written = true;
    text = FormatSourceRecord({found->second.path, found->second.identity});
  }
  WriteFileInto(dir_fd_, SourceFileName(document), text.data(), text.size(), nullptr, 0);
}

bool PageCache::Reserve(const std::string& document, int64_t size, bool* full, bool* over_share) {
  *full = false;
  *over_share = false;
  Space space;
  const bool known = SpaceOf(dir_fd_, &space);
  port::MutexLock lock(&mutex_);
  int64_t bound = max_bytes_;
  if (known) {
    const int64_t blocks = (size + space.block - 1) / space.block * space.block;
    const int64_t used = std::max<int64_t>(used_, 0) + pending_;
    const int64_t available = space.available - pending_;
    bound = std::min(max_bytes_, (available + used) / 10);
    if (available - blocks < KeptFree(space)) {
      *full = true;
      return false;
    }
    if (used + size > bound) return false;
  }
  int64_t& held = document_bytes_[document];
  if (held + size > bound / document_share_) {
    *over_share = true;
    return false;
  }
  held += size;
  pending_ += size;
  return true;
}

void PageCache::Put(const DocumentKey& key, uint32_t page, const void* data, size_t size) {
  if (dir_fd_ < 0 || !key.valid || stepped_aside_ || size > static_cast<size_t>(kMaxPageBytes)) {
    return;
  }
  const int64_t need = static_cast<int64_t>(size + kHeaderSize);
  // A page larger than a document's share by itself is not kept.
  if (need > max_bytes_ / document_share_) return;
  const std::string document = key.Hex();
  bool count;
  {
    port::MutexLock lock(&mutex_);
    count = used_ < 0;
  }
  // The first write of a process counts the folder; it trims only when the
  // page does not fit.
  if (count) TrimFor(need, document, false);
  bool full = false;
  bool over_share = false;
  if (!Reserve(document, need, &full, &over_share)) {
    TrimFor(need, document, false);
    if (!Reserve(document, need, &full, &over_share)) {
      // A bound that one page passes by itself only costs that page; a file
      // system that is full without the cache's pages is left alone.
      if (full) StepAside("its file system is nearly full");
      return;
    }
  }
  WriteSource(key);
  uint8_t head[kHeaderSize];
  EncodeHeader(HeaderFor(key, page, data, size), head);
  const int error = WriteFileInto(dir_fd_, PageFileName(key, page), head, sizeof(head), data, size);
  const bool trim = Written(document, need, error);
  if (error != 0 && ForeignEntry(error)) return;  // only this page is not kept
  if (error != 0) {
    // A full disk or a quota: make room for whatever else wants it first.
    if (error == ENOSPC || error == EDQUOT) TrimFor(0, "", true);
    StepAside(std::string("cannot write into it (") + std::strerror(error) + ")");
    return;
  }
  if (trim) Trim();
}

bool PageCache::Written(const std::string& document, int64_t need, int error) {
  port::MutexLock lock(&mutex_);
  pending_ -= need;
  if (error == 0) {
    written_since_trim_ += need;
    if (used_ >= 0) used_ += need;
  } else {
    document_bytes_[document] -= std::min(document_bytes_[document], need);
  }
  return used_ < 0 || used_ > max_bytes_ || written_since_trim_ > max_bytes_ / 8;
}

void PageCache::Trim() { TrimFor(0, "", true); }

void PageCache::TrimFor(int64_t needed, const std::string& document, bool always) {
  if (dir_fd_ < 0 || trimming_.exchange(true)) return;
  // One process at a time: the others would race to remove the same files.
  // A file system without locks (NFS without its lock daemon) is trimmed
  // all the same: each removal checks that the file is the one looked at.
  const bool locked = flock(dir_fd_, LOCK_EX | LOCK_NB) == 0;
  const bool may_remove = owned_ && (locked || (errno != EWOULDBLOCK && errno != EINTR));
  Trimmer trim(dir_fd_, {max_bytes_, document_share_, needed, document});
  if (trim.Scan(may_remove)) {
    const bool room = trim.RoomNeeded();
    const bool trims = may_remove && (always || room);
    if (may_remove && room) trim.CheckHeaders();
    if (trims) {
      trim.RemoveJunk();
      trim.RemoveGone(checks_);
    }
    if (may_remove) trim.MakeOwnRoom();
    if (trims) trim.RemoveLeastRecentlyUsed();
    port::MutexLock lock(&mutex_);
    used_ = trim.used();
    document_bytes_ = trim.TakeHeld();
    if (always || room) written_since_trim_ = 0;
  }
  if (locked) flock(dir_fd_, LOCK_UN);
  trimming_ = false;
}

CacheUsage PageCache::Usage() { return UsageOf(dir_fd_, dir_, max_bytes_); }

CacheUsage PageCache::Inspect(const CacheSettings& settings) {
  const std::string dir = settings.dir.empty() ? DefaultCacheDir() : settings.dir;
  Folder folder;
  if (!dir.empty()) folder = OpenCacheFolder(dir, false);
  CacheUsage usage = UsageOf(folder.fd, dir, settings.max_bytes);
  if (folder.fd >= 0) close(folder.fd);
  if (folder.fd < 0 && !folder.missing) usage.problem = folder.why;
  return usage;
}

int64_t PageCache::Clear(std::string* error, std::vector<std::string>* not_removed) {
  if (dir_fd_ < 0) {
    *error = "the cache folder cannot be used";
    return -1;
  }
  const int fd = openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) {
    *error = std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  int64_t removed = 0;
  // Links and temporary files go too (unlink never follows a link); a
  // folder under a page's name is not the cache's to remove.
  while (const struct dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    const bool page = ParsePageFileName(name);
    if (!page && !ParseSourceFileName(name) && !IsTemporaryName(name)) continue;
    struct stat st;
    if (fstatat(dir_fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      if (not_removed != nullptr) {
        not_removed->push_back(std::string(name) + ": a folder, not a page; left alone");
      }
      continue;
    }
    if (unlinkat(dir_fd_, name, 0) == 0) {
      if (page) ++removed;
    } else if (errno != ENOENT && not_removed != nullptr) {
      not_removed->push_back(std::string(name) + ": " + std::strerror(errno));
    }
  }
  closedir(dir);
  port::MutexLock lock(&mutex_);
  used_ = -1;
  written_since_trim_ = 0;
  document_bytes_.clear();
  for (auto& source : sources_) source.second.written = false;
  return removed;
}

}  // namespace cache
}  // namespace pdffolder
