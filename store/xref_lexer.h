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
#include <cstring>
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

// The claim of an object header whose "obj" starts at obj, read backwards
// as a rebuild reads it forwards (see Scan::HeaderAt): one more than its
// number, UINT64_MAX beyond poppler's integers, 0 where there is none. A
// run of digits right before "obj" may be N and G glued together, so all
// but its last digit count as a number too.
uint64_t HeaderClaim(const unsigned char* data, size_t obj);

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The bytes where the tokens that make claims are looked for, '/', 'x' and
// 'j', found with the processor's AVX2 instructions, which the caller
// knows it has; a bit for each byte, in blocks of 64.

// Which of the 128 bytes at p are among them, a bit each in *low and
// *high; false where none is.
bool BlockHits(const unsigned char* p, uint64_t* low, uint64_t* high);

// From *base on (128 or more), moves *base to the first block of 256 or
// 128 bytes with hits and returns its length, with its hits in hits; 0
// with *base after the last whole block of 128 where there are none. A
// 'j' is left out where its fourth byte back has the bit 0x40 set: neither
// a digit nor white space, so no header ends there (HeaderClaim), while
// the word "object" of a text has a letter there. A byte '*' may then be
// found instead.
size_t NextHitBlock(const unsigned char* data, size_t* base, size_t size, uint64_t hits[4]);
#endif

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

  // One entry of a cross-reference table at pos: "offset gen n" or
  // "offset gen f", read as Count, Count and Keyword read them; on failure
  // *pos is left after the tokens read, as they leave it.
  bool Entry(size_t* pos);

  // count entries from pos on, as many Entry calls read them: true where
  // all were read.
  bool Entries(size_t* pos, uint64_t count);

 private:
  // Entry token by token.
  bool EntryByTokens(size_t* pos);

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

// By the first byte of a name as written, the second byte that a claim's
// name starting with it has; '#' for a '#', which may make any; 0 where no
// claim's name starts with it.
struct ClaimStarts {
  unsigned char second[256];
  constexpr ClaimStarts() : second() {
    const unsigned char pairs[][2] = {{'P', 'r'}, {'S', 'i'}, {'I', 'n'}, {'X', 'R'}, {'#', '#'}};
    for (const auto& pair : pairs) second[pair[0]] = pair[1];
  }
};
constexpr ClaimStarts kClaimStarts;

// Decodes the name whose '/' is at at, of size bytes at data, as poppler's
// lexer decodes it: a '#' before two hex digits; a '#' before one takes the
// next byte as the second, whatever it is, even a '/', so every name is read
// to its end. Its first bytes go to name, its whole length to *length;
// returns the position after it.
inline size_t DecodeName(const unsigned char* data, size_t size, size_t at, char (&name)[8],
                         size_t* length) {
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

// Whether all eight bytes of word are decimal digits, in any byte order.
inline bool AllDigits(uint64_t word) {
  constexpr uint64_t kHighHalves = 0xF0F0F0F0F0F0F0F0;
  constexpr uint64_t kThrees = 0x3030303030303030;
  constexpr uint64_t kSixes = 0x0606060606060606;
  // 0x30 to 0x39 keep their high half when 6 is added; no byte carries.
  return (word & kHighHalves) == kThrees && ((word + kSixes) & kHighHalves) == kThrees;
}

// Whether the 19 bytes at e are an entry in the form nearly every table's
// entries take, "oooooooooo ggggg n" (or f) and the first byte of its end
// of line: the three tokens, and nothing of them a comment.
inline bool IsUsualEntry(const unsigned char* e) {
  if (e[10] != ' ' || e[16] != ' ' || (e[17] != 'n' && e[17] != 'f') || CharClass(e[18]) == 0)
    return false;
  // The space between the counts made a digit, for one test of all 16
  // bytes.
  static constexpr unsigned char kSpaceToDigit[8] = {0, 0, ' ' ^ '0', 0, 0, 0, 0, 0};
  uint64_t first = 0, second = 0, space_to_digit = 0;
  std::memcpy(&first, e, 8);
  std::memcpy(&second, e + 8, 8);
  std::memcpy(&space_to_digit, kSpaceToDigit, 8);
  return AllDigits(first) && AllDigits(second ^ space_to_digit);
}

inline bool Reader::Entry(size_t* pos) {
  // White space other than comments skipped here as SkipSpace skips it; a
  // comment fails the test and goes token by token.
  size_t p = *pos;
  while (p < size_ && CharClass(data_[p]) == 1) ++p;
  if (size_ - p > 18 && IsUsualEntry(data_ + p)) {
    *pos = p + 18;
    return true;
  }
  return EntryByTokens(pos);
}

inline bool Reader::Entries(size_t* pos, uint64_t count) {
  size_t p = *pos;
  for (; count > 0; --count) {
    // The usual entry after the usual end of line, two bytes of white space.
    if (size_ - p > 20 && CharClass(data_[p]) == 1 && CharClass(data_[p + 1]) == 1 &&
        IsUsualEntry(data_ + p + 2)) {
      p += 20;
      continue;
    }
    if (!Entry(&p)) {
      *pos = p;
      return false;
    }
  }
  *pos = p;
  return true;
}

#endif  // PDFFOLDER_STORE_XREF_LEXER_H_
