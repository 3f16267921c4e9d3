// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/xref_check.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "store/xref_lexer.h"

// The check runs before every load, over every byte of the file, so it is
// built to cost little more than reading the file: three readers (names,
// cross-reference tables, object headers) each jump with memchr from one
// byte that only its tokens contain to the next ('/', the 'x' of "xref", the
// 'j' of "obj"), and they take turns window by window, so that the file
// passes through the cache once.

namespace {

// Bytes each reader covers before the next takes its turn: small enough to
// stay in the cache for all three.
constexpr size_t kWindow = 64 * 1024;

class Scan {
 public:
  Scan(const char* data, size_t size, uint64_t limit)
      : data_(reinterpret_cast<const unsigned char*>(data)),
        size_(size),
        limit_(limit),
        names_(data_, size),
        tables_(data_, size) {}

  uint64_t Run(bool vectors) {
    if (!vectors || !OnePass()) {
      for (size_t start = 0; start < size_ && !Over(); start += kWindow) {
        const size_t end = std::min(size_, start + kWindow);
        Names(end);
        Tables(end);
        Headers(end);
      }
    }
    if (!Over() && OffsetIntoWord()) {
      // A table inside a word counts only where an offset points at it, and
      // the offsets are all known only now; a table read there may also
      // hide later ones. Real files never point into a word: read the
      // tables once more, knowing the offsets.
      pointed_ = true;
      xref_pos_ = 0;
      table_end_ = 0;
      tables_most_ = 0;
      tables_ = Reader(data_, size_);
      Tables(size_);
    }
    return std::max({names_most_, tables_most_, headers_most_});
  }

 private:
  bool Over() const {
    return names_most_ > limit_ || tables_most_ > limit_ || headers_most_ > limit_;
  }

  // The three readers' bytes, each hit handed to its reader in the order of
  // the file. Each reader sees the same hits as its own search would (those
  // at or after its position), but for 'j's that could not count and bytes
  // that are none of the three, and no reader's state depends on another's,
  // so the result is the windows' one.
  // Most hits are settled here, by a byte or two, without a call.
  __attribute__((always_inline)) inline bool Hit(size_t at) {
    const unsigned char c = data_[at];
    if (c == '/') {
      if (at < name_pos_) return true;
      if (CannotBeAClaim(at) && !MaySwallow(at)) {
        // As NameAt passes it over.
        unread_name_ = at;
        name_pos_ = at + 1;
        return true;
      }
      NameAt(at);
      return names_most_ <= limit_;
    }
    if (c == 'j') {
      if (at >= 4 && !MayEndAHeader(at)) return true;
      HeaderAt(at);
      return headers_most_ <= limit_;
    }
    if (c == 'x' && at >= xref_pos_) {
      TableAt(at);
      return tables_most_ <= limit_;
    }
    return true;
  }

  // False where HeaderAt would find no number before the "j" at at (at 4
  // or more): no "ob" before it, or before those neither a digit nor white
  // space that a digit or more white space comes before. The word "object"
  // of a text ends here, at its fourth byte back. The four bytes are read
  // as one word (this runs only where the processor's order is little
  // endian).
  bool MayEndAHeader(size_t at) const {
    uint32_t before = 0;
    std::memcpy(&before, data_ + at - 4, 4);
    if (before >> 16 != ('o' | 'b' << 8)) return false;
    const unsigned char third = kHeaderClasses.of[(before >> 8) & 0xFF];
    if (third != kHeaderSpace) return third == kHeaderDigit;
    return kHeaderClasses.of[before & 0xFF] != 0;
  }

  // Every byte read once, 128 at a time, for '/', 'x' and 'j' together:
  // their low four bits differ (F, 8, A), so one table lookup by those bits
  // and one comparison find all three. False where the processor cannot.
  bool OnePass() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
      OnePassAvx2();
      return true;
    }
#endif
    return false;
  }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  void OnePassAvx2() {
    const unsigned char* const data = data_;
    const size_t size = size_;
    uint64_t low = 0, high = 0;
    size_t base = 0;
    // The first block has no bytes before it to look back at.
    if (size >= 128) {
      if (BlockHits(data, &low, &high) && !(HitsAt(0, low) && HitsAt(64, high))) return;
      base = 128;
    }
    uint64_t hits[4];
    size_t length = 0;
    while ((length = NextHitBlock(data, &base, size, hits)) != 0) {
      if (!(HitsAt(base, hits[0]) && HitsAt(base + 64, hits[1]))) return;
      if (length > 128 && !(HitsAt(base + 128, hits[2]) && HitsAt(base + 192, hits[3]))) return;
      base += length;
    }
    if (base == size) return;
    // The last bytes, in a block of zeros, which match nothing.
    alignas(32) unsigned char last[128] = {};
    std::memcpy(last, data_ + base, size_ - base);
    if (BlockHits(last, &low, &high) && HitsAt(base, low)) HitsAt(base + 64, high);
  }

  // Hands the hits of mask, a bit for each of the 64 bytes at base, to Hit;
  // false where it stopped.
  __attribute__((always_inline)) inline bool HitsAt(size_t base, uint64_t mask) {
    for (; mask != 0; mask &= mask - 1) {
      if (!Hit(base + static_cast<unsigned>(__builtin_ctzll(mask)))) return false;
    }
    return true;
  }

#endif

  const unsigned char* Find(size_t from, size_t end, int byte) const {
    return static_cast<const unsigned char*>(std::memchr(data_ + from, byte, end - from));
  }

  // /Size N and /Index [first n ...], wherever they stand: trailers,
  // streams' dictionaries, and what a rebuild parses after every "trailer".
  // Collects the offsets that /Prev and /XRefStm name.
  void Names(size_t end) {
    while (name_pos_ < end) {
      const unsigned char* hit = Find(name_pos_, end, '/');
      if (hit == nullptr) {
        name_pos_ = end;
        return;
      }
      NameAt(static_cast<size_t>(hit - data_));
      if (names_most_ > limit_) return;
    }
  }

  // Whether the name passed over unread before may take in the '/' at at.
  bool MaySwallow(size_t at) const {
    return at >= 2 && data_[at - 2] == '#' && unread_name_ != kNone && HexValue(data_[at - 1]) >= 0;
  }

  // The '/' at at, at or after name_pos_.
  void NameAt(size_t at) {
    // A name that cannot be a claim is passed over unread, and the search
    // goes on within it: its bytes hold no '/' but one that a '#' and one
    // hex digit right before take into the name. Whether they do here
    // only reading the name passed over can tell; that is rare, and then
    // the name is read to its end, once.
    if (MaySwallow(at)) {
      const size_t name_end = NameEnd(unread_name_);
      unread_name_ = kNone;
      if (name_end > at) {
        name_pos_ = name_end;
        return;
      }
    }
    unread_name_ = kNone;
    if (CannotBeAClaim(at)) {
      unread_name_ = at;
      name_pos_ = at + 1;
      return;
    }
    char name[8];
    size_t length = 0;
    size_t p = DecodeName(data_, size_, at, name, &length);
    name_pos_ = p;
    uint64_t value = 0;
    switch (ClaimOf(name, length)) {
      case Claim::kPrev:
      case Claim::kXRefStm:
        if (names_.Count(&p, &value)) offsets_.push_back(value);
        break;
      case Claim::kSize:
        if (names_.Count(&p, &value)) names_most_ = std::max(names_most_, value);
        break;
      case Claim::kIndex: {
        p = names_.SkipSpace(p);
        if (p >= size_ || data_[p] != '[') break;
        ++p;
        uint64_t first = 0, count = 0;
        while (names_.Count(&p, &first) && names_.Count(&p, &count)) {
          names_most_ = std::max(names_most_, Sum(first, count));
        }
        break;
      }
      case Claim::kNone:
        break;
    }
  }

  // Whether the name whose '/' is at at is none of the claims' by its
  // first two bytes as written: a claim's name starts with its first two
  // letters, or a '#' that makes one of them. Nothing is known of a name
  // that ends within them.
  bool CannotBeAClaim(size_t at) const {
    if (at + 2 >= size_) return false;
    const unsigned char second = kClaimStarts.second[data_[at + 1]];
    if (second == 0) return true;
    const unsigned char written = data_[at + 2];
    return second != '#' && written != second && written != '#';
  }

  // Where the name whose '/' is at start ends, as poppler's lexer reads it.
  size_t NameEnd(size_t start) const {
    size_t p = start + 1;
    while (p < size_ && CharClass(data_[p]) == 0) {
      const unsigned char c = data_[p++];
      if (c == '#' && p < size_ && HexValue(data_[p]) >= 0) {
        ++p;
        if (p < size_) ++p;
      }
    }
    return p;
  }

  bool IsXref(size_t pos) const {
    return pos + 4 <= size_ && std::memcmp(data_ + pos, "xref", 4) == 0;
  }

  bool TokenStart(size_t pos) const {
    const unsigned char before = pos > 0 ? data_[pos - 1] : ' ';
    return CharClass(before) != 0 || IsDigit(before);
  }

  // The subsections of every cross-reference table: "xref", then "first n"
  // and n entries of "offset gen n|f", again until "trailer". poppler sizes
  // its table for a subsection before reading the entries, so a subsection
  // counts even if its entries are broken. A table is read where "xref"
  // starts a token, and also where an offset (startxref's, /Prev's, or
  // /XRefStm's) points into a word, such as "startxref" itself. Also
  // collects startxref's offsets.
  void Tables(size_t end) {
    while (xref_pos_ < end) {
      const unsigned char* hit = Find(xref_pos_, end, 'x');
      if (hit == nullptr) {
        xref_pos_ = end;
        return;
      }
      TableAt(static_cast<size_t>(hit - data_));
      if (tables_most_ > limit_) return;
    }
  }

  // The 'x' at at, at or after xref_pos_.
  void TableAt(size_t at) {
    xref_pos_ = at + 1;
    if (!IsXref(at)) return;
    xref_pos_ = at + 4;
    if (!pointed_ && at >= 5 && std::memcmp(data_ + at - 5, "start", 5) == 0) {
      size_t p = at + 4;
      uint64_t value = 0;
      if (tables_.Count(&p, &value)) offsets_.push_back(value);
    }
    // Where a table was read, the search went on after it.
    if (at < table_end_) return;
    if (!TokenStart(at) && !(pointed_ && std::binary_search(offsets_.begin(), offsets_.end(), at)))
      return;
    size_t p = at + 4;
    if (p < size_ && CharClass(data_[p]) == 0) return;
    uint64_t first = 0, count = 0;
    while (tables_.Count(&p, &first) && tables_.Count(&p, &count)) {
      const uint64_t table_end = Sum(first, count);
      tables_most_ = std::max(tables_most_, table_end);
      if (table_end > limit_) return;  // refused anyway; no need to read on
      if (!tables_.Entries(&p, count)) break;
    }
    table_end_ = p;
  }

  // Whether an offset points at an "xref" inside a word.
  bool OffsetIntoWord() {
    std::sort(offsets_.begin(), offsets_.end());
    for (const uint64_t offset : offsets_) {
      if (offset < size_ && IsXref(offset) && !TokenStart(offset)) return true;
    }
    return false;
  }

  // Object headers "N G obj" as a rebuild reads them, line by line: one more
  // than the largest N. The rebuild reads lines in pieces of 255 bytes, so a
  // header may be split with no white space at all between N and G or G and
  // "obj"; a run of digits right before "obj" may then be N and G together.
  void Headers(size_t end) {
    while (obj_pos_ < end) {
      const unsigned char* hit = Find(obj_pos_, end, 'j');
      if (hit == nullptr) {
        obj_pos_ = end;
        return;
      }
      const size_t at = static_cast<size_t>(hit - data_);
      obj_pos_ = at + 1;
      HeaderAt(at);
      if (headers_most_ > limit_) return;
    }
  }

  // The 'j' at at. Most are no header's (the word "object" in a text, a
  // byte of compressed data): two bytes tell.
  void HeaderAt(size_t at) {
    if (at < 2 || data_[at - 1] != 'b' || data_[at - 2] != 'o') return;
    headers_most_ = std::max(headers_most_, HeaderClaim(data_, at - 2));
  }

  const unsigned char* data_;
  size_t size_;
  uint64_t limit_;
  Reader names_;
  Reader tables_;
  static constexpr size_t kNone = SIZE_MAX;
  size_t name_pos_ = 0;
  size_t unread_name_ = kNone;  // the last name passed over unread, if the last seen
  size_t xref_pos_ = 0;
  size_t obj_pos_ = 0;
  size_t table_end_ = 0;  // where the last table read ended
  bool pointed_ = false;  // reading tables again, the offsets known
  std::vector<uint64_t> offsets_;
  uint64_t names_most_ = 0;
  uint64_t tables_most_ = 0;
  uint64_t headers_most_ = 0;
};

}  // namespace

uint64_t DeclaredObjects(const char* data, size_t size) {
  return Scan(data, size, UINT64_MAX).Run(true);
}

uint64_t DeclaredObjectsByWindows(const char* data, size_t size) {
  return Scan(data, size, UINT64_MAX).Run(false);
}

bool PlausibleObjectCount(const char* data, size_t size) {
  const uint64_t limit = size / kMinBytesPerObject;
  return Scan(data, size, limit).Run(true) <= limit;
}

bool PlausibleObjectCountByWindows(const char* data, size_t size) {
  const uint64_t limit = size / kMinBytesPerObject;
  return Scan(data, size, limit).Run(false) <= limit;
}
