// SPDX-License-Identifier: GPL-2.0-or-later
#include "frame/host_services.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace orvex {
namespace addon {

namespace {

// Written by ADDON_Create before the host can reach any other entry; atomic
// so that a host that starts threads in unusual ways still sees the record.
std::atomic<AddonInterface*> g_interface{nullptr};

// The host's tables, or null before ADDON_Create.
HostFunctions* Host() {
  AddonInterface* addon = GetInterface();
  return addon != nullptr ? addon->hostFunctions : nullptr;
}

// Null when either the record or its file table is missing. A non-null result also proves Host()
// non-null, which is why callers test only this before using hostHandle.
HostFileFunctions* HostFiles() {
  HostFunctions* host = Host();
  return host != nullptr ? host->fileFunctions : nullptr;
}

}  // namespace

AddonInterface* GetInterface() { return g_interface.load(std::memory_order_acquire); }

// The release store pairs with the acquire load in GetInterface: a thread that sees the pointer
// also sees what was written to the record before it was stored.
void SetInterface(AddonInterface* addon) { g_interface.store(addon, std::memory_order_release); }

void HostLog(int32_t level, const char* text) noexcept {
  HostFunctions* host = Host();
  if (host == nullptr || host->HostLog == nullptr) return;
  host->HostLog(host->hostHandle, level, text);
}

}  // namespace addon

namespace tools {

// Formats into a heap buffer, retrying with a larger one until the text and its terminator fit. A
// 600-character text fails at 512 bytes, then fits at 601.
std::string StringUtils::FormatV(const char* format, va_list args) {
  if (format == nullptr || *format == '\0') return std::string();
  int size = 512;
  for (;;) {
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
    if (buffer == nullptr) return std::string();
    // vsnprintf uses up the list it is given, so each pass needs its own copy of args.
    va_list copy;
    va_copy(copy, args);
    const int result = std::vsnprintf(buffer, static_cast<size_t>(size), format, copy);
    va_end(copy);
    // result leaves out the terminating zero, so a result equal to size means the text was cut.
    if (result >= 0 && result < size) {
      std::string text;
      try {
        text.assign(buffer, static_cast<size_t>(result));
      } catch (const std::bad_alloc&) {
        // Caught here so that buffer is still freed; the caller gets the empty text.
        text.clear();
      }
      std::free(buffer);
      return text;
    }
    std::free(buffer);
    // The size is a signed 32-bit value: give up where growing it would overflow.
    if (result == INT_MAX || (result < 0 && size > INT_MAX / 2)) return std::string();
    // A negative result tells no length, so the size doubles: 512, 1024, and so on.
    size = result >= 0 ? result + 1 : size * 2;
  }
}

std::string StringUtils::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  return text;
}

}  // namespace tools

namespace vfs {

bool StatFile(const std::string& location, FileStatus& status) {
  HostFileFunctions* files = addon::HostFiles();
  if (files == nullptr) return false;
  return files->StatFile(addon::Host()->hostHandle, location.c_str(), status.GetCStructure());
}

bool CFile::OpenFile(const std::string& location) {
  // Releases a file still open from an earlier call, whose handle would otherwise be overwritten
  // and lost.
  Close();
  HostFileFunctions* files = addon::HostFiles();
  if (files == nullptr) return false;
  file_ = files->OpenFile(addon::Host()->hostHandle, location.c_str(), 0);
  return file_ != nullptr;
}

int64_t CFile::Read(void* buffer, uint64_t size) {
  if (file_ == nullptr) return -1;
  // A non-null file_ means OpenFile already found the host's tables, so they are not tested again.
  return addon::HostFiles()->ReadFile(addon::Host()->hostHandle, file_, buffer, size);
}

int64_t CFile::GetLength() {
  if (file_ == nullptr) return -1;
  return addon::HostFiles()->GetFileLength(addon::Host()->hostHandle, file_);
}

void CFile::Close() {
  if (file_ == nullptr) return;
  void* file = file_;
  // Cleared before the host call, so a repeated Close, such as the destructor's, finds nothing to
  // close.
  file_ = nullptr;
  addon::HostFiles()->CloseFile(addon::Host()->hostHandle, file);
}

}  // namespace vfs
}  // namespace orvex

void Log(int32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = orvex::tools::StringUtils::FormatV(format, args);
  va_end(args);
  orvex::addon::HostLog(level, text.c_str());
}
