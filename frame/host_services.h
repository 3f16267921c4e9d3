// SPDX-License-Identifier: GPL-2.0-or-later
// The host's log and file services as the rest of the add-on uses them.
//
// All of these reach the host through the AddonInterface record that
// ADDON_Create stored. They take no lock of their own: the host's services are
// safe to call from any thread. Texts handed to the host are valid only during
// the call.
#ifndef PDFFOLDER_FRAME_HOST_SERVICES_H_
#define PDFFOLDER_FRAME_HOST_SERVICES_H_

#include <cstdarg>
#include <cstdint>
#include <string>

#include "frame/orvex_abi.h"
#include "frame/struct_hdl.h"

namespace orvex {
namespace addon {

// The record ADDON_Create stored, or null before the first ADDON_Create.
// Written once by ADDON_Create before the host can reach any other entry.
AddonInterface* GetInterface();
void SetInterface(AddonInterface* addon);

// Log levels the add-on uses.
constexpr int32_t kLogError = 3;  // one request failed
constexpr int32_t kLogFatal = 4;  // the host contract was broken

// Hands text unchanged to the host's log. Does nothing before ADDON_Create.
void HostLog(int32_t level, const char* text) noexcept;

}  // namespace addon

namespace tools {
struct StringUtils {
  // printf-style formatting; a null or empty format, or a failed allocation,
  // gives the empty text.
  static std::string FormatV(const char* format, va_list args);
  static std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
};
}  // namespace tools

namespace vfs {

// Asks the host to fill status for location. True when the host filled it.
bool StatFile(const std::string& location, FileStatus& status);

// Owns one open host file and closes it, once, when destroyed.
class CFile {
 public:
  CFile() = default;
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  ~CFile() { Close(); }

  // Opens location with flags 0. False when the host gave no handle.
  bool OpenFile(const std::string& location);
  // Bytes delivered; 0 or less ends reading.
  int64_t Read(void* buffer, uint64_t size);
  int64_t GetLength();
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

 private:
  void* file_ = nullptr;
};

}  // namespace vfs
}  // namespace orvex

// Formats with FormatV and hands the text to the host's log at level.
void Log(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

#endif  // PDFFOLDER_FRAME_HOST_SERVICES_H_
