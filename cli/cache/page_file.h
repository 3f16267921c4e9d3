// SPDX-License-Identifier: GPL-2.0-or-later
// The files of the page cache's folder: their names, a page file's header,
// and a document's source record. Every name is made and parsed here alone.
//
//   KEY.NNNN  a page: KEY the document's key in kKeyHexDigits lower-case hex
//             digits, NNNN its 1-based number (four digits at least, ten at
//             most);
//   .KEY.src  the record of the PDF file a document's pages came from (its
//             path and identity), so that a trim removes the pages of a file
//             that is gone or was replaced first;
//   .tmp.*    either of them while it is written.
//
// A page file is a header of kHeaderSize bytes (magic, format, page, length,
// checksum of the bytes, document key, checksum of the header; numbers
// little-endian) and then the page's JPEG bytes. kFormat changes with any
// change of the header or of what the bytes are: older files are then
// foreign, missed, and replaced or trimmed as junk.
//
// Pure functions (TemporaryName keeps a counter): thread-safe.
#ifndef PDFFOLDER_CLI_CACHE_PAGE_FILE_H_
#define PDFFOLDER_CLI_CACHE_PAGE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/cache/document_key.h"

namespace pdffolder {
namespace cache {

constexpr size_t kKeyHexDigits = 2 * sizeof(DocumentKey::digest);
constexpr size_t kHeaderSize = 64;
// No page of the add-on comes near this; a longer file is not ours.
constexpr int64_t kMaxPageBytes = int64_t{256} << 20;

// "KEY.NNNN" for the 0-based page of key.
std::string PageFileName(const DocumentKey& key, uint32_t page);
// Whether name is a page file's; then its document's key in hex (the first
// kKeyHexDigits characters of name) and its 1-based number, when asked for.
bool ParsePageFileName(const char* name, std::string* key_hex = nullptr,
                       uint64_t* number = nullptr);
// ".KEY.src" for the document whose key's hex is key_hex.
std::string SourceFileName(const std::string& key_hex);
// Whether name is a source record's; then its document's key in hex.
bool ParseSourceFileName(const char* name, std::string* key_hex = nullptr);
// A new temporary name, one this process has not given before.
std::string TemporaryName();
bool IsTemporaryName(const char* name);

struct PageHeader {
  uint32_t page = 0;  // 0-based
  uint64_t length = 0;
  uint64_t checksum = 0;
  uint8_t key[sizeof(DocumentKey::digest)] = {};
};

// The header of key's page whose bytes are data.
PageHeader HeaderFor(const DocumentKey& key, uint32_t page, const void* data, size_t size);
void EncodeHeader(const PageHeader& header, uint8_t* out /* kHeaderSize bytes */);
// Whether raw is a header of this format, intact, with its fields in *header.
bool DecodeHeader(const uint8_t* raw /* kHeaderSize bytes */, PageHeader* header);
// Whether header is the one of key's page, in a file of file_size bytes.
bool IsHeaderOf(const PageHeader& header, const DocumentKey& key, uint32_t page, int64_t file_size);
// Whether data are the bytes header has the checksum of.
bool BytesMatch(const PageHeader& header, const void* data, size_t size);
// Whether a file of file_size bytes could be a page file at all.
bool PlausibleSize(int64_t file_size);

// A document's source record: the PDF file its pages came from.
struct SourceRecord {
  std::string path;  // absolute, without a newline
  FileIdentity identity;
};

std::string FormatSourceRecord(const SourceRecord& record);
// Whether text is a record as FormatSourceRecord writes it; then *record.
bool ParseSourceRecord(const std::string& text, SourceRecord* record);

}  // namespace cache
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_CACHE_PAGE_FILE_H_
