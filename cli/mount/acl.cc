// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/mount/acl.h"

#include <sys/xattr.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace pdffolder {
namespace cli {

namespace {

std::atomic<bool> kernel_applies_acls{true};

constexpr uint32_t kAclVersion = 2;
constexpr size_t kHeaderSize = 4;
constexpr size_t kEntrySize = 8;
constexpr uint16_t kUserObj = 0x01;
constexpr uint16_t kUser = 0x02;
constexpr uint16_t kGroupObj = 0x04;
constexpr uint16_t kGroup = 0x08;
constexpr uint16_t kMask = 0x10;
constexpr uint16_t kOther = 0x20;

// One class's rwx as shown. The write bits are the file's, as an archive
// mounter shows its members': a copy (cp -r, rsync -a) is then its owner's
// to change and remove, while the mount itself answers EROFS to every change.
unsigned ShownBits(unsigned real, ShownAs as) {
  switch (as) {
    case ShownAs::kItself:
      return real & 07;
    case ShownAs::kPdfFolder:
      return ((real & 04) != 0 ? 05 : 0) | (real & 02);
    case ShownAs::kPage:
      return real & 06;
  }
  return 0;
}

unsigned Get16(const std::string& bytes, size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

uint32_t Get32(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(Get16(bytes, at)) | static_cast<uint32_t>(Get16(bytes, at + 2))
                                                       << 16;
}

void Put16(std::string* bytes, size_t at, unsigned value) {
  (*bytes)[at] = static_cast<char>(value & 0xff);
  (*bytes)[at + 1] = static_cast<char>((value >> 8) & 0xff);
}

}  // namespace

mode_t ShownPermissions(mode_t real, ShownAs as) {
  const unsigned owner = ShownBits((real >> 6) & 07, as);
  const unsigned group = ShownBits((real >> 3) & 07, as);
  unsigned other = ShownBits(real & 07, as);
  // Group bits of 0 would let the kernel skip an ACL that refuses.
  if ((real & 070) != 0 && group == 0) other = 0;
  if (!KernelAppliesAcls()) return static_cast<mode_t>(owner << 6);
  return static_cast<mode_t>(owner << 6 | group << 3 | other);
}

bool WellFormedAcl(const std::string& value) {
  if (value.size() < kHeaderSize || (value.size() - kHeaderSize) % kEntrySize != 0) return false;
  if (Get32(value, 0) != kAclVersion) return false;
  for (size_t at = kHeaderSize; at < value.size(); at += kEntrySize) {
    switch (Get16(value, at)) {
      case kUserObj:
      case kUser:
      case kGroupObj:
      case kGroup:
      case kMask:
      case kOther:
        break;
      default:
        return false;
    }
    if ((Get16(value, at + 2) & ~07u) != 0) return false;
  }
  return true;
}

int ShowAcl(const std::string& real, ShownAs as, std::string* shown) {
  shown->clear();
  if (real.empty()) return 0;
  if (!WellFormedAcl(real)) return EIO;
  std::string out = real;
  size_t mask = 0, group_obj = 0, other = 0;
  for (size_t at = kHeaderSize; at < out.size(); at += kEntrySize) {
    const unsigned tag = Get16(out, at);
    if (tag == kMask) mask = at;
    if (tag == kGroupObj) group_obj = at;
    if (tag == kOther) other = at;
    Put16(&out, at + 2, ShownBits(Get16(out, at + 2), as));
  }
  // The group class's permissions are the mask's, or the owning group's in
  // an ACL without one.
  const size_t group_class = mask != 0 ? mask : group_obj;
  // As ShownPermissions does for the mode, which the kernel reads along.
  if (group_class != 0 && other != 0 && Get16(real, group_class + 2) != 0 &&
      Get16(out, group_class + 2) == 0) {
    Put16(&out, other + 2, 0);
  }
  *shown = std::move(out);
  return 0;
}

int ReadAcl(int fd, const char* name, std::string* value) {
  value->clear();
  // An O_PATH descriptor has no f*xattr calls: its file is reached through
  // /proc, as the descriptor itself (never a name that could have changed).
  char proc[40];
  std::snprintf(proc, sizeof(proc), "/proc/self/fd/%d", fd);
  bool by_proc = false;
  auto get = [&](void* buffer, size_t size) {
    if (!by_proc) {
      const ssize_t n = fgetxattr(fd, name, buffer, size);
      if (n >= 0 || errno != EBADF) return n;
      by_proc = true;
    }
    return getxattr(proc, name, buffer, size);
  };
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA || errno == ENOTSUP) return 0;
      return errno != 0 ? errno : EIO;
    }
    if (size == 0) return 0;
    std::string bytes(static_cast<size_t>(size), '\0');
    const ssize_t got = get(&bytes[0], bytes.size());
    if (got >= 0) {
      bytes.resize(static_cast<size_t>(got));
      *value = std::move(bytes);
      return 0;
    }
    if (errno == ENODATA || errno == ENOTSUP) return 0;
    if (errno != ERANGE) return errno != 0 ? errno : EIO;
    // Grew between the two calls: again.
  }
  return EIO;
}

void SetKernelAppliesAcls(bool applies) { kernel_applies_acls.store(applies); }
bool KernelAppliesAcls() { return kernel_applies_acls.load(); }

}  // namespace cli
}  // namespace pdffolder
