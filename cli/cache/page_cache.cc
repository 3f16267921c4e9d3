// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/cache/page_cache.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <set>
#include <vector>

namespace pdffolder {
namespace cache {

namespace {

// The file format. Bump kFormat for any change of the header or of what the
// bytes are: older files are then foreign and get replaced.
constexpr char kMagic[8] = {'p', 'd', 'f', 'f', 'p', 'a', 'g', 'e'};
constexpr uint32_t kFormat = 1;
constexpr size_t kHeaderSize = 64;
// No page of the add-on comes near this; a longer file is not ours.
constexpr int64_t kMaxPageBytes = int64_t{256} << 20;
// A PDF file up to this size is digested whole; a larger one by samples.
constexpr int64_t kWholeDigestLimit = int64_t{1} << 20;
constexpr int64_t kEndSample = 64 << 10;
constexpr int64_t kBlockSample = 4 << 10;
constexpr int kBlockSamples = 16;
// A temporary file this old was left by a process that died.
constexpr int64_t kStaleTemporarySeconds = 3600;
constexpr char kTemporaryPrefix[] = ".tmp.";

// MurmurHash3's 128-bit mix (x64), read little-endian on every machine so
// that a cache moved between machines still reads. Not a defence against an
// adversary: only the user can write into the folder or into the PDF file; it
// tells accidental change, damage and different documents apart.
uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

uint64_t Mix(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33;
  return k;
}

uint64_t Load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void Store64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

struct Digest {
  uint64_t h1;
  uint64_t h2;
};

Digest Hash(const void* data, size_t size, uint64_t seed) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  const uint64_t c1 = 0x87c37b91114253d5ULL;
  const uint64_t c2 = 0x4cf5ad432745937fULL;
  uint64_t h1 = seed;
  uint64_t h2 = seed;
  const size_t blocks = size / 16;
  for (size_t i = 0; i < blocks; ++i) {
    uint64_t k1 = Load64(bytes + 16 * i);
    uint64_t k2 = Load64(bytes + 16 * i + 8);
    k1 *= c1;
    k1 = Rotl(k1, 31);
    k1 *= c2;
    h1 ^= k1;
    h1 = Rotl(h1, 27);
    h1 += h2;
    h1 = h1 * 5 + 0x52dce729;
    k2 *= c2;
    k2 = Rotl(k2, 33);
    k2 *= c1;
    h2 ^= k2;
    h2 = Rotl(h2, 31);
    h2 += h1;
    h2 = h2 * 5 + 0x38495ab5;
  }
  const uint8_t* tail = bytes + 16 * blocks;
  uint64_t k1 = 0;
  uint64_t k2 = 0;
  const size_t rest = size & 15;
  for (size_t i = rest; i > 8; --i) k2 = (k2 << 8) | tail[i - 1];
  for (size_t i = std::min<size_t>(rest, 8); i > 0; --i) k1 = (k1 << 8) | tail[i - 1];
  if (rest > 8) {
    k2 *= c2;
    k2 = Rotl(k2, 33);
    k2 *= c1;
    h2 ^= k2;
  }
  if (rest > 0) {
    k1 *= c1;
    k1 = Rotl(k1, 31);
    k1 *= c2;
    h1 ^= k1;
  }
  h1 ^= size;
  h2 ^= size;
  h1 += h2;
  h2 += h1;
  h1 = Mix(h1);
  h2 = Mix(h2);
  h1 += h2;
  h2 += h1;
  return {h1, h2};
}

std::string HexOf(const uint8_t* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::string HexOf(const Digest& digest) {
  uint8_t bytes[16];
  Store64(bytes, digest.h1);
  Store64(bytes + 8, digest.h2);
  return HexOf(bytes, sizeof(bytes));
}

DocumentKey KeyOf(const std::string& parts) {
  DocumentKey key;
  const Digest digest = Hash(parts.data(), parts.size(), 0x70646666);
  Store64(key.digest, digest.h1);
  Store64(key.digest + 8, digest.h2);
  key.valid = true;
  return key;
}

bool ReadAt(int fd, void* buffer, size_t size, off_t offset) {
  uint8_t* at = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    const ssize_t n = pread(fd, at, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

bool WriteAllTo(int fd, const void* data, size_t size) {
  const uint8_t* at = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The build-ids of the loaded objects that make the pages.
struct BuildIds {
  std::string addon_path;  // real path of the add-on
  std::string addon;
  std::string libraries;  // "libpoppler.so.126=...;libjpeg.so.62=..."
};

std::string BuildIdOf(const struct dl_phdr_info* info) {
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_NOTE) continue;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(info->dlpi_addr + header.p_vaddr);
    const uint8_t* end = at + header.p_memsz;
    while (at + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) note;
      std::memcpy(&note, at, sizeof(note));
      const uint8_t* name = at + sizeof(note);
      const uint8_t* desc = name + ((note.n_namesz + 3) & ~3u);
      const uint8_t* next = desc + ((note.n_descsz + 3) & ~3u);
      if (next > end) break;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
          std::memcmp(name, "GNU", 4) == 0 && note.n_descsz > 0) {
        return HexOf(desc, note.n_descsz);
      }
      at = next;
    }
  }
  return "";
}

int CollectBuildIds(struct dl_phdr_info* info, size_t /*size*/, void* data) {
  BuildIds* ids = static_cast<BuildIds*>(data);
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
  const char* slash = std::strrchr(info->dlpi_name, '/');
  const std::string base = slash != nullptr ? slash + 1 : info->dlpi_name;
  if (base.rfind("libpoppler.so", 0) == 0 || base.rfind("libjpeg.so", 0) == 0) {
    ids->libraries += base + "=" + BuildIdOf(info) + ";";
    return 0;
  }
  char real[PATH_MAX];
  if (!ids->addon_path.empty() && realpath(info->dlpi_name, real) != nullptr &&
      ids->addon_path == real) {
    ids->addon = BuildIdOf(info);
  }
  return 0;
}

std::string FileDigest(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st;
  std::string bytes;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            st.st_size < (int64_t{1} << 30);
  if (ok) {
    bytes.resize(static_cast<size_t>(st.st_size));
    ok = ReadAt(fd, &bytes[0], bytes.size(), 0);
  }
  close(fd);
  return ok ? HexOf(Hash(bytes.data(), bytes.size(), 0)) : "";
}

// The name of a page's file; and the parts of one, when name is a page's.
bool IsPageName(const char* name) {
  size_t i = 0;
  for (; i < 32; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(name[i])) return false;
  }
  if (name[i++] != '.') return false;
  const size_t digits_at = i;
  for (; name[i] != '\0'; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return i > digits_at && i - digits_at <= 10;
}

bool IsTemporaryName(const char* name) {
  return std::strncmp(name, kTemporaryPrefix, sizeof(kTemporaryPrefix) - 1) == 0;
}

struct PageFile {
  std::string name;
  int64_t size;
  ino_t inode;
  struct timespec atime;
};

bool Earlier(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// The page files in the folder open as dir_fd (regular files only: a link
// or anything else planted under a page's name is not counted). Temporary
// files older than an hour are removed when remove_stale is set. False when
// the folder cannot be read.
bool ScanFolder(int dir_fd, bool remove_stale, std::vector<PageFile>* pages) {
  const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  const time_t now = time(nullptr);
  while (const struct dirent* entry = readdir(dir)) {
    const bool page = IsPageName(entry->d_name);
    if (!page && !IsTemporaryName(entry->d_name)) continue;
    struct stat st;
    if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    if (page) {
      pages->push_back({entry->d_name, static_cast<int64_t>(st.st_size), st.st_ino, st.st_atim});
    } else if (remove_stale && now - st.st_mtime > kStaleTemporarySeconds) {
      unlinkat(dir_fd, entry->d_name, 0);
    }
  }
  closedir(dir);
  return true;
}

int64_t FreeBytes(int dir_fd) {
  struct statvfs fs;
  if (fstatvfs(dir_fd, &fs) != 0) return -1;
  return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

int64_t BoundFor(int64_t max_bytes, int dir_fd, int64_t used) {
  const int64_t free_bytes = FreeBytes(dir_fd);
  if (free_bytes < 0) return max_bytes;
  return std::min(max_bytes, (free_bytes + used) / 10);
}

// Creates the missing folders of path, mode 0700 (the XDG base directory
// rule for $XDG_CACHE_HOME, and our own folder's mode).
void MakeFolders(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    mkdir(path.substr(0, at).c_str(), 0700);
  }
}

// The folder at path opened, and refused unless it is the user's own and
// nobody else may write into it. -1 with the reason in *why otherwise.
int OpenFolder(const std::string& path, bool tighten, std::string* why) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *why = "not a folder of this user's alone";
    close(fd);
    return -1;
  }
  // Pictures of the user's documents: nobody else may even look, and a
  // umask that took the owner's rights away must not stop the cache.
  if (tighten && (st.st_mode & 0777) != 0700) fchmod(fd, 0700);
  return fd;
}

struct Header {
  uint32_t page;
  uint64_t length;
  uint64_t checksum;
  uint8_t key[16];
};

uint64_t BytesChecksum(const uint8_t* key, uint32_t page, const void* data, size_t size) {
  const Digest seed = Hash(key, 16, page);
  return Hash(data, size, seed.h1 ^ seed.h2).h1;
}

void WriteHeader(const Header& header, uint8_t* out) {
  std::memset(out, 0, kHeaderSize);
  std::memcpy(out, kMagic, sizeof(kMagic));
  Store32(out + 8, kFormat);
  Store32(out + 12, header.page);
  Store64(out + 16, header.length);
  Store64(out + 24, header.checksum);
  std::memcpy(out + 32, header.key, 16);
  Store64(out + 48, Hash(out, 48, 0).h1);
}

// Whether raw is the header of key's page, with its fields in *header.
bool ReadHeader(const uint8_t* raw, const DocumentKey& key, uint32_t page, Header* header) {
  if (std::memcmp(raw, kMagic, sizeof(kMagic)) != 0 || Load32(raw + 8) != kFormat ||
      Load64(raw + 48) != Hash(raw, 48, 0).h1) {
    return false;
  }
  header->page = Load32(raw + 12);
  header->length = Load64(raw + 16);
  header->checksum = Load64(raw + 24);
  std::memcpy(header->key, raw + 32, 16);
  return header->page == page && std::memcmp(header->key, key.digest, 16) == 0 &&
         header->length <= static_cast<uint64_t>(kMaxPageBytes);
}

}  // namespace

std::string DefaultCacheDir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/pdffolder";
  std::string home;
  const char* home_env = std::getenv("HOME");
  if (home_env != nullptr && home_env[0] == '/') {
    home = home_env;
  } else {
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
      home = found->pw_dir;
    }
  }
  if (home.empty()) return "";
  if (home.size() > 1 && home.back() == '/') home.pop_back();
  return (home == "/" ? "" : home) + "/.cache/pdffolder";
}

bool ParseCacheSize(const std::string& text, int64_t* bytes, std::string* error) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double number = std::strtod(start, &end);
  std::string unit = end == nullptr ? "" : end;
  double scale = 1;
  if (!unit.empty()) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(unit[0])));
    const std::string letters = "KMGT";
    const size_t power = letters.find(letter);
    if (power != std::string::npos) {
      scale = std::pow(1024.0, static_cast<double>(power + 1));
      unit = unit.substr(1);
      if (unit == "iB" || unit == "ib") unit.clear();
    }
    if (unit == "B" || unit == "b") unit.clear();
  }
  const bool digits_first = !text.empty() && std::isdigit(static_cast<unsigned char>(text[0]));
  if (!digits_first || end == start || errno != 0 || !unit.empty() || !(number >= 0) ||
      number * scale > 4e18) {
    *error = "a size such as 500M or 2G is wanted, not \"" + text + "\"";
    return false;
  }
  *bytes = static_cast<int64_t>(number * scale);
  return true;
}

bool ParseCacheSwitch(const std::string& text, bool* enabled, std::string* error) {
  if (text == "on" || text == "yes" || text == "1" || text == "true") {
    *enabled = true;
  } else if (text == "off" || text == "no" || text == "0" || text == "false") {
    *enabled = false;
  } else {
    *error = "on or off is wanted, not \"" + text + "\"";
    return false;
  }
  return true;
}

bool ApplyCacheOption(const std::string& name, const std::string& value,
                      CacheSettings* settings, std::string* error) {
  error->clear();
  if (name == "no-cache") {
    settings->enabled = false;
    return true;
  }
  if (name == "cache") return ParseCacheSwitch(value, &settings->enabled, error);
  if (name == "cache-size" || name == "cache_size") {
    return ParseCacheSize(value, &settings->max_bytes, error);
  }
  return false;
}

std::string RendererBuild(const std::string& addon_path) {
  BuildIds ids;
  char real[PATH_MAX];
  if (realpath(addon_path.c_str(), real) != nullptr) ids.addon_path = real;
  dl_iterate_phdr(CollectBuildIds, &ids);
  std::string addon = ids.addon.empty() ? "" : "build-id=" + ids.addon;
  // A library linked without a build-id, or not loaded: its bytes.
  if (addon.empty() && !ids.addon_path.empty()) {
    const std::string digest = FileDigest(ids.addon_path);
    if (!digest.empty()) addon = "file=" + digest;
  }
  if (addon.empty()) return "";
  return "addon " + addon + ";" + ids.libraries;
}

std::string DocumentKey::Hex() const { return HexOf(digest, sizeof(digest)); }

bool DocumentKey::operator==(const DocumentKey& other) const {
  return valid == other.valid && std::memcmp(digest, other.digest, sizeof(digest)) == 0;
}

DocumentKey KeyForFile(int fd, const std::string& build, uint32_t page_budget,
                       FileIdentity* identity) {
  struct stat st;
  if (build.empty() || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return DocumentKey();
  const int64_t size = st.st_size;
  std::string sample;
  if (size <= kWholeDigestLimit) {
    sample.resize(static_cast<size_t>(size));
    if (size > 0 && !ReadAt(fd, &sample[0], sample.size(), 0)) return DocumentKey();
  } else {
    // The ends, where a PDF file keeps its header, cross-reference table and
    // trailer (which any rewrite changes), and blocks spread between.
    std::vector<std::pair<int64_t, int64_t>> parts = {{0, kEndSample},
                                                      {size - kEndSample, kEndSample}};
    for (int i = 1; i <= kBlockSamples; ++i) {
      parts.push_back({(size - kBlockSample) * i / (kBlockSamples + 1), kBlockSample});
    }
    for (const auto& part : parts) {
      const size_t at = sample.size();
      sample.resize(at + static_cast<size_t>(part.second));
      if (!ReadAt(fd, &sample[at], static_cast<size_t>(part.second), part.first)) {
        return DocumentKey();
      }
    }
  }
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = size;
  id.mtime_seconds = st.st_mtim.tv_sec;
  id.mtime_nanoseconds = st.st_mtim.tv_nsec;
  if (identity != nullptr) *identity = id;
  return KeyOf("file " + std::to_string(id.device) + " " + std::to_string(id.inode) + " " +
               std::to_string(id.size) + " " + std::to_string(id.mtime_seconds) + "." +
               std::to_string(id.mtime_nanoseconds) + " " +
               HexOf(Hash(sample.data(), sample.size(), 0)) + "\nbuild " + build +
               "\nbudget " + std::to_string(page_budget) + "\n");
}

DocumentKey KeyForBytes(const void* data, size_t size, const std::string& build,
                        uint32_t page_budget) {
  if (build.empty()) return DocumentKey();
  return KeyOf("bytes " + std::to_string(size) + " " + HexOf(Hash(data, size, 0)) + "\nbuild " +
               build + "\nbudget " + std::to_string(page_budget) + "\n");
}

bool SameFile(const FileIdentity& identity, const struct stat& st) {
  return identity.device == st.st_dev && identity.inode == st.st_ino &&
         identity.size == st.st_size && identity.mtime_seconds == st.st_mtim.tv_sec &&
         identity.mtime_nanoseconds == st.st_mtim.tv_nsec;
}

std::unique_ptr<PageCache> PageCache::Open(const CacheSettings& settings, Reporter report) {
  if (!settings.enabled || settings.max_bytes <= 0) return nullptr;
  const std::string dir = settings.dir.empty() ? DefaultCacheDir() : settings.dir;
  std::string why = "no home folder to keep it in";
  int fd = -1;
  if (!dir.empty()) {
    MakeFolders(dir);
    fd = OpenFolder(dir, true, &why);
  }
  std::unique_ptr<PageCache> cache(new PageCache(dir, settings.max_bytes, fd, std::move(report)));
  if (fd < 0) cache->StepAside(why);
  return cache;
}

PageCache::PageCache(std::string dir, int64_t max_bytes, int dir_fd, Reporter report)
    : dir_(std::move(dir)), max_bytes_(max_bytes), dir_fd_(dir_fd), report_(std::move(report)) {}

PageCache::~PageCache() {
  if (dir_fd_ >= 0) close(dir_fd_);
}

void PageCache::StepAside(const std::string& why) {
  stepped_aside_ = true;
  if (reported_.exchange(true) || !report_) return;
  report_((dir_.empty() ? std::string("page cache") : dir_) + ": " + why +
          "; rendered pages are not kept");
}

std::string PageCache::NameOf(const DocumentKey& key, uint32_t page) const {
  char number[16];
  std::snprintf(number, sizeof(number), ".%04u", page + 1);
  return key.Hex() + number;
}

int64_t PageCache::Bound(int64_t used) const { return BoundFor(max_bytes_, dir_fd_, used); }

int64_t PageCache::Size(const DocumentKey& key, uint32_t page) {
  if (dir_fd_ < 0 || !key.valid) return -1;
  const int fd = openat(dir_fd_, NameOf(key, page).c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  uint8_t raw[kHeaderSize];
  Header header;
  int64_t size = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      ReadAt(fd, raw, sizeof(raw), 0) && ReadHeader(raw, key, page, &header) &&
      static_cast<uint64_t>(st.st_size) == kHeaderSize + header.length) {
    size = static_cast<int64_t>(header.length);
  }
  close(fd);
  return size;
}

bool PageCache::Get(const DocumentKey& key, uint32_t page, std::string* bytes) {
  if (dir_fd_ < 0 || !key.valid) return false;
  // O_NONBLOCK: a FIFO planted under a page's name must not hang the reader.
  const int fd = openat(dir_fd_, NameOf(key, page).c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  uint8_t raw[kHeaderSize];
  Header header;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            ReadAt(fd, raw, sizeof(raw), 0) && ReadHeader(raw, key, page, &header) &&
            static_cast<uint64_t>(st.st_size) == kHeaderSize + header.length;
  if (ok) {
    bytes->resize(header.length);
    ok = (header.length == 0 || ReadAt(fd, &(*bytes)[0], bytes->size(), kHeaderSize)) &&
         BytesChecksum(key.digest, page, bytes->data(), bytes->size()) == header.checksum;
  }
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

void PageCache::Put(const DocumentKey& key, uint32_t page, const void* data, size_t size) {
  if (dir_fd_ < 0 || !key.valid || stepped_aside_ || size > static_cast<size_t>(kMaxPageBytes)) {
    return;
  }
  static std::atomic<uint64_t> serial{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temporary = kTemporaryPrefix + std::to_string(getpid()) + "." + std::to_string(serial++) +
                "." + std::to_string(random() & 0xffffffff);
    // O_EXCL and O_NOFOLLOW: never an existing file, never through a link.
    fd = openat(dir_fd_, temporary.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    StepAside(std::string("cannot write into it (") + std::strerror(errno) + ")");
    return;
  }
  Header header;
  header.page = page;
  header.length = size;
  header.checksum = BytesChecksum(key.digest, page, data, size);
  std::memcpy(header.key, key.digest, 16);
  uint8_t raw[kHeaderSize];
  WriteHeader(header, raw);
  int error = 0;
  // 0600 whatever the umask took away from the mode asked for.
  if (fchmod(fd, 0600) != 0 || !WriteAllTo(fd, raw, sizeof(raw)) ||
      !WriteAllTo(fd, data, size)) {
    error = errno;
  }
  if (close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error == 0 && renameat(dir_fd_, temporary.c_str(), dir_fd_, NameOf(key, page).c_str()) != 0) {
    // ENOENT: a --clear took the temporary file away; only this page is lost.
    if (errno != ENOENT) error = errno;
  }
  if (error != 0) {
    unlinkat(dir_fd_, temporary.c_str(), 0);
    StepAside(std::string("cannot write into it (") + std::strerror(error) + ")");
    return;
  }
  bool trim;
  {
    port::MutexLock lock(&mutex_);
    written_since_trim_ += static_cast<int64_t>(size + kHeaderSize);
    if (used_ >= 0) used_ += static_cast<int64_t>(size + kHeaderSize);
    trim = used_ < 0 || used_ > max_bytes_ || written_since_trim_ > max_bytes_ / 8;
    if (!trim && used_ > max_bytes_ / 20) {
      // Near the free-space share of the bound, statvfs decides.
      trim = used_ > Bound(used_);
    }
  }
  if (trim) Trim();
}

void PageCache::Trim() {
  if (dir_fd_ < 0 || trimming_.exchange(true)) return;
  // One process at a time: the others would race to remove the same files.
  if (flock(dir_fd_, LOCK_EX | LOCK_NB) != 0) {
    trimming_ = false;
    return;
  }
  std::vector<PageFile> pages;
  if (ScanFolder(dir_fd_, true, &pages)) {
    int64_t used = 0;
    for (const PageFile& file : pages) used += file.size;
    const int64_t bound = Bound(used);
    if (used > bound) {
      std::sort(pages.begin(), pages.end(),
                [](const PageFile& a, const PageFile& b) { return Earlier(a.atime, b.atime); });
      const int64_t low = bound / 10 * 9;
      for (const PageFile& file : pages) {
        if (used <= low) break;
        // Not if it was replaced or read since the scan: it is in use.
        struct stat st;
        if (fstatat(dir_fd_, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          used -= file.size;
          continue;
        }
        if (st.st_ino != file.inode || Earlier(file.atime, st.st_atim)) continue;
        if (unlinkat(dir_fd_, file.name.c_str(), 0) == 0) used -= file.size;
      }
    }
    port::MutexLock lock(&mutex_);
    used_ = used;
    written_since_trim_ = 0;
  }
  flock(dir_fd_, LOCK_UN);
  trimming_ = false;
}

namespace {

CacheUsage UsageOf(int dir_fd, const std::string& dir, int64_t max_bytes) {
  CacheUsage usage;
  usage.dir = dir;
  usage.bound = max_bytes;
  std::vector<PageFile> pages;
  if (dir_fd < 0 || !ScanFolder(dir_fd, false, &pages)) return usage;
  usage.exists = true;
  std::set<std::string> documents;
  for (const PageFile& file : pages) {
    usage.bytes += file.size;
    documents.insert(file.name.substr(0, 32));
  }
  usage.pages = static_cast<int64_t>(pages.size());
  usage.documents = static_cast<int64_t>(documents.size());
  usage.bound = BoundFor(max_bytes, dir_fd, usage.bytes);
  return usage;
}

}  // namespace

CacheUsage PageCache::Usage() { return UsageOf(dir_fd_, dir_, max_bytes_); }

CacheUsage PageCache::Inspect(const CacheSettings& settings) {
  const std::string dir = settings.dir.empty() ? DefaultCacheDir() : settings.dir;
  std::string why;
  const int fd = dir.empty() ? -1 : OpenFolder(dir, false, &why);
  CacheUsage usage = UsageOf(fd, dir, settings.max_bytes);
  if (fd >= 0) close(fd);
  return usage;
}

int64_t PageCache::Clear(std::string* error) {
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
  // Links and temporary files go too (unlink never follows a link).
  while (const struct dirent* entry = readdir(dir)) {
    const bool page = IsPageName(entry->d_name);
    if (!page && !IsTemporaryName(entry->d_name)) continue;
    if (unlinkat(dir_fd_, entry->d_name, 0) == 0 && page) ++removed;
  }
  closedir(dir);
  port::MutexLock lock(&mutex_);
  used_ = 0;
  written_since_trim_ = 0;
  return removed;
}

}  // namespace cache
}  // namespace pdffolder
