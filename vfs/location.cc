#include "vfs/location.h"

#include <cstdio>
#include <cstring>

namespace {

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
    if (container[i] == '%' && i + 2 < container.size()) {
      const int high = HexValue(container[i + 1]);
      const int low = HexValue(container[i + 2]);
      if (high >= 0 && low >= 0) {
        result.push_back(static_cast<char>(high * 16 + low));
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

std::string PageEntryName(uint32_t page_number) {
  char name[kPageNameBufferSize];
  std::snprintf(name, sizeof(name), "%04u.jpg", page_number);
  return name;
}

int32_t PageIndexFromName(const char* name) {
  if (name == nullptr) return -1;
  // Read the leading digits ourselves: sscanf's "%u" has undefined behaviour
  // on overflow. Anything but digits at the start (blank, sign) cannot match
  // the formatted name below, so it may be refused right here.
  uint64_t number = 0;
  size_t digits = 0;
  while (name[digits] >= '0' && name[digits] <= '9') {
    number = number * 10 + static_cast<uint64_t>(name[digits] - '0');
    if (number > UINT32_MAX) return -1;
    ++digits;
  }
  if (digits == 0 || number == 0) return -1;
  // The one accepted spelling is the formatted name itself: this refuses
  // extra or missing leading zeros, other extensions and trailing bytes.
  char expected[kPageNameBufferSize];
  const int length = std::snprintf(expected, sizeof(expected), "%04u.jpg",
                                   static_cast<uint32_t>(number));
  if (length < 0 || std::strcmp(expected, name) != 0) return -1;
  return static_cast<int32_t>(static_cast<uint32_t>(number) - 1);
}
