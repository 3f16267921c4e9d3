// SPDX-License-Identifier: GPL-2.0-or-later
// The --pages list of extract: "1-20,31" names pages 1 to 20 and 31.
#ifndef PDFFOLDER_CLI_PAGE_RANGES_H_
#define PDFFOLDER_CLI_PAGE_RANGES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace pdffolder {
namespace cli {

// Parses text (comma-separated page numbers N and ranges A-B, 1-based, each
// within 1..page_count) into *pages in the order given, every page once.
// "A-" runs to the last page, "-B" from the first. On failure stores a reason in *error.
bool ParsePageRanges(const std::string& text, uint32_t page_count, std::vector<uint32_t>* pages,
                     std::string* error);

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_PAGE_RANGES_H_
