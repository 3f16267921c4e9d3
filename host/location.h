// SPDX-License-Identifier: GPL-2.0-or-later
// A location as the host builds it: the PDF path percent-encoded into
// container, the entry name in innerPath, url = "pdf://" + container + "/" + entry.
// PercentEncode keeps only A-Z a-z 0-9 - . _ ~ and writes every other byte,
// '/' included, as %XX with upper-case digits.
//
// Plain values and pure functions: no state, no locks.
#ifndef PDFFOLDER_HOST_LOCATION_H_
#define PDFFOLDER_HOST_LOCATION_H_

#include <string>

#include "frame/orvex_abi.h"

namespace pdffolder {
namespace host {

struct Location {
  std::string url, container, inner_path;
  VFSURL Record() const;  // points into this object: keep it alive
};
std::string PercentEncode(const std::string& path);
Location MakeLocation(const std::string& pdf_path, const std::string& entry = "");

}  // namespace host
}  // namespace pdffolder

#endif  // PDFFOLDER_HOST_LOCATION_H_
