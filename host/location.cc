// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/location.h"

namespace pdffolder {
namespace host {

VFSURL Location::Record() const {
  VFSURL record{};
  record.url = url.c_str();
  record.container = container.c_str();
  record.innerPath = inner_path.c_str();
  return record;
}

// Everything but the unreserved characters of RFC 3986 is encoded, '/'
// included, as the host encodes the location of a container: the add-on sees
// "%2Fmedia%2Fbook.pdf", and the url's last '/' is the one before the entry.
std::string PercentEncode(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(path.size() * 3);
  for (const char c : path) {
    const unsigned char byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

Location MakeLocation(const std::string& pdf_path, const std::string& entry) {
  Location location;
  location.container = PercentEncode(pdf_path);
  location.inner_path = entry;
  location.url = "pdf://" + location.container + "/" + entry;
  return location;
}

}  // namespace host
}  // namespace pdffolder
