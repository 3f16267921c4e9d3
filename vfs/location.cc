// SPDX-License-Identifier: GPL-2.0-or-later
#include "vfs/location.h"

namespace {

// Turns a percent-encoded location into raw bytes in one pass from left to right, with digits
// judged by explicit character ranges.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool HasLocationTexts(const orvex::addon::VFSUrl& location) {
  return location.GetURL() != nullptr && location.GetContainer() != nullptr &&
         location.GetInnerPath() != nullptr;
}

std::string DecodeLocation(std::string_view container) {
  std::string result;
  result.reserve(container.size());
  for (size_t i = 0; i < container.size();) {
    // Both digits must exist: in "book%4" the '%' is at 4 and 4 + 2 equals the size, so it stays.
    if (container[i] == '%' && i + 2 < container.size()) {
      const int high = HexValue(container[i + 1]);
      const int low = HexValue(container[i + 2]);
      if (high >= 0 && low >= 0) {
        result.push_back(static_cast<char>(high * 16 + low));
        // Skips the whole triple, so decoded output is not decoded again: "%252F" ends as "%2F".
        i += 3;
        continue;
      }
    }
    result.push_back(container[i]);
    ++i;
  }
  return result;
}

std::string DecodeLocation(const orvex::addon::VFSUrl& location) {
  return DecodeLocation(std::string_view(location.GetContainer()));
}
