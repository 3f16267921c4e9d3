// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/cache/page_cache.h"

#include <dirent.h>
#include <dlfcn.h>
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
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <thread>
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
// A PDF file up to this size is digested whole, a chunk at a time; a
// larger one by samples.
constexpr int64_t kWholeDigestLimit = int64_t{64} << 20;
constexpr int64_t kDigestChunk = int64_t{1} << 20;
constexpr int64_t kEndSample = 64 << 10;
constexpr int64_t kBlockSample = 4 << 10;
constexpr int kBlockSamples = 64;
// A temporary file this old was left by a process that died.
constexpr int64_t kStaleTemporarySeconds = 3600;
constexpr char kTemporaryPrefix[] = ".tmp.";
// A document's record, ".KEY.src", and the folder's mark: hidden, as
// everything in the folder but the pages is.
constexpr char kSourceSuffix[] = ".src";
constexpr char kTagName[] = ".pdffolder-cache";
constexpr char kTag[] =
    "pdffolder page cache 1\n"
    "This folder was made by pdffolder for the pages it renders. pdffolder\n"
    "removes files from, and changes the mode of, no folder without this mark.\n";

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
  uint64_t v;
  std::memcpy(&v, p, sizeof(v));  // one load: the hash runs over whole PDF files
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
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

// The loaded objects, as dl_iterate_phdr shows them, with the names they
// need: the add-on's own libraries are those it needs, and theirs.
struct LoadedObject {
  std::string path;
  std::string soname;  // its DT_SONAME, else the base of its path
  std::string build_id;
  std::vector<std::string> needed;
};

struct LoadedObjects {
  std::vector<LoadedObject> objects;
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

int CollectObjects(struct dl_phdr_info* info, size_t /*size*/, void* data) {
  LoadedObjects* loaded = static_cast<LoadedObjects*>(data);
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;  // the program
  LoadedObject object;
  object.path = info->dlpi_name;
  const char* slash = std::strrchr(info->dlpi_name, '/');
  object.soname = slash != nullptr ? slash + 1 : info->dlpi_name;
  object.build_id = BuildIdOf(info);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_DYNAMIC) continue;
    const ElfW(Dyn)* dyn = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + header.p_vaddr);
    uintptr_t strings = 0;
    std::vector<uintptr_t> needed;
    intptr_t soname = -1;
    for (; dyn->d_tag != DT_NULL; ++dyn) {
      if (dyn->d_tag == DT_STRTAB) strings = dyn->d_un.d_ptr;
      if (dyn->d_tag == DT_NEEDED) needed.push_back(dyn->d_un.d_val);
      if (dyn->d_tag == DT_SONAME) soname = static_cast<intptr_t>(dyn->d_un.d_val);
    }
    // The loader relocates the table's addresses in place where the table is
    // writable, and leaves them as offsets where it is not.
    if (strings != 0 && strings < info->dlpi_addr) strings += info->dlpi_addr;
    if (strings == 0) break;
    for (const uintptr_t offset : needed) {
      object.needed.push_back(reinterpret_cast<const char*>(strings + offset));
    }
    if (soname >= 0) object.soname = reinterpret_cast<const char*>(strings + soname);
    break;
  }
  loaded->objects.push_back(std::move(object));
  return 0;
}

// A library without a build-id: its file's identity stands for its build.
std::string FileStamp(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "unknown";
  return "file " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ino);
}

// "soname=build-id;..." for every library that the object at root needs,
// and those they need, sorted.
std::string LibrariesOf(const LoadedObjects& loaded, size_t root) {
  std::map<std::string, size_t> by_name;
  for (size_t i = 0; i < loaded.objects.size(); ++i) {
    const LoadedObject& object = loaded.objects[i];
    by_name.emplace(object.soname, i);
    const size_t slash = object.path.rfind('/');
    by_name.emplace(slash == std::string::npos ? object.path : object.path.substr(slash + 1), i);
  }
  std::set<size_t> seen = {root};
  std::vector<size_t> todo = {root};
  std::set<std::string> parts;
  while (!todo.empty()) {
    const LoadedObject& object = loaded.objects[todo.back()];
    todo.pop_back();
    for (const std::string& name : object.needed) {
      const auto found = by_name.find(name);
      if (found == by_name.end()) {
        parts.insert(name + "=not loaded");
        continue;
      }
      if (!seen.insert(found->second).second) continue;
      todo.push_back(found->second);
      const LoadedObject& library = loaded.objects[found->second];
      parts.insert(library.soname + "=" +
                   (library.build_id.empty() ? FileStamp(library.path) : library.build_id));
    }
  }
  std::string text;
  for (const std::string& part : parts) text += part + ";";
  return text;
}

// fontconfig's font set as the add-on's poppler finds it: asked of the
// fontconfig that the add-on loaded (none loaded: no fonts to depend on).
// The functions are looked up rather than linked: the tool itself needs no
// fontconfig.
struct FcFontSetView {
  int nfont;
  int sfont;
  void** fonts;
};

std::string FontSetDigest() {
  void* library = dlopen("libfontconfig.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) return "";
  using GetCurrent = void* (*)();
  using GetFonts = FcFontSetView* (*)(void*, int);
  using GetStrings = void* (*)(void*);
  using NextString = const char* (*)(void*);
  using DoneStrings = void (*)(void*);
  using GetString = int (*)(void*, const char*, int, const char**);
  using GetInteger = int (*)(void*, const char*, int, int*);
  const auto get_current = reinterpret_cast<GetCurrent>(dlsym(library, "FcConfigGetCurrent"));
  const auto get_fonts = reinterpret_cast<GetFonts>(dlsym(library, "FcConfigGetFonts"));
  const auto config_files = reinterpret_cast<GetStrings>(dlsym(library, "FcConfigGetConfigFiles"));
  const auto font_dirs = reinterpret_cast<GetStrings>(dlsym(library, "FcConfigGetFontDirs"));
  const auto next_string = reinterpret_cast<NextString>(dlsym(library, "FcStrListNext"));
  const auto done_strings = reinterpret_cast<DoneStrings>(dlsym(library, "FcStrListDone"));
  const auto get_string = reinterpret_cast<GetString>(dlsym(library, "FcPatternGetString"));
  const auto get_integer = reinterpret_cast<GetInteger>(dlsym(library, "FcPatternGetInteger"));
  std::string text = "fontconfig";
  void* config = get_current != nullptr ? get_current() : nullptr;
  if (config == nullptr || get_fonts == nullptr || config_files == nullptr ||
      font_dirs == nullptr || next_string == nullptr || done_strings == nullptr ||
      get_string == nullptr || get_integer == nullptr) {
    dlclose(library);
    return "fontconfig unknown";
  }
  // What matches a font's name to a file (the configuration), which files
  // there are (the font folders, whose times change when one is added,
  // removed or replaced), and the fonts themselves.
  for (GetStrings list_of : {config_files, font_dirs}) {
    void* list = list_of(config);
    if (list == nullptr) continue;
    while (const char* path = next_string(list)) text += "\n" + std::string(path) + " " + FileStamp(path);
    done_strings(list);
  }
  constexpr int kMatch = 0;  // FcResultMatch
  for (const int set : {0, 1}) {  // FcSetSystem, FcSetApplication
    const FcFontSetView* fonts = get_fonts(config, set);
    if (fonts == nullptr) continue;
    for (int i = 0; i < fonts->nfont; ++i) {
      void* font = fonts->fonts[i];
      text += "\n";
      for (const char* name : {"file", "family", "style", "fullname"}) {
        const char* value = nullptr;
        if (get_string(font, name, 0, &value) == kMatch && value != nullptr) text += value;
        text += '\t';
      }
      for (const char* name : {"index", "fontversion", "weight", "slant"}) {
        int value = 0;
        if (get_integer(font, name, 0, &value) == kMatch) text += std::to_string(value);
        text += '\t';
      }
    }
  }
  dlclose(library);
  return "fontconfig " + HexOf(Hash(text.data(), text.size(), 0));
}

// Once per process: the font set does not change under a running process
// that fontconfig does not rescan, and the scan costs a walk of every font.
std::string FontSetDigestOnce() {
  static std::mutex mutex;
  static std::string digest;
  std::lock_guard<std::mutex> lock(mutex);
  if (digest.empty()) digest = FontSetDigest();
  return digest;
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

// The names the cache gives: KEY.NNNN for a page, .KEY.src for the record
// of a document's PDF file, .tmp.* while either is written, and its mark.
bool IsKeyHex(const char* name) {
  for (size_t i = 0; i < 32; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(name[i])) return false;
  }
  return true;
}

bool IsPageName(const char* name) {
  if (!IsKeyHex(name)) return false;
  size_t i = 32;
  if (name[i++] != '.') return false;
  const size_t digits_at = i;
  for (; name[i] != '\0'; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return i > digits_at && i - digits_at <= 10;
}

bool IsSourceName(const char* name) {
  return name[0] == '.' && IsKeyHex(name + 1) && std::strcmp(name + 33, kSourceSuffix) == 0;
}

std::string SourceName(const std::string& key_hex) { return "." + key_hex + kSourceSuffix; }

bool IsTemporaryName(const char* name) {
  return std::strncmp(name, kTemporaryPrefix, sizeof(kTemporaryPrefix) - 1) == 0;
}

bool IsOwnName(const char* name) {
  return IsPageName(name) || IsSourceName(name) || IsTemporaryName(name) ||
         std::strcmp(name, kTagName) == 0;
}

struct PageFile {
  std::string name;
  int64_t size;
  ino_t inode;
  struct timespec atime;  // as the file has it
  struct timespec used;   // the eviction's order: atime, a future one counted as now
  bool whole;             // a page of ours, as far as its header tells
};

bool Earlier(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

struct Header {
  uint32_t page;
  uint64_t length;
  uint64_t checksum;
  uint8_t key[16];
};

bool ParseHeader(const uint8_t* raw, Header* header);

bool PlausibleSize(const struct stat& st) {
  return st.st_size >= static_cast<off_t>(kHeaderSize) &&
         st.st_size <= static_cast<off_t>(kHeaderSize + kMaxPageBytes);
}

// Whether the page file name, whose status is st, has a header of its own
// document and page and the length the header says.
bool LooksWhole(int dir_fd, const char* name, const struct stat& st) {
  if (!PlausibleSize(st)) return false;
  // O_NOATIME: a look at the header is no use of the page, and the access
  // time is the eviction's order (a relatime mount would set it now).
  int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t raw[kHeaderSize];
  Header header;
  const bool ok = ReadAt(fd, raw, sizeof(raw), 0) && ParseHeader(raw, &header) &&
                  static_cast<uint64_t>(st.st_size) == kHeaderSize + header.length &&
                  HexOf(header.key, 16) == std::string(name, 32) &&
                  std::to_string(header.page + 1) ==
                      std::to_string(std::strtoull(name + 33, nullptr, 10));
  close(fd);
  return ok;
}

struct FolderScan {
  std::vector<PageFile> pages;
  std::vector<std::string> sources;  // names of documents' records
};

// The page files in the folder open as dir_fd (regular files only: a link
// or anything else planted under a page's name is not counted). Whether each
// is whole is told by its size alone, and by its header for one dated in the
// future (which would otherwise count as used last) or when check_whole is
// set. Temporary files older than an hour are removed when remove_stale is
// set. False when the folder cannot be read.
bool ScanFolder(int dir_fd, bool remove_stale, bool check_whole, FolderScan* scan) {
  const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  while (const struct dirent* entry = readdir(dir)) {
    const bool page = IsPageName(entry->d_name);
    const bool source = !page && IsSourceName(entry->d_name);
    if (!page && !source && !IsTemporaryName(entry->d_name)) continue;
    struct stat st;
    if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    if (page) {
      const bool future = Earlier(now, st.st_atim);
      PageFile file{entry->d_name, static_cast<int64_t>(st.st_size), st.st_ino, st.st_atim,
                    future ? now : st.st_atim, PlausibleSize(st)};
      if (file.whole && (check_whole || future)) file.whole = LooksWhole(dir_fd, entry->d_name, st);
      scan->pages.push_back(file);
    } else if (source) {
      scan->sources.push_back(entry->d_name);
    } else if (remove_stale && now.tv_sec - st.st_mtime > kStaleTemporarySeconds) {
      unlinkat(dir_fd, entry->d_name, 0);
    }
  }
  closedir(dir);
  return true;
}

// The file system's space as df shows it: what this user may still take,
// and what is taken.
struct Space {
  int64_t available = 0;
  int64_t used = 0;
  int64_t block = 1;
};

bool SpaceOf(int dir_fd, Space* space) {
  struct statvfs fs;
  if (fstatvfs(dir_fd, &fs) != 0 || fs.f_blocks == 0) return false;
  const int64_t unit = static_cast<int64_t>(fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize);
  space->available = static_cast<int64_t>(fs.f_bavail) * unit;
  space->used = static_cast<int64_t>(fs.f_blocks - fs.f_bfree) * unit;
  space->block = std::max<int64_t>(unit, 1);
  return true;
}

// The last 5% of what df counts is never the cache's to take.
int64_t KeptFree(const Space& space) { return (space.used + space.available) / 20; }

int64_t BoundFor(int64_t max_bytes, int dir_fd, int64_t used) {
  Space space;
  if (!SpaceOf(dir_fd, &space)) return max_bytes;
  return std::min(max_bytes, (space.available + used) / 10);
}

// "alice", or "uid 1001" for a user without a name.
std::string UserName(uid_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

// "alice (uid 1001)": an owner, named so that it can be looked up.
std::string Owner(uid_t uid) {
  const std::string name = UserName(uid);
  return name.rfind("uid ", 0) == 0 ? name : name + " (uid " + std::to_string(uid) + ")";
}

std::string ModeText(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool OthersMayWrite(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Whether nobody but root and this user can swap entry, found in dir, for
// something else: dir is writable by nobody else, or it is sticky (as /tmp)
// and entry belongs to this user or to root.
bool EntryIsSafe(const struct stat& dir, const struct stat& entry) {
  if (!OthersMayWrite(dir)) return true;
  return (dir.st_mode & S_ISVTX) != 0 && (entry.st_uid == geteuid() || entry.st_uid == 0);
}

bool HasOwnTag(int dir_fd) {
  const int fd = openat(dir_fd, kTagName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512] = {};
  const ssize_t n = pread(fd, text, sizeof(text) - 1, 0);
  close(fd);
  return n > 0 && std::strncmp(text, kTag, std::strchr(kTag, '\n') - kTag) == 0;
}

void WriteTag(int dir_fd) {
  const int fd = openat(dir_fd, kTagName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
  if (fd < 0) return;
  const bool ok = WriteAllTo(fd, kTag, std::strlen(kTag));
  close(fd);
  if (!ok) unlinkat(dir_fd, kTagName, 0);
}

// Whether the folder holds nothing but what the cache writes: a folder made
// by an older pdffolder, before the tag.
bool HoldsOnlyOwnNames(int dir_fd) {
  const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) {
    if (fd >= 0) close(fd);
    return false;
  }
  bool only_own = true;
  while (const struct dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (!IsOwnName(entry->d_name)) only_own = false;
  }
  closedir(dir);
  return only_own;
}

struct Folder {
  int fd = -1;           // open for reading; -1: not to be used
  bool missing = false;  // not there, and not made
  std::string why;       // when fd is -1 and it is not missing
};

// Opens the cache folder at path, one name at a time without following a
// link, except one made by root or this user in a folder nobody else may
// write into (whose target is walked the same way); and, when make is set,
// makes the missing folders: only inside a folder of this user's, or a
// shared sticky one, so that no folder of another user gets one owned by
// this one (root with a user's HOME), nor the other way round. The folder
// itself must be this user's alone, and the cache's (its tag, or only the
// cache's own files in it, which then gets the tag when make is set).
Folder OpenCacheFolder(const std::string& path, bool make) {
  Folder result;
  const uid_t me = geteuid();
  std::deque<std::string> names;
  const auto add_names = [&names](const std::string& text) {
    std::deque<std::string> parts;
    size_t at = 0;
    while (at <= text.size()) {
      const size_t slash = std::min(text.find('/', at), text.size());
      if (slash > at) parts.push_back(text.substr(at, slash - at));
      at = slash + 1;
    }
    names.insert(names.begin(), parts.begin(), parts.end());
  };
  add_names(path);
  // The folder as the walk names it (no doubled or trailing slash): what is
  // at fault is named in a message only when it is not the folder itself,
  // which the message names already.
  std::string plain = path[0] == '/' ? "" : ".";
  for (const std::string& name : names) plain += "/" + name;
  const auto named_of = [&plain](const std::string& shown) {
    return shown == plain ? std::string() : shown + ": ";
  };
  int fd = open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::string at = path[0] == '/' ? "" : ".";  // the folder fd is, for messages
  if (fd < 0) {
    result.why = std::string("cannot open / (") + std::strerror(errno) + ")";
    return result;
  }
  bool made = false;
  int links = 0;
  const auto fail = [&](const std::string& why) {
    close(fd);
    result.why = why;
    return result;
  };
  while (!names.empty()) {
    const std::string name = names.front();
    names.pop_front();
    if (name == ".") continue;
    const std::string shown = (at.empty() ? "" : at) + "/" + name;
    struct stat dir;
    if (fstat(fd, &dir) != 0) return fail("cannot look into " + (at.empty() ? "/" : at));
    struct stat st;
    made = false;
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return fail(named_of(shown) + std::strerror(errno));
      if (!make) {
        close(fd);
        result.missing = true;
        return result;
      }
      const bool shared = (dir.st_mode & S_IWOTH) != 0 && (dir.st_mode & S_ISVTX) != 0;
      if (dir.st_uid != me && !shared) {
        return fail((shown == plain ? "not made: " : "not making " + shown + ": ") +
                    (at.empty() ? "/" : at) + " belongs to " + Owner(dir.st_uid) + ", not to " +
                    Owner(me));
      }
      const bool created = mkdirat(fd, name.c_str(), 0700) == 0;
      if (!created && errno != EEXIST) {
        return fail("cannot make " + shown + " (" + std::strerror(errno) + ")");
      }
      if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(named_of(shown) + std::strerror(errno));
      }
      made = created && S_ISDIR(st.st_mode) && st.st_uid == me;
      // The umask may have taken the owner's own rights: a folder made just
      // now (in a folder where only this user and root can change entries)
      // gets 0700, as XDG_CACHE_HOME is to be made.
      if (made && (st.st_mode & 07777) != 0700) fchmodat(fd, name.c_str(), 0700, 0);
    }
    // The message names what is at fault, not the cache's folder again.
    const std::string named = named_of(shown);
    if (!EntryIsSafe(dir, st)) {
      const std::string where = " in a folder others may write into (" +
                                (at.empty() ? "/" : at) + ", mode " + ModeText(dir.st_mode) + ")";
      return fail(named + (S_ISLNK(st.st_mode)
                               ? "a link of " + Owner(st.st_uid) + "'s" + where + "; not followed"
                               : "not " + UserName(me) + "'s," + where));
    }
    if (S_ISLNK(st.st_mode)) {
      if ((st.st_uid != me && st.st_uid != 0) || ++links > 40) {
        return fail(named + "a link of " + Owner(st.st_uid) + "'s; not followed");
      }
      std::vector<char> target(static_cast<size_t>(PATH_MAX) + 1);
      const ssize_t n = readlinkat(fd, name.c_str(), target.data(), target.size() - 1);
      if (n <= 0) return fail(named_of(shown) + std::strerror(n < 0 ? errno : EINVAL));
      const std::string text(target.data(), static_cast<size_t>(n));
      add_names(text);
      if (text[0] == '/') {
        close(fd);
        fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        at = "";
        if (fd < 0) {
          result.why = std::string("cannot open / (") + std::strerror(errno) + ")";
          return result;
        }
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return fail(shown == plain ? "not a folder" : shown + " is not a folder");
    const int next = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened;
    if (next < 0 || fstat(next, &opened) != 0 || opened.st_ino != st.st_ino ||
        opened.st_dev != st.st_dev) {
      const int error = next < 0 ? errno : EAGAIN;
      if (next >= 0) close(next);
      return fail(named_of(shown) + std::strerror(error));
    }
    close(fd);
    fd = next;
    at = name == ".." ? at.substr(0, at.rfind('/')) : shown;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(std::strerror(errno));
  if (st.st_uid != me || OthersMayWrite(st)) {
    return fail("belongs to " + Owner(st.st_uid) + " and has mode " + ModeText(st.st_mode) +
                ": not a folder of " + UserName(me) + "'s alone");
  }
  const int folder = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return fail(std::strerror(errno));
  close(fd);
  fd = -1;
  const bool tagged = HasOwnTag(folder);
  if (!made && !tagged && !HoldsOnlyOwnNames(folder)) {
    close(folder);
    result.why = "holds files that are not the page cache's, and has not the cache's mark (" +
                 std::string(kTagName) + "); not used";
    return result;
  }
  if (make && !tagged) WriteTag(folder);
  // A folder of the cache's own: nobody else may even look, and a umask that
  // took the owner's rights away must not stop the cache.
  if (make && (st.st_mode & 07777) != 0700) fchmod(folder, 0700);
  result.fd = folder;
  return result;
}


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

// Whether raw is a header of the cache's, with its fields in *header.
bool ParseHeader(const uint8_t* raw, Header* header) {
  if (std::memcmp(raw, kMagic, sizeof(kMagic)) != 0 || Load32(raw + 8) != kFormat ||
      Load64(raw + 48) != Hash(raw, 48, 0).h1) {
    return false;
  }
  header->page = Load32(raw + 12);
  header->length = Load64(raw + 16);
  header->checksum = Load64(raw + 24);
  std::memcpy(header->key, raw + 32, 16);
  return header->length <= static_cast<uint64_t>(kMaxPageBytes);
}

// Whether raw is the header of key's page, with its fields in *header.
bool ReadHeader(const uint8_t* raw, const DocumentKey& key, uint32_t page, Header* header) {
  return ParseHeader(raw, header) && header->page == page &&
         std::memcmp(header->key, key.digest, 16) == 0;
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
  // Digits, then at most a unit: a whole number, no sign, no fraction, no
  // exponent, no base (a size given as "0.5" or "1e-9" turned the cache off
  // where the user meant some size).
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  std::string unit = text.substr(digits);
  int shift = 0;
  if (!unit.empty()) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(unit[0])));
    const size_t power = std::string("KMGT").find(letter);
    if (power != std::string::npos) {
      shift = 10 * static_cast<int>(power + 1);
      unit = unit.substr(1);
      if (unit == "iB" || unit == "ib") unit.clear();
    }
    if (unit == "B" || unit == "b") unit.clear();
  }
  int64_t number = 0;
  bool ok = digits > 0 && unit.empty() && digits <= 18;
  for (size_t i = 0; ok && i < digits; ++i) number = number * 10 + (text[i] - '0');
  if (ok && number > (INT64_MAX >> shift)) ok = false;
  if (!ok) {
    *error = "a whole size such as 500M or 2G (K, M, G, T) is wanted, not \"" + text + "\"";
    return false;
  }
  *bytes = number << shift;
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
  char real[PATH_MAX];
  const std::string addon_real = realpath(addon_path.c_str(), real) != nullptr ? real : "";
  if (addon_real.empty()) return "";
  LoadedObjects loaded;
  dl_iterate_phdr(CollectObjects, &loaded);
  for (size_t i = 0; i < loaded.objects.size(); ++i) {
    const LoadedObject& object = loaded.objects[i];
    if (realpath(object.path.c_str(), real) == nullptr || addon_real != real) continue;
    const std::string addon = object.build_id.empty() ? "file=" + FileDigest(addon_real)
                                                      : "build-id=" + object.build_id;
    return "addon " + addon + ";" + LibrariesOf(loaded, i) + "\n" + FontSetDigestOnce();
  }
  // Not loaded (yet): its bytes stand for its build, and nothing is known
  // of what it would load.
  const std::string digest = FileDigest(addon_real);
  return digest.empty() ? "" : "addon file=" + digest + ";";
}

std::string DocumentKey::Hex() const { return HexOf(digest, sizeof(digest)); }

bool DocumentKey::operator==(const DocumentKey& other) const {
  return valid == other.valid && std::memcmp(digest, other.digest, sizeof(digest)) == 0;
}

std::string ContentDigest(int fd, int64_t size) {
  if (size < 0) return std::string();
  // Digests of parts, each seeded with its offset, then digested together.
  std::string digests;
  std::vector<uint8_t> buffer;
  const auto digest_part = [&](int64_t at, int64_t length) {
    buffer.resize(static_cast<size_t>(length));
    if (length > 0 && !ReadAt(fd, buffer.data(), buffer.size(), at)) return false;
    const Digest part = Hash(buffer.data(), buffer.size(), static_cast<uint64_t>(at));
    uint8_t bytes[16];
    Store64(bytes, part.h1);
    Store64(bytes + 8, part.h2);
    digests.append(reinterpret_cast<const char*>(bytes), sizeof(bytes));
    return true;
  };
  if (size <= kWholeDigestLimit) {
    // All of it: a rewrite in place that keeps the size and the time (a
    // copy tool that restores times, a file system with coarse ones) still
    // changes the key. It costs a read of the file, which the add-on reads
    // whole anyway, and a fraction of one page's render.
    int64_t at = 0;
    do {
      if (!digest_part(at, std::min(kDigestChunk, size - at))) return std::string();
      at += kDigestChunk;
    } while (at < size);
  } else {
    // The ends, where a PDF file keeps its header, cross-reference table and
    // trailer (which any rewrite changes), and blocks spread between.
    if (!digest_part(0, kEndSample) || !digest_part(size - kEndSample, kEndSample)) {
      return std::string();
    }
    for (int i = 1; i <= kBlockSamples; ++i) {
      if (!digest_part((size - kBlockSample) * i / (kBlockSamples + 1), kBlockSample)) {
        return std::string();
      }
    }
  }
  const Digest whole = Hash(digests.data(), digests.size(), 0);
  uint8_t bytes[16];
  Store64(bytes, whole.h1);
  Store64(bytes + 8, whole.h2);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

DocumentKey KeyForContent(const struct stat& st, const std::string& content,
                          const std::string& build, uint32_t page_budget,
                          FileIdentity* identity) {
  if (build.empty() || content.size() != 16 || !S_ISREG(st.st_mode)) return DocumentKey();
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
               "\nbuild " + build + "\nbudget " + std::to_string(page_budget) + "\n");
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
  return KeyOf("bytes " + std::to_string(size) + " " + HexOf(Hash(data, size, 0)) + "\nbuild " +
               build + "\nbudget " + std::to_string(page_budget) + "\n");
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
         was.st_nlink == now.st_nlink && was.st_mode == now.st_mode &&
         was.st_uid == now.st_uid && was.st_gid == now.st_gid;
}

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

PageCache::PageCache(std::string dir, int64_t max_bytes, int document_share, int dir_fd,
                     bool owned, Reporter report)
    : dir_(std::move(dir)),
      max_bytes_(max_bytes),
      document_share_(document_share),
      dir_fd_(dir_fd),
      owned_(owned),
      report_(std::move(report)),
      checks_(std::make_shared<SourceChecks>()) {}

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

namespace {

// Writes bytes as the file name in the folder: under a temporary name,
// renamed into place. The error of the step that failed; 0 when written.
int WriteFileInto(int dir_fd, const std::string& name, const std::string& head, const void* data,
                  size_t size) {
  static std::atomic<uint64_t> serial{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temporary = kTemporaryPrefix + std::to_string(getpid()) + "." + std::to_string(serial++) +
                "." + std::to_string(random() & 0xffffffff);
    // O_EXCL and O_NOFOLLOW: never an existing file, never through a link.
    fd = openat(dir_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return errno;
  int error = 0;
  // 0600 whatever the umask took away from the mode asked for.
  if (fchmod(fd, 0600) != 0 || !WriteAllTo(fd, head.data(), head.size()) ||
      !WriteAllTo(fd, data, size)) {
    error = errno;
  }
  if (close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error == 0 && renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) != 0) {
    // ENOENT: a --clear took the temporary file away; only this file is lost.
    error = errno == ENOENT ? 0 : errno;
  }
  if (error != 0) unlinkat(dir_fd, temporary.c_str(), 0);
  return error;
}

// Something else stands under the name: a folder, which is not the cache's
// to remove.
bool ForeignEntry(int error) {
  return error == EISDIR || error == ENOTEMPTY || error == EEXIST || error == ENOTDIR ||
         error == EBUSY;
}

}  // namespace

void PageCache::WriteSource(const DocumentKey& key) {
  std::string name = key.Hex();
  std::string text;
  {
    port::MutexLock lock(&mutex_);
    auto found = sources_.find(name);
    if (found == sources_.end() || found->second.written) return;
    found->second.written = true;
    const FileIdentity& id = found->second.identity;
    text = "pdffolder source 1\n" + std::to_string(id.device) + " " + std::to_string(id.inode) +
           " " + std::to_string(id.size) + " " + std::to_string(id.mtime_seconds) + " " +
           std::to_string(id.mtime_nanoseconds) + "\n" + found->second.path + "\n";
  }
  WriteFileInto(dir_fd_, SourceName(name), text, nullptr, 0);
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
  Header header;
  header.page = page;
  header.length = size;
  header.checksum = BytesChecksum(key.digest, page, data, size);
  std::memcpy(header.key, key.digest, 16);
  uint8_t raw[kHeaderSize];
  WriteHeader(header, raw);
  const int error = WriteFileInto(dir_fd_, NameOf(key, page),
                                  std::string(reinterpret_cast<const char*>(raw), sizeof(raw)),
                                  data, size);
  bool trim;
  {
    port::MutexLock lock(&mutex_);
    pending_ -= need;
    if (error == 0) {
      written_since_trim_ += need;
      if (used_ >= 0) used_ += need;
    } else {
      document_bytes_[document] -= std::min(document_bytes_[document], need);
    }
    trim = used_ < 0 || used_ > max_bytes_ || written_since_trim_ > max_bytes_ / 8;
  }
  if (error != 0 && ForeignEntry(error)) return;  // only this page is not kept
  if (error != 0) {
    // A full disk or a quota: make room for whatever else wants it first.
    if (error == ENOSPC || error == EDQUOT) TrimFor(0, "", true);
    StepAside(std::string("cannot write into it (") + std::strerror(error) + ")");
    return;
  }
  if (trim) Trim();
}

void PageCache::Trim() { TrimFor(0, "", true); }

namespace {

// A document's record: the PDF file its pages came from.
struct SourceRecord {
  std::string name;  // the record's
  std::string path;
  FileIdentity identity;
};

bool ReadSourceRecord(int dir_fd, const std::string& name, SourceRecord* record) {
  const int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char text[8192];
  const ssize_t n = pread(fd, text, sizeof(text) - 1, 0);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  unsigned long long device = 0, inode = 0;
  long long size = 0, seconds = 0, nanoseconds = 0;
  char path[8192];
  if (std::sscanf(text, "pdffolder source 1\n%llu %llu %lld %lld %lld\n%8191[^\n]", &device,
                  &inode, &size, &seconds, &nanoseconds, path) != 6 ||
      path[0] != '/') {
    return false;
  }
  record->name = name;
  record->path = path;
  record->identity.device = device;
  record->identity.inode = inode;
  record->identity.size = size;
  record->identity.mtime_seconds = seconds;
  record->identity.mtime_nanoseconds = nanoseconds;
  return true;
}

// How long a trim waits for the answers about sources, and how many
// threads may wait on file systems that do not answer at once (each
// holds one path that is not asked about again meanwhile).
constexpr auto kSourceWait = std::chrono::milliseconds(200);
constexpr int kSourceAskers = 4;

}  // namespace

// The status of sources' PDF files, asked by threads of their own: a stat
// on a share that stopped answering (a dead NFS server, a stopped FUSE
// server) may never return, and then its thread outlives the question and
// the cache, and ends with the process.
struct SourceChecks {
  struct Answer {
    uint64_t round = 0;  // of the question answered
    int error = 0;       // of the stat; 0: st holds the status
    struct stat st;
  };
  std::mutex mutex;
  std::condition_variable answered;
  uint64_t round = 0;
  std::deque<std::pair<std::string, uint64_t>> queue;  // paths with their round
  std::set<std::string> asking;                        // queued or being asked about
  std::map<std::string, Answer> answers;               // by path: the last
  int askers = 0;                                      // threads working
  pid_t pid = getpid();                                // threads do not survive a fork
};

namespace {

void AskAboutSources(std::shared_ptr<SourceChecks> checks) {
  std::unique_lock<std::mutex> lock(checks->mutex);
  while (!checks->queue.empty()) {
    const auto [path, round] = checks->queue.front();
    checks->queue.pop_front();
    lock.unlock();
    SourceChecks::Answer answer;
    answer.round = round;
    answer.error = stat(path.c_str(), &answer.st) == 0 ? 0 : errno;
    lock.lock();
    checks->answers[path] = answer;
    checks->asking.erase(path);
    checks->answered.notify_all();
  }
  --checks->askers;
}

// The names of the records whose PDF file is gone or was replaced, of those
// answered within kSourceWait; the others count as there.
std::set<std::string> GoneSources(const std::shared_ptr<SourceChecks>& checks,
                                  const std::vector<SourceRecord>& records) {
  std::set<std::string> gone;
  if (records.empty()) return gone;
  std::unique_lock<std::mutex> lock(checks->mutex);
  if (checks->pid != getpid()) {
    // Forked: the threads that were asking are not here.
    checks->pid = getpid();
    checks->queue.clear();
    checks->asking.clear();
    checks->askers = 0;
  }
  const uint64_t round = ++checks->round;
  std::set<std::string> asked;
  for (const SourceRecord& record : records) {
    // A path still asked about (its file system may not answer) is not
    // asked again.
    if (!checks->asking.insert(record.path).second) continue;
    checks->queue.emplace_back(record.path, round);
    asked.insert(record.path);
  }
  if (!checks->queue.empty() && checks->askers < kSourceAskers) {
    try {
      std::thread(AskAboutSources, checks).detach();
      ++checks->askers;
    } catch (const std::system_error&) {
      // No thread to ask: nothing counts as gone this time.
    }
  }
  const auto answered_now = [&] {
    for (const std::string& path : asked) {
      const auto answer = checks->answers.find(path);
      if (answer == checks->answers.end() || answer->second.round != round) return false;
    }
    return true;
  };
  checks->answered.wait_for(lock, kSourceWait, answered_now);
  for (const SourceRecord& record : records) {
    const auto answer = checks->answers.find(record.path);
    if (answer == checks->answers.end() || answer->second.round != round) continue;
    const SourceChecks::Answer& a = answer->second;
    if (a.error != 0 ? a.error == ENOENT || a.error == ENOTDIR
                     : !SameFile(record.identity, a.st)) {
      gone.insert(record.name);
    }
  }
  return gone;
}

// Removes file unless it changed since the scan (replaced, or read): it is in use.
bool RemoveIfUnchanged(int dir_fd, const PageFile& file) {
  struct stat st;
  if (fstatat(dir_fd, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
  if (st.st_ino != file.inode || Earlier(file.atime, st.st_atim)) return false;
  return unlinkat(dir_fd, file.name.c_str(), 0) == 0;
}

}  // namespace

void PageCache::TrimFor(int64_t needed, const std::string& document, bool always) {
  if (dir_fd_ < 0 || trimming_.exchange(true)) return;
  // One process at a time: the others would race to remove the same files.
  // A file system without locks (NFS without its lock daemon) is trimmed
  // all the same: each removal checks that the file is the one looked at.
  const bool locked = flock(dir_fd_, LOCK_EX | LOCK_NB) == 0;
  const bool may_remove = owned_ && (locked || (errno != EWOULDBLOCK && errno != EINTR));
  FolderScan scan;
  if (ScanFolder(dir_fd_, may_remove, false, &scan)) {
    int64_t used = 0;
    std::map<std::string, int64_t> held;  // by document
    const auto count = [&] {
      used = 0;
      held.clear();
      for (const PageFile& file : scan.pages) {
        if (!file.whole) continue;
        used += file.size;
        held[file.name.substr(0, 32)] += file.size;
      }
    };
    count();
    Space space;
    bool known = SpaceOf(dir_fd_, &space);
    const auto bound = [&] {
      return known ? std::min(max_bytes_, (space.available + used) / 10) : max_bytes_;
    };
    const auto crowded = [&] { return known && space.available - needed < KeptFree(space); };
    const auto share = [&] { return bound() / document_share_; };
    const auto own_room = [&] {
      return !document.empty() && needed <= share() && held[document] + needed > share();
    };
    const bool room = used + needed > bound() || crowded();
    const auto remove = [&](const PageFile& file) {
      if (!RemoveIfUnchanged(dir_fd_, file)) return;
      used -= file.size;
      held[file.name.substr(0, 32)] -= file.size;
    };
    if (may_remove && room) {
      // Pages are to go: each file's header tells the cache's pages from
      // junk of a plausible size first (a look costs more than the scan).
      for (PageFile& file : scan.pages) {
        struct stat st;
        st.st_size = file.size;
        if (file.whole) file.whole = LooksWhole(dir_fd_, file.name.c_str(), st);
      }
      count();
    }
    if (may_remove && (always || room)) {
      // What is not a whole page of the cache's never pushes one out.
      for (const PageFile& file : scan.pages) {
        if (!file.whole) RemoveIfUnchanged(dir_fd_, file);
      }
      // The pages of a PDF file that is gone or was replaced will never be
      // asked for again.
      std::vector<SourceRecord> records;
      for (const std::string& name : scan.sources) {
        SourceRecord record;
        if (ReadSourceRecord(dir_fd_, name, &record)) records.push_back(std::move(record));
      }
      const std::set<std::string> gone_records = GoneSources(checks_, records);
      std::set<std::string> gone;
      const time_t now = time(nullptr);
      for (const std::string& name : scan.sources) {
        const std::string key = name.substr(1, 32);
        struct stat st;
        if (gone_records.count(name) != 0) {
          gone.insert(key);
        } else if (held.count(key) == 0 &&
                   fstatat(dir_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   now - st.st_mtime > kStaleTemporarySeconds) {
          unlinkat(dir_fd_, name.c_str(), 0);  // a record whose pages all went
        }
      }
      std::vector<PageFile> live;
      for (const PageFile& file : scan.pages) {
        if (!file.whole) continue;
        if (gone.count(file.name.substr(0, 32)) == 0) {
          live.push_back(file);
        } else {
          remove(file);
        }
      }
      for (const std::string& key : gone) {
        unlinkat(dir_fd_, SourceName(key).c_str(), 0);
      }
      scan.pages = std::move(live);
    }
    std::sort(scan.pages.begin(), scan.pages.end(),
              [](const PageFile& a, const PageFile& b) { return Earlier(a.used, b.used); });
    if (may_remove && own_room()) {
      // The document makes room among its own pages, down to nine tenths
      // of its share, so that the next trim for it is a tenth away.
      for (const PageFile& file : scan.pages) {
        if (held[document] + needed <= share() / 10 * 9) break;
        if (file.whole && file.name.compare(0, 32, document) == 0) remove(file);
      }
    }
    if (may_remove && (always || room)) {
      // Then the least recently used, until nine tenths of the bound hold
      // the cache and what is about to be written, and the file system
      // keeps its last 5%.
      known = SpaceOf(dir_fd_, &space);
      if (used + needed > bound() || crowded()) {
        for (const PageFile& file : scan.pages) {
          if (used + needed <= bound() / 10 * 9 && !crowded()) break;
          if (file.whole) remove(file);
          known = SpaceOf(dir_fd_, &space);
        }
      }
    }
    held.erase(std::string());
    port::MutexLock lock(&mutex_);
    used_ = used;
    document_bytes_ = std::move(held);
    if (always || room) written_since_trim_ = 0;
  }
  if (locked) flock(dir_fd_, LOCK_UN);
  trimming_ = false;
}

namespace {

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
    documents.insert(file.name.substr(0, 32));
  }
  usage.pages = static_cast<int64_t>(scan.pages.size());
  usage.documents = static_cast<int64_t>(documents.size());
  usage.bound = BoundFor(max_bytes, dir_fd, usage.bytes);
  return usage;
}

}  // namespace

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
    const bool page = IsPageName(entry->d_name);
    if (!page && !IsSourceName(entry->d_name) && !IsTemporaryName(entry->d_name)) continue;
    struct stat st;
    if (fstatat(dir_fd_, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      if (not_removed != nullptr) {
        not_removed->push_back(std::string(entry->d_name) + ": a folder, not a page; left alone");
      }
      continue;
    }
    if (unlinkat(dir_fd_, entry->d_name, 0) == 0) {
      if (page) ++removed;
    } else if (errno != ENOENT && not_removed != nullptr) {
      not_removed->push_back(std::string(entry->d_name) + ": " + std::strerror(errno));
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
