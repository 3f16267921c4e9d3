// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/entry_names.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "vfs/page_name.h"

namespace pdffolder {
namespace cli {

// Reads page names in two strengths. PageNumberIn takes loose spellings and yields just a number;
// PageIndexOf accepts that number only if PageEntryName turns it back into the very text typed;
// NoEntry uses the loose number to choose its hint.
int64_t PageNumberIn(std::string name) {
  for (const char* extension : {".jpg", ".jpeg", ".jpe"}) {
    const size_t n = std::strlen(extension);
    if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, extension) == 0) {
      name.resize(name.size() - n);
      break;
    }
  }
  // A word before the number, as other tools name pages: "page", "p", "pg".
  size_t digits = 0;
  while (digits < name.size() && std::isalpha(static_cast<unsigned char>(name[digits]))) ++digits;
  const std::string word = name.substr(0, digits);
  if (strcasecmp(word.c_str(), "page") != 0 && strcasecmp(word.c_str(), "p") != 0 &&
      strcasecmp(word.c_str(), "pg") != 0 && !word.empty()) {
    return -1;
  }
  // A separator is skipped only after a word, so "p-3" gives 3 while "-3" keeps its dash and is
  // refused below.
  if (!word.empty() && digits < name.size() && (name[digits] == '-' || name[digits] == '_')) {
    ++digits;
  }
  name = name.substr(digits);
  // At most twelve digits, so std::stoull cannot overflow and the result fits int64_t.
  if (name.empty() || name.size() > 12 ||
      name.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  return static_cast<int64_t>(std::stoull(name));
}

int64_t PageIndexOf(const std::string& entry, size_t count) {
  const int64_t number = PageNumberIn(entry);
  // The range check comes before the cast to uint32_t, which would wrap 4294967297 to 1. "3.jpg"
  // passes it but differs from 0003.jpg.
  if (number < 1 || static_cast<uint64_t>(number) > count ||
      PageEntryName(static_cast<uint32_t>(number)) != entry) {
    return -1;
  }
  return number - 1;
}

std::string NoEntry(const std::string& pdf, const std::string& entry, std::optional<size_t> count) {
  std::string text = pdf + ": no entry " + entry;
  const int64_t number = PageNumberIn(entry);
  if (!count) return text;
  const std::string first = PageEntryName(1);
  // With a count of 0 this names page 0, and no branch below prints it.
  const std::string last = PageEntryName(static_cast<uint32_t>(*count));
  if (number < 0) {
    return *count == 0 ? text : text + "; the pages are " + first + " to " + last;
  }
  if (number == 0) {
    return text + "; pages count from 1" +
           (*count == 0 ? std::string() : ", the first is " + first);
  }
  if (static_cast<uint64_t>(number) <= *count) {
    const std::string name = PageEntryName(static_cast<uint32_t>(number));
    if (name != entry) return text + "; did you mean " + name + "?";
    return text;
  }
  // A number past the end: "12" of 9 pages adds "; the file has 9 pages, 0001.jpg to 0009.jpg".
  return text + "; the file has " + std::to_string(*count) + (*count == 1 ? " page" : " pages") +
         (*count == 0 ? "" : ", " + first + " to " + last);
}

std::string NoEntry(Session& session, const std::string& pdf, const std::string& entry) {
  // Listing renders nothing, and the document is loaded already.
  const auto entries = session.vfs().GetDirectory(host::MakeLocation(pdf));
  // A failed listing leaves the count unknown, so the line carries no hint.
  return NoEntry(pdf, entry, entries ? std::optional<size_t>(entries->size()) : std::nullopt);
}

}  // namespace cli
}  // namespace pdffolder
