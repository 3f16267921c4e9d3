// SPDX-License-Identifier: GPL-2.0-or-later
// The tokens of a PDF file as poppler's lexer sees them, for the check of
// its cross-reference claims (xref_check.h): character classes, counts that
// saturate rather than wrap, the names that make claims, and a reader of
// white space, comments, counts and one-letter keywords.
//
// Thread-safety: a Reader is its caller's; the rest are pure.
#ifndef PDFFOLDER_STORE_XREF_LEXER_H_
#define PDFFOLDER_STORE_XREF_LEXER_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>

// poppler's lexer classes: 1 for white space, 2 for a delimiter; both end a
// name or a keyword.
struct CharClasses {
  unsigned char of[256];
  constexpr CharClasses() : of() {
    for (const unsigned char c : {'\0', '\t', '\n', '\f', '\r', ' '}) of[c] = 1;
    for (const unsigned char c : {'%', '(', ')', '/', '<', '>', '[', ']', '{', '}'}) of[c] = 2;
  }
};
constexpr CharClasses kClasses;

inline int CharClass(unsigned char c) { return kClasses.of[c]; }

inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The white space a rebuild skips around an object header (C's isspace).
inline bool IsHeaderSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The bytes around an object header, by one lookup: a digit, such white
// space, or neither (0).
constexpr unsigned char kHeaderDigit = 1;
constexpr unsigned char kHeaderSpace = 2;
struct HeaderClasses {
  unsigned char of[256];
  constexpr HeaderClasses() : of() {
    for (int c = '0'; c <= '9'; ++c) of[c] = kHeaderDigit;
    for (const unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) of[c] = kHeaderSpace;
  }
};
constexpr HeaderClasses kHeaderClasses;

// A hex digit's value, or -1.
inline int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// poppler's integers stop at INT_MAX; a larger count is no count it takes,
// but nothing a real file writes either.
constexpr uint64_t kIntMax = 0x7FFFFFFF;

// value followed by one more decimal digit, UINT64_MAX where that overflows.
inline uint64_t Saturated(uint64_t value, unsigned char digit) {
  if (value > (UINT64_MAX - 9) / 10) return UINT64_MAX;
  return value * 10 + (digit - '0');
}

inline uint64_t Sum(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Tokens read forward from any position of size bytes at data.
class Reader {
 public:
  Reader(const unsigned char* data, size_t size) : data_(data), size_(size) {}

  // White space and comments from pos on.
  size_t SkipSpace(size_t pos);

  // A non-negative integer token at pos (after white space): true with its
  // value (saturated) and the position after it. A sign, a fraction or no
  // digits give false; so does a negative number.
  bool Count(size_t* pos, uint64_t* value);

  // A keyword token at pos (after white space).
  bool Keyword(size_t* pos, char word);

 private:
  const unsigned char* data_;
  size_t size_;
  // The last comment skipped, so that skipping is linear overall.
  size_t comment_start_ = 0;
  size_t comment_end_ = 0;
};

// The names that make claims.
enum class Claim { kNone, kPrev, kXRefStm, kSize, kIndex };

// The claim a name of length bytes (its first at name) makes, if any.
Claim ClaimOf(const char* name, size_t length);

// Decodes the name whose '/' is at at, of size bytes at data, as poppler's
// lexer decodes it: a '#' before two hex digits; a '#' before one takes the
// next byte as the second, whatever it is, even a '/', so every name is read
// to its end. Its first bytes go to name, its whole length to *length;
// returns the position after it.
inline size_t DecodeName(const unsigned char* data, size_t size, size_t at, char (&name)[8], size_t* length) {
  size_t p = at + 1;
  while (p < size && CharClass(data[p]) == 0) {
    unsigned char c = data[p++];
    if (c == '#' && p < size && HexValue(data[p]) >= 0) {
      int value = HexValue(data[p++]) << 4;
      if (p < size) {
        const int low = HexValue(data[p++]);
        if (low >= 0) value += low;
      }
      c = static_cast<unsigned char>(value);
    }
    if (*length < sizeof(name)) name[*length] = static_cast<char>(c);
    ++*length;
  }
  return p;
}

// ---- Reader, inline as DecodeName: it reads every count of every table.

inline size_t Reader::SkipSpace(size_t pos) {
  while (pos < size_) {
    const unsigned char c = data_[pos];
    if (c == '%') {
      // Names and keywords are looked for everywhere, also inside
      // comments: a comment met again from within ends where it did.
      if (comment_start_ <= pos && pos < comment_end_) {
        pos = comment_end_;
        continue;
      }
      comment_start_ = pos;
      while (pos < size_ && data_[pos] != '\r' && data_[pos] != '\n') ++pos;
      comment_end_ = pos;
    } else if (CharClass(c) == 1) {
      ++pos;
    } else {
      break;
    }
  }
  return pos;
}

inline bool Reader::Count(size_t* pos, uint64_t* value) {
  size_t p = SkipSpace(*pos);
  if (p < size_ && data_[p] == '+') ++p;
  if (p >= size_ || !IsDigit(data_[p])) return false;
  uint64_t v = 0;
  while (p < size_ && IsDigit(data_[p])) v = Saturated(v, data_[p++]);
  if (p < size_ && data_[p] == '.') return false;  // a real number
  *value = v > kIntMax ? UINT64_MAX : v;
  *pos = p;
  return true;
}

inline bool Reader::Keyword(size_t* pos, char word) {
  const size_t p = SkipSpace(*pos);
  if (p >= size_ || data_[p] != static_cast<unsigned char>(word)) return false;
  if (p + 1 < size_ && CharClass(data_[p + 1]) == 0) return false;
  *pos = p + 1;
  return true;
}

#endif  // PDFFOLDER_STORE_XREF_LEXER_H_
