// SPDX-License-Identifier: GPL-2.0-or-later
#include "vfs/page_name.h"

#include <cstring>

std::string PageEntryName(uint32_t page_number) {
  // As "%04u.jpg", by hand: a listing names every page, and snprintf costs
  // more per name than the rest of it.
  char digits[10];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + page_number % 10);
    page_number /= 10;
  } while (page_number != 0);
  std::string name;
  name.reserve(count < 4 ? 8 : count + 4);
  if (count < 4) name.append(4 - count, '0');
  while (count > 0) name += digits[--count];
  name += ".jpg";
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
  if (PageEntryName(static_cast<uint32_t>(number)) != name) return -1;
  return static_cast<int32_t>(static_cast<uint32_t>(number) - 1);
}

PageNameSequence::PageNameSequence(uint32_t first_page_number) {
  const std::string name = PageEntryName(first_page_number);
  std::memcpy(text_, name.data(), name.size());
  size_ = name.size();
}

void PageNameSequence::Next() {
  const size_t digits = size_ - 4;  // before ".jpg"
  for (size_t i = digits; i-- > 0;) {
    if (text_[i] != '9') {
      ++text_[i];
      return;
    }
    text_[i] = '0';
  }
  // All nines: one digit more, "9999.jpg" to "10000.jpg".
  std::memmove(text_ + 1, text_, size_);
  text_[0] = '1';
  ++size_;
}
