// SPDX-License-Identifier: GPL-2.0-or-later
// The page entry a user typed, read as people name pages: the exact name
// (0003.jpg) is the page, and any other spelling of a page number ("3",
// "003.JPG", "page3.jpg", "p-3") earns a line that says which entry was
// meant. Plain functions of their arguments, but for the one that asks a
// session's add-on for the page count.
#ifndef PDFFOLDER_CLI_ENTRY_NAMES_H_
#define PDFFOLDER_CLI_ENTRY_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/common/addon_session.h"

namespace pdffolder {
namespace cli {

// The page number that name spells ("3", "3.jpg", "003.JPG", "0003.jpeg",
// "page3.jpg", "p-3"), 0 for a page 0, or -1 when it spells none.
int64_t PageNumberIn(std::string name);

// The page index (0-based) that entry names exactly, of a document of count
// pages; -1 when it names none.
int64_t PageIndexOf(const std::string& entry, size_t count);

// "PDF: no entry ENTRY" for an entry that names no page of pdf, a document
// of count pages (nullopt: unknown), and the page entry the user may have
// meant when ENTRY names a page by its number in another spelling.
std::string NoEntry(const std::string& pdf, const std::string& entry, std::optional<size_t> count);
// The same, with the page count that session's add-on lists for pdf.
std::string NoEntry(Session& session, const std::string& pdf, const std::string& entry);

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_ENTRY_NAMES_H_
