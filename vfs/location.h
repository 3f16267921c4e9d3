// How a location names the PDF file and one of its page entries.
//
// The PDF file's own location arrives percent-encoded in the location's
// container; pages are entries named "%04u.jpg" from the 1-based page number.
// Pure functions: no state, no locks, no logging.
#ifndef PDFFOLDER_VFS_LOCATION_H_
#define PDFFOLDER_VFS_LOCATION_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "frame/struct_hdl.h"

// Longest page entry name ("4294967295.jpg") plus its terminating zero fits.
constexpr size_t kPageNameBufferSize = 16;

// True when the host supplied all three texts (url, container, innerPath).
// A missing text is a broken record; operations refuse it rather than take it
// for an empty text, which would mean "the folder itself".
bool HasLocationTexts(const orvex::addon::VFSUrl& location);

// Percent-decodes container: "%XY" with two hexadecimal digits becomes one
// byte (a zero byte included); every other byte passes through unchanged.
std::string DecodeLocation(std::string_view container);
// REQUIRES: location's container is not null.
std::string DecodeLocation(const orvex::addon::VFSUrl& location);

// The page entry name of the 1-based page_number.
std::string PageEntryName(uint32_t page_number);

// The 0-based page index that name stands for, or -1 when name is not
// exactly the entry name of a page n >= 1 (no other spelling is accepted; a
// null name gives -1). Names of n > 2147483648 give a negative value, which
// callers refuse like -1.
int32_t PageIndexFromName(const char* name);

#endif  // PDFFOLDER_VFS_LOCATION_H_
