// SPDX-License-Identifier: GPL-2.0-or-later
// How a location names the PDF file and one of its page entries.
//
// The PDF file's own location arrives percent-encoded in the location's
// container; the entry in innerPath is a page name (vfs/page_name.h).
// Pure functions: no state, no locks, no logging.
#ifndef PDFFOLDER_VFS_LOCATION_H_
#define PDFFOLDER_VFS_LOCATION_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "frame/struct_hdl.h"
#include "vfs/page_name.h"

// True when the host supplied all three texts (url, container, innerPath).
// A missing text is a broken record; operations refuse it rather than take it
// for an empty text, which would mean "the folder itself".
bool HasLocationTexts(const orvex::addon::VFSUrl& location);

// Percent-decodes container: "%XY" with two hexadecimal digits becomes one
// byte (a zero byte included); every other byte passes through unchanged.
std::string DecodeLocation(std::string_view container);
// REQUIRES: location's container is not null.
std::string DecodeLocation(const orvex::addon::VFSUrl& location);

#endif  // PDFFOLDER_VFS_LOCATION_H_
