// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/page_ranges.h"

namespace pdffolder {
namespace cli {

namespace {

// A page number of one to ten digits; no sign, no blanks.
bool ParseNumber(const std::string& text, uint64_t* number) {
  // At most ten digits, so the largest value is 9999999999, which fits uint64_t without wrapping;
  // a number too large for the file reaches the caller's page_count check intact.
  if (text.empty() || text.size() > 10) return false;
  *number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    *number = *number * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

bool ParsePageRanges(const std::string& text, uint32_t page_count, std::vector<uint32_t>* pages,
                     std::string* error) {
  pages->clear();
  // Indexed by the page number itself, so slot 0 goes unused. The sum is made in size_t because
  // page_count + 1 in 32 bits would wrap to 0 at the largest count.
  std::vector<bool> seen(page_count + static_cast<size_t>(1), false);
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // An empty text, a doubled comma or a trailing one gives an empty item, which ParseNumber
    // refuses.
    const std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
    const size_t dash = item.find('-');
    uint64_t first = 0;
    uint64_t last = 0;
    bool ok;
    if (dash == std::string::npos) {
      ok = ParseNumber(item, &first);
      last = first;
    } else {
      // "-B" runs from the first page, as "A-" runs to the last.
      if (dash == 0) {
        first = 1;
        // A lone "-" names no end and is refused.
        ok = dash + 1 < item.size();
      } else {
        ok = ParseNumber(item.substr(0, dash), &first);
      }
      // Split at the first dash only: "1-2-3" leaves the tail "2-3", which ParseNumber refuses.
      const std::string tail = item.substr(dash + 1);
      if (tail.empty()) {
        last = page_count;
      } else {
        ok = ok && ParseNumber(tail, &last);
      }
    }
    if (!ok) {
      *error = "\"" + item + "\" is not a page number or a range A-B";
      return false;
    }
    if (first == 0) {
      *error = "\"" + item + "\": pages are counted from 1";
      return false;
    }
    // This keeps the index into seen in bounds and the cast to uint32_t lossless. It comes before
    // the order check, so of 5 pages "7-" is reported as beyond the last page, not as backwards.
    if (first > page_count || last > page_count) {
      *error = "page " + std::to_string(first > page_count ? first : last) +
               " is beyond the last page (" + std::to_string(page_count) + ")";
      return false;
    }
    if (first > last) {
      *error = "\"" + item + "\" runs backwards";
      return false;
    }
    // "3-5,4-6" gives 3, 4, 5, 6: a repeated page keeps its first place.
    for (uint64_t page = first; page <= last; ++page) {
      if (!seen[page]) pages->push_back(static_cast<uint32_t>(page));
      seen[page] = true;
    }
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

}  // namespace cli
}  // namespace pdffolder
