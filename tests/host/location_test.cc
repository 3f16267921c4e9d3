// SPDX-License-Identifier: GPL-2.0-or-later
// Locations as the host writes them into VFSURL records.

#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "host/location.h"

namespace pdffolder {
namespace host {
namespace {

// Checks how a PDF path and an entry name become the container, inner path and URL of a location,
// and that the encoding loses nothing. The table compares exact texts, then the record made from
// the same location. The round trip encodes every byte value and undoes it with a small decoder
// written here, so that PercentEncode is not checked against itself.
struct LocationCase {
  std::string pdf_path, entry;
  std::string container, url;
};

TEST(LocationTest, EncodesThePathIntoContainerAndUrl) {
  // The row with a NUL byte gives its length, 7, because a string built from the bare literal
  // would end after "/a".
  const LocationCase cases[] = {
      {"/media/book.pdf", "", "%2Fmedia%2Fbook.pdf", "pdf://%2Fmedia%2Fbook.pdf/"},
      {"/media/book.pdf", "0001.jpg", "%2Fmedia%2Fbook.pdf", "pdf://%2Fmedia%2Fbook.pdf/0001.jpg"},
      {"/a b/c+d%.pdf", "x", "%2Fa%20b%2Fc%2Bd%25.pdf", "pdf://%2Fa%20b%2Fc%2Bd%25.pdf/x"},
      {"rel/A-z_0~9.PDF", "", "rel%2FA-z_0~9.PDF", "pdf://rel%2FA-z_0~9.PDF/"},
      {"/\xC3\xA9t\xC3\xA9.pdf", "", "%2F%C3%A9t%C3%A9.pdf", "pdf://%2F%C3%A9t%C3%A9.pdf/"},
      {std::string("/a\0b?#:", 7), "", "%2Fa%00b%3F%23%3A", "pdf://%2Fa%00b%3F%23%3A/"},
      {"", "", "", "pdf:///"},
  };
  for (const LocationCase& c : cases) {
    SCOPED_TRACE(c.url);
    const Location location = MakeLocation(c.pdf_path, c.entry);
    EXPECT_EQ(location.container, c.container);
    EXPECT_EQ(location.inner_path, c.entry);
    EXPECT_EQ(location.url, c.url);

    const VFSURL record = location.Record();
    // These compare addresses, not text: the record points into the strings of location, which
    // must therefore outlive it.
    EXPECT_EQ(record.url, location.url.c_str());
    EXPECT_EQ(record.container, location.container.c_str());
    EXPECT_EQ(record.innerPath, location.inner_path.c_str());
    EXPECT_EQ(record.reserved0, nullptr);
    for (const void* reserved : record.reserved1) EXPECT_EQ(reserved, nullptr);
  }
}

// The add-on decodes every "%XX" with two hexadecimal digits and passes every
// other byte through; what the host encodes must come back byte for byte.
std::string Decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a "%" or "%4" at the end is copied as it is.
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

TEST(LocationTest, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  // The tail looks already encoded. Were its "%" left alone, "%41" would decode to "A" instead of
  // coming back as "%41".
  const std::string encoded = PercentEncode(all + "%41%%");
  EXPECT_EQ(encoded.find('/'), std::string::npos);
  EXPECT_EQ(Decode(encoded), all + "%41%%");
}

}  // namespace
}  // namespace host
}  // namespace pdffolder
