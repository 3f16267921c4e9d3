// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/cache/page_file.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>

#include "cli/cache/digest.h"

namespace pdffolder {
namespace cache {

namespace {

// Turns document keys and page numbers into file names and back, and packs page headers and source
// records into the bytes kept on disk. A page is written by way of HeaderFor and then
// EncodeHeader. Reading it back takes DecodeHeader, which vouches for the header alone, then
// IsHeaderOf for the key, page and file size asked for, then BytesMatch for the page's bytes. The
// parsers of names and records set their outputs only on success. The only state kept between
// calls is what makes temporary names differ.
constexpr char kTemporaryPrefix[] = ".tmp.";
constexpr char kSourceSuffix[] = ".src";
// Enough for the highest 32-bit number, 4294967295, and few enough that the sum in
// ParsePageFileName cannot overflow 64 bits.
constexpr size_t kMaxNumberDigits = 10;
constexpr char kSourceFirstLine[] = "pdffolder source 1";

constexpr char kMagic[8] = {'p', 'd', 'f', 'f', 'p', 'a', 'g', 'e'};
constexpr uint32_t kFormat = 2;
// Where each field of the header is: one after the other, from the magic on.
constexpr size_t kFormatAt = sizeof(kMagic);
// The offsets from kLengthAt on follow the sizes of PageHeader's fields, while Store32 and Store64
// write fixed widths: page has to stay four bytes wide, length and checksum eight.
constexpr size_t kPageAt = kFormatAt + sizeof(uint32_t);
constexpr size_t kLengthAt = kPageAt + sizeof(PageHeader::page);
constexpr size_t kChecksumAt = kLengthAt + sizeof(PageHeader::length);
constexpr size_t kKeyAt = kChecksumAt + sizeof(PageHeader::checksum);
// Last, because it covers the bytes before it; a new field belongs ahead of it, or damage to that
// field would go unseen.
constexpr size_t kHeaderChecksumAt = kKeyAt + sizeof(PageHeader::key);
static_assert(kHeaderChecksumAt + 8 <= kHeaderSize, "the header holds its fields");

// Low byte first whatever the machine's own order: 0x0102 is stored as 02 01 and six zeros.
void Store64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t Load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

uint32_t Load32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Stops at the first character that does not fit, the closing null included, so a short name is
// not read past its end and callers may look at the character after the digits once this is true.
// Capitals are refused: a key has one spelling.
bool IsKeyHex(const char* text) {
  for (size_t i = 0; i < kKeyHexDigits; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i])) || std::isupper(text[i])) return false;
  }
  return true;
}

// The page goes into the digest of the key, and that into the digest of the bytes, so intact bytes
// filed under another key or page do not match.
uint64_t BytesChecksum(const uint8_t* key, uint32_t page, const void* data, size_t size) {
  return Digest64(data, size, Digest64(key, sizeof(PageHeader::key), page));
}

// One number of a record's line, and the space or the end after it.
template <typename Number>
bool ParseNumber(const char** at, const char* end, Number* number) {
  const std::from_chars_result result = std::from_chars(*at, end, *number);
  if (result.ec != std::errc() || result.ptr == *at) return false;
  *at = result.ptr;
  // "12x" is refused here. Just one space is stepped over, and from_chars skips none, so a second
  // space fails the next number.
  if (*at != end && **at != ' ') return false;
  if (*at != end) ++*at;
  return true;
}

}  // namespace

std::string PageFileName(const DocumentKey& key, uint32_t page) {
  char number[16];
  // Counted from 1 and padded to at least four digits: page 0 gives ".0001", page 12344 gives
  // ".12345".
  std::snprintf(number, sizeof(number), ".%04u", page + 1);
  return key.Hex() + number;
}

bool ParsePageFileName(const char* name, std::string* key_hex, uint64_t* number) {
  if (!IsKeyHex(name) || name[kKeyHexDigits] != '.') return false;
  const char* digits = name + kKeyHexDigits + 1;
  const size_t count = std::strlen(digits);
  // Padding is not asked for: ".1" and ".0001" both give 1.
  if (count == 0 || count > kMaxNumberDigits) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(digits[i]))) return false;
    value = value * 10 + static_cast<uint64_t>(digits[i] - '0');
  }
  if (key_hex != nullptr) key_hex->assign(name, kKeyHexDigits);
  if (number != nullptr) *number = value;
  return true;
}

std::string SourceFileName(const std::string& key_hex) { return "." + key_hex + kSourceSuffix; }

bool ParseSourceFileName(const char* name, std::string* key_hex) {
  // A temporary name cannot pass, since the "t" after its dot is no hex digit.
  if (name[0] != '.' || !IsKeyHex(name + 1) ||
      std::strcmp(name + 1 + kKeyHexDigits, kSourceSuffix) != 0) {
    return false;
  }
  if (key_hex != nullptr) key_hex->assign(name + 1, kKeyHexDigits);
  return true;
}

std::string TemporaryName() {
  // The process id tells processes apart and the serial the calls within one; the random part is
  // for processes with the same id, as on two machines sharing a folder. Each thread has its own
  // generator, which is not made for concurrent use.
  static std::atomic<uint64_t> serial{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  return kTemporaryPrefix + std::to_string(getpid()) + "." + std::to_string(serial++) + "." +
         std::to_string(random() & 0xffffffff);
}

bool IsTemporaryName(const char* name) {
  return std::strncmp(name, kTemporaryPrefix, sizeof(kTemporaryPrefix) - 1) == 0;
}

PageHeader HeaderFor(const DocumentKey& key, uint32_t page, const void* data, size_t size) {
  PageHeader header;
  header.page = page;
  header.length = size;
  header.checksum = BytesChecksum(key.digest, page, data, size);
  std::memcpy(header.key, key.digest, sizeof(header.key));
  return header;
}

void EncodeHeader(const PageHeader& header, uint8_t* out) {
  // Bytes that no field covers are written as zeros instead of whatever the caller's buffer held.
  std::memset(out, 0, kHeaderSize);
  std::memcpy(out, kMagic, sizeof(kMagic));
  Store32(out + kFormatAt, kFormat);
  Store32(out + kPageAt, header.page);
  Store64(out + kLengthAt, header.length);
  Store64(out + kChecksumAt, header.checksum);
  std::memcpy(out + kKeyAt, header.key, sizeof(header.key));
  Store64(out + kHeaderChecksumAt, Digest64(out, kHeaderChecksumAt));
}

bool DecodeHeader(const uint8_t* raw, PageHeader* header) {
  if (std::memcmp(raw, kMagic, sizeof(kMagic)) != 0 || Load32(raw + kFormatAt) != kFormat ||
      Load64(raw + kHeaderChecksumAt) != Digest64(raw, kHeaderChecksumAt)) {
    return false;
  }
  header->page = Load32(raw + kPageAt);
  header->length = Load64(raw + kLengthAt);
  header->checksum = Load64(raw + kChecksumAt);
  std::memcpy(header->key, raw + kKeyAt, sizeof(header->key));
  // Keeps a caller from sizing a buffer by an absurd length. The fields are already filled in when
  // this fails.
  return header->length <= static_cast<uint64_t>(kMaxPageBytes);
}

bool IsHeaderOf(const PageHeader& header, const DocumentKey& key, uint32_t page,
                int64_t file_size) {
  return header.page == page && std::memcmp(header.key, key.digest, sizeof(header.key)) == 0 &&
         static_cast<uint64_t>(file_size) == kHeaderSize + header.length;
}

bool BytesMatch(const PageHeader& header, const void* data, size_t size) {
  // Uses the header's own key and page, so it says nothing of the page asked for unless IsHeaderOf
  // has passed.
  return size == header.length &&
         BytesChecksum(header.key, header.page, data, size) == header.checksum;
}

bool PlausibleSize(int64_t file_size) {
  return file_size >= static_cast<int64_t>(kHeaderSize) &&
         file_size <= static_cast<int64_t>(kHeaderSize) + kMaxPageBytes;
}

std::string FormatSourceRecord(const SourceRecord& record) {
  const FileIdentity& id = record.identity;
  // The path comes last and has a line to itself, so spaces in it do no harm; a newline would cut
  // it short, and SetSource turns such paths away.
  return std::string(kSourceFirstLine) + "\n" + std::to_string(id.device) + " " +
         std::to_string(id.inode) + " " + std::to_string(id.size) + " " +
         std::to_string(id.mtime_seconds) + " " + std::to_string(id.mtime_nanoseconds) + "\n" +
         record.path + "\n";
}

bool ParseSourceRecord(const std::string& text, SourceRecord* record) {
  const std::string first = std::string(kSourceFirstLine) + "\n";
  if (text.compare(0, first.size(), first) != 0) return false;
  const size_t numbers_at = first.size();
  const size_t numbers_end = text.find('\n', numbers_at);
  if (numbers_end == std::string::npos) return false;
  const char* at = text.data() + numbers_at;
  const char* end = text.data() + numbers_end;
  FileIdentity id;
  if (!ParseNumber(&at, end, &id.device) || !ParseNumber(&at, end, &id.inode) ||
      !ParseNumber(&at, end, &id.size) || !ParseNumber(&at, end, &id.mtime_seconds) ||
      !ParseNumber(&at, end, &id.mtime_nanoseconds) || at != end) {
    return false;
  }
  const size_t path_at = numbers_end + 1;
  // Without a closing newline, find gives npos and the count is far too large; substr then stops
  // at the end of the text.
  const std::string path = text.substr(path_at, text.find('\n', path_at) - path_at);
  if (path.empty() || path[0] != '/') return false;
  record->path = path;
  record->identity = id;
  return true;
}

}  // namespace cache
}  // namespace pdffolder
