// SPDX-License-Identifier: GPL-2.0-or-later
// The names of a document's page entries: "%04u.jpg" from the 1-based page
// number, so 0001.jpg, 0002.jpg, ..., 10000.jpg.
//
// The add-on names and reads its entries with these; the pdffolder tool's
// mount reads a page number from a name with them too, so that both agree on
// the one spelling. Pure functions: no state, no locks, no logging.
#ifndef PDFFOLDER_VFS_PAGE_NAME_H_
#define PDFFOLDER_VFS_PAGE_NAME_H_

#include <cstddef>
#include <cstdint>
#include <string>

// The page entry name of the 1-based page_number.
std::string PageEntryName(uint32_t page_number);

// The 0-based page index that name stands for, or -1 when name is not
// exactly the entry name of a page n >= 1 (no other spelling is accepted; a
// null name gives -1). Names of n > 2147483648 give a negative value, which
// callers refuse like -1.
int32_t PageIndexFromName(const char* name);

// The entry names of pages first, first + 1, ... in turn, as PageEntryName
// gives them, each made from the one before by counting up its digits in
// place: a listing names every page, and formatting every number anew costs
// more than the rest of its entry. Counts no further than page 4294967295.
class PageNameSequence {
 public:
  explicit PageNameSequence(uint32_t first_page_number);
  // The current name, not zero-terminated.
  const char* data() const { return text_; }
  size_t size() const { return size_; }
  // On to the next page's name.
  void Next();

 private:
  char text_[16];  // at most 10 digits and ".jpg"
  size_t size_ = 0;
};

#endif  // PDFFOLDER_VFS_PAGE_NAME_H_
