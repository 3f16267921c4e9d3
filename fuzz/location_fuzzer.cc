// SPDX-License-Identifier: GPL-2.0-or-later
// Locations and page-entry names from arbitrary bytes.
//
// DecodeLocation must stay within its input and never lengthen it, and must
// agree with a plain reading of percent-decoding. PageIndexFromName must accept
// a name exactly when it is the entry name of its number, which is checked
// against a formatter written here without printf: digits, zero-padded to four,
// then ".jpg".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "vfs/location.h"

namespace {

int Hex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ReferenceDecode(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '%' && text.size() - i >= 3 && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
      out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string EntryName(uint32_t number) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + number % 10));
    number /= 10;
  } while (number != 0);
  while (digits.size() < 4) digits.insert(digits.begin(), '0');
  return digits + ".jpg";
}

// The page index a name stands for, by reading it back: the digits before the
// first '.', if they are an entry name's.
int32_t ReferenceIndex(const std::string& name) {
  size_t digits = 0;
  uint64_t number = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') {
    number = number * 10 + static_cast<uint64_t>(name[digits] - '0');
    if (number > UINT32_MAX) return -1;
    ++digits;
  }
  if (digits == 0 || number == 0) return -1;
  if (name != EntryName(static_cast<uint32_t>(number))) return -1;
  return static_cast<int32_t>(static_cast<uint32_t>(number) - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size heap copy, so that AddressSanitizer sees any read past the end.
  char* copy = static_cast<char*>(std::malloc(size + 1));
  if (size > 0) std::memcpy(copy, data, size);
  copy[size] = '\0';
  const std::string text(copy, size);

  const std::string decoded = DecodeLocation(std::string_view(copy, size));
  if (decoded.size() > size) std::abort();
  if (decoded != ReferenceDecode(text)) std::abort();

  // As a name the host passes: zero-terminated, so only up to the first zero byte.
  const std::string name(copy);
  if (PageIndexFromName(copy) != ReferenceIndex(name)) std::abort();

  // And the other way round: every number's entry name is accepted.
  if (size >= 4) {
    uint32_t number;
    std::memcpy(&number, data, 4);
    if (number != 0) {
      const std::string formatted = EntryName(number);
      if (PageIndexFromName(formatted.c_str()) != static_cast<int32_t>(number - 1)) std::abort();
      if (formatted != PageEntryName(number)) std::abort();
    }
  }
  std::free(copy);
  return 0;
}
