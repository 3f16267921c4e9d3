// SPDX-License-Identifier: GPL-2.0-or-later
// The first reading of a file's object claims: three plain passes, a memmem
// search each, kept as the oracle the one-pass reading must agree with.
#include "tests/store/xref_reference.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "store/xref_check.h"

namespace {

// poppler's lexer classes: 1 for white space, 2 for a delimiter; both end a
// name or a keyword.
int CharClass(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\f':
    case '\r':
    case ' ':
      return 1;
    case '%':
    case '(':
    case ')':
    case '/':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
      return 2;
    default:
      return 0;
  }
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The white space a rebuild skips around an object header (C's isspace).
bool IsHeaderSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// poppler's integers stop at INT_MAX; a larger count is no count it takes,
// but nothing a real file writes either.
constexpr uint64_t kIntMax = 0x7FFFFFFF;

uint64_t Saturated(uint64_t value, unsigned char digit) {
  if (value > (UINT64_MAX - 9) / 10) return UINT64_MAX;
  return value * 10 + (digit - '0');
}

class Reader {
 public:
  Reader(const char* data, size_t size)
      : data_(reinterpret_cast<const unsigned char*>(data)), size_(size) {}

  size_t size() const { return size_; }
  unsigned char at(size_t i) const { return data_[i]; }

  // White space and comments from pos on.
  size_t SkipSpace(size_t pos) const {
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

  // A non-negative integer token at pos (after white space): true with its
  // value (saturated) and the position after it. A sign, a fraction or no
  // digits give false; so does a negative number.
  bool Count(size_t* pos, uint64_t* value) const {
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

  // The name whose '/' is at pos, decoded as poppler's lexer decodes it
  // (a '#' before two hex digits; a '#' before one takes the next character
  // as the second, whatever it is). Returns the position after it.
  size_t Name(size_t pos, std::string* name) const {
    name->clear();
    size_t p = pos + 1;
    while (p < size_ && CharClass(data_[p]) == 0) {
      unsigned char c = data_[p++];
      if (c == '#' && p < size_ && HexValue(data_[p]) >= 0) {
        int value = HexValue(data_[p++]) << 4;
        if (p < size_) {
          const int low = HexValue(data_[p++]);
          if (low >= 0) value += low;
        }
        c = static_cast<unsigned char>(value);
      }
      if (name->size() < 16) name->push_back(static_cast<char>(c));
    }
    return p;
  }

  // A keyword token at pos (after white space).
  bool Keyword(size_t* pos, const char* word) const {
    const size_t p = SkipSpace(*pos);
    const size_t n = std::strlen(word);
    if (p + n > size_ || std::memcmp(data_ + p, word, n) != 0) return false;
    if (p + n < size_ && CharClass(data_[p + n]) == 0) return false;
    *pos = p + n;
    return true;
  }

  size_t Find(size_t from, const char* needle) const {
    const size_t n = std::strlen(needle);
    if (from >= size_) return size_;
    const void* hit = memmem(data_ + from, size_ - from, needle, n);
    return hit == nullptr ? size_ : static_cast<const unsigned char*>(hit) - data_;
  }

 private:
  const unsigned char* data_;
  size_t size_;
  // The last comment skipped, so that skipping is linear overall.
  mutable size_t comment_start_ = 0;
  mutable size_t comment_end_ = 0;
};

uint64_t Sum(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// /Size N and /Index [first n ...], wherever they stand: trailers, streams'
// dictionaries, and what a rebuild parses after every "trailer". Collects
// the offsets that /Prev and /XRefStm name into offsets.
uint64_t NamedClaims(const Reader& in, std::vector<uint64_t>* offsets) {
  uint64_t most = 0;
  std::string name;
  for (size_t pos = in.Find(0, "/"); pos < in.size(); pos = in.Find(pos, "/")) {
    pos = in.Name(pos, &name);
    uint64_t value = 0;
    if (name == "Prev" || name == "XRefStm") {
      size_t p = pos;
      if (in.Count(&p, &value)) offsets->push_back(value);
    } else if (name == "Size") {
      size_t p = pos;
      if (in.Count(&p, &value) && value > most) most = value;
    } else if (name == "Index") {
      size_t p = in.SkipSpace(pos);
      if (p >= in.size() || in.at(p) != '[') continue;
      ++p;
      uint64_t first = 0, count = 0;
      while (in.Count(&p, &first) && in.Count(&p, &count)) {
        const uint64_t end = Sum(first, count);
        if (end > most) most = end;
      }
    }
  }
  return most;
}

// The subsections of every cross-reference table: "xref", then "first n"
// and n entries of "offset gen n|f", again until "trailer". poppler sizes
// its table for a subsection before reading the entries, so a subsection
// counts even if its entries are broken. A table is read where "xref"
// starts a token, and also where an offset (startxref's, /Prev's, or
// /XRefStm's) points into a word, such as "startxref" itself.
uint64_t TableClaims(const Reader& in, uint64_t limit, std::vector<uint64_t>* offsets) {
  for (size_t pos = in.Find(0, "startxref"); pos < in.size(); pos = in.Find(pos, "startxref")) {
    pos += 9;
    size_t p = pos;
    uint64_t value = 0;
    if (in.Count(&p, &value)) offsets->push_back(value);
  }
  std::sort(offsets->begin(), offsets->end());
  uint64_t most = 0;
  for (size_t pos = in.Find(0, "xref"); pos < in.size(); pos = in.Find(pos, "xref")) {
    size_t p = pos;
    pos += 4;
    const unsigned char before = p > 0 ? in.at(p - 1) : ' ';
    const bool token_start = CharClass(before) != 0 || IsDigit(before);
    if (!token_start && !std::binary_search(offsets->begin(), offsets->end(), p)) continue;
    if (!in.Keyword(&p, "xref")) continue;
    uint64_t first = 0, count = 0;
    while (in.Count(&p, &first) && in.Count(&p, &count)) {
      const uint64_t end = Sum(first, count);
      if (end > most) most = end;
      if (end > limit) return most;  // refused anyway; no need to read on
      bool entries_ok = true;
      uint64_t offset = 0, gen = 0;
      for (uint64_t i = 0; i < count && entries_ok; ++i) {
        entries_ok = in.Count(&p, &offset) && in.Count(&p, &gen) &&
                     (in.Keyword(&p, "n") || in.Keyword(&p, "f"));
      }
      if (!entries_ok) break;
    }
    if (p > pos) pos = p;
  }
  return most;
}

// Object headers "N G obj" as a rebuild reads them, line by line: one more
// than the largest N. The rebuild reads lines in pieces of 255 bytes, so a
// header may be split with no white space at all between N and G or G and
// "obj"; a run of digits right before "obj" may then be N and G together.
uint64_t HeaderClaims(const Reader& in) {
  uint64_t most = 0;
  for (size_t pos = in.Find(0, "obj"); pos < in.size(); pos = in.Find(pos + 3, "obj")) {
    size_t p = pos;
    while (p > 0 && IsHeaderSpace(in.at(p - 1))) --p;
    const size_t gen_end = p;
    while (p > 0 && IsDigit(in.at(p - 1))) --p;
    const size_t gen_start = p;
    if (gen_start == gen_end) continue;
    uint64_t number = 0;
    // G with N glued before it: N is at most all but the last digit.
    for (size_t i = gen_start; i + 1 < gen_end; ++i) number = Saturated(number, in.at(i));
    uint64_t claim = gen_end - gen_start > 1 ? number : 0;
    while (p > 0 && IsHeaderSpace(in.at(p - 1))) --p;
    const size_t number_end = p;
    while (p > 0 && IsDigit(in.at(p - 1))) --p;
    if (p < number_end) {
      number = 0;
      for (size_t i = p; i < number_end; ++i) number = Saturated(number, in.at(i));
      if (number > claim) claim = number;
    }
    if (claim > 0) {
      const uint64_t objects = claim > kIntMax ? UINT64_MAX : claim + 1;
      if (objects > most) most = objects;
    }
  }
  return most;
}

uint64_t Declared(const char* data, size_t size, uint64_t limit) {
  const Reader in(data, size);
  std::vector<uint64_t> offsets;
  uint64_t most = NamedClaims(in, &offsets);
  if (most > limit) return most;
  const uint64_t tables = TableClaims(in, limit, &offsets);
  if (tables > most) most = tables;
  if (most > limit) return most;
  const uint64_t headers = HeaderClaims(in);
  return headers > most ? headers : most;
}

}  // namespace

uint64_t ReferenceDeclaredObjects(const char* data, size_t size) {
  return Declared(data, size, UINT64_MAX);
}
