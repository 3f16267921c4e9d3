// SPDX-License-Identifier: GPL-2.0-or-later
// The object counts a file's bytes claim, read as poppler's lexer reads
// them, and the refusal of claims its length cannot hold.
#include "store/xref_check.h"

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "store/page_raster.h"
#include "tests/store/xref_reference.h"

namespace {

uint64_t Declared(const std::string& text) { return DeclaredObjects(text.data(), text.size()); }

struct ClaimCase {
  const char* name;
  std::string text;
  uint64_t declared;
};

const ClaimCase kClaimCases[] = {
    {"nothing", "%PDF-1.4\n", 0},
    {"trailer /Size", "trailer\n<< /Size 33554432 /Root 1 0 R >>", 33554432},
    {"escaped name", "trailer<</S#69ze 33554432>>", 33554432},
    {"every character escaped", "<</#53#69#7a#65 77>>", 77},
    {"lower-case hex", "<</Si#7ae 78>>", 78},
    {"comment before the value", "<</Size % a comment\r 79>>", 79},
    {"sign", "<</Size +80>>", 80},
    {"largest of several", "<</Size 5>> <</Size 81>> <</Size 7>>", 81},
    {"nested dictionary", "<</Info << /Size 82 >> >>", 82},
    {"another name", "<</Sizes 900 /Siz 901 /Size#20 902>>", 0},
    {"a real number is no count", "<</Size 33554432.0>>", 0},
    {"a negative one neither", "<</Size -33554432>>", 0},
    {"a count beyond poppler's integers", "<</Size 99999999999>>", UINT64_MAX},
    {"/Index ends", "<</Type/XRef/Size 6/Index[0 6 29999990 2]>>", 29999992},
    {"/Index with comments", "<</Index [ 0 6 %x\n 100 2 ]>>", 102},
    {"xref subsections", "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \n29999990 2\n",
     29999992},
    // "xref" inside a word is read only where an offset points at it.
    {"startxref's own xref", "startxref\n32457\n%%EOF\n2 0 obj", 3},
    {"xref inside startxref, pointed at", "<</Prev 17>>startxref 70000 5\n", 70005},
    {"xref as part of a word", "xrefs 70000 5\n", 0},
    {"object header", "1 0 obj\n<<>>\nendobj\n33554000 0 obj\n<<>>\nendobj\n", 33554001},
    {"header over a line break", "33554000\n0\nobj", 33554001},
    {"header with glued digits", "335540000obj", 33554001},
    {"endobj is no header", "9999999 0 endobj", 0},
    // A table read where an offset points into a word hides what follows
    // it, and the offset may come after the table.
    {"pointed table hides a later one", "startxref 0 1 0 %xref 0 9999\n0 n <</Prev 5>>", 1},
    {"table after a table's comment", "xref 0 1 %startxref 99\n0 0 n\nxref 5 9999", 10004},
    {"truncated escape takes the delimiter", "<</Siz#6/Size 5>>", 0},
    {"so it does in any name", "/b#0/Size 5", 0},
    // A letter four bytes before "obj" leaves no number to read.
    {"letter before a glued header", "ab7obj 59obj", 6},
    {"letter before spaced digits", "Q 7obj", 0},
    {"word, then a header", "an object\n12 0 obj", 13},
    {"header of eight digits", "\n12345678 0 obj", 12345679},
    {"header with leading zeros", "\n0000007 0 obj 00000000000000000000008 0 obj", 9},
    {"header numbered 0", "\n0 0 obj", 0},
    {"entries of every form",
     "xref\n0 4\n0000000000 65535 f\r\n0000000009 00000 n\n000000009 00000 n \n"
     "0000000009 00000 n%c\n5 3",
     8},
    {"an entry broken", "xref\n0 2\n0000000000 65535 f \n000000000a 00000 n \n7 3", 2},
    {"an entry glued to a word", "xref\n0 2\n0000000000 65535 f \n0000000009 00000 nx\n7 3", 2},
    {"an entry's letter after a sign", "xref\n0 2\n0000000000 65535 f \n0000000009 00000+n \n7 3",
     2},
    {"an entry at the end", "xref\n0 1\n0000000009 00000 n", 1},
};

// Both readings give the claim that the plain one gives, and accept and
// refuse alike. Neither accepts more than the claim allows; a check that
// stops at the first claim too large refuses a little more (a table that a
// pointed one would hide still counts there).
void ExpectReadAsPlain(const std::string& text, const std::string& what) {
  const uint64_t plain = ReferenceDeclaredObjects(text.data(), text.size());
  const bool fits = plain <= text.size() / kMinBytesPerObject;
  EXPECT_EQ(DeclaredObjects(text.data(), text.size()), plain) << what;
  EXPECT_EQ(DeclaredObjectsByWindows(text.data(), text.size()), plain) << what;
  const bool accepted = PlausibleObjectCountByWindows(text.data(), text.size());
  EXPECT_EQ(PlausibleObjectCount(text.data(), text.size()), accepted) << what;
  if (!fits) {
    EXPECT_FALSE(accepted) << what;
  }
}

TEST(XrefCheckTest, ClaimsAreReadAsPopplerReadsThem) {
  for (const ClaimCase& c : kClaimCases) {
    EXPECT_EQ(Declared(c.text), c.declared) << c.name;
    EXPECT_EQ(ReferenceDeclaredObjects(c.text.data(), c.text.size()), c.declared) << c.name;
    // Anywhere in the blocks the file is read in, across their edges and in
    // the last, short one.
    for (size_t before : {0, 1, 30, 31, 62, 63, 64, 100, 127}) {
      for (size_t after : {0, 1, 33, 64}) {
        ExpectReadAsPlain(std::string(before, ' ') + c.text + std::string(after, '\n'),
                          std::string(c.name) + " after " + std::to_string(before) + " bytes");
      }
    }
  }
}

// The claims again far into a file of words, where the vector reading
// looks back from each "obj" (and finds '*'s): in each of its blocks and
// across their edges.
TEST(XrefCheckTest, ClaimsAmongWordsAreReadAsPlain) {
  const std::string words = "an object (object T* Tj ab*cd endobj\n";
  std::string text;
  while (text.size() < 700) text += words;
  for (const ClaimCase& c : kClaimCases) {
    for (size_t before : {250, 251, 253, 256, 260, 383, 384, 510, 640}) {
      ExpectReadAsPlain(
          text.substr(0, before) + c.text + text.substr(0, 300) + c.text,
          std::string(c.name) + " after " + std::to_string(before) + " bytes of words");
    }
  }
}

// A file whose table and trailer are sound is no less refused for a claim
// that only its other bytes make: the table alone does not tell.
TEST(XrefCheckTest, ASoundTableDoesNotVouchForTheRest) {
  const std::string tiny(kTinyPdf, kTinyPdfSize);
  ASSERT_TRUE(PlausibleObjectCount(tiny.data(), tiny.size()));
  for (const char* claim : {"%/Size 99999999\n", "99999999 0 obj\n", "<</Index[0 99999999]>>\n"}) {
    const std::string text = std::string(claim) + tiny;
    EXPECT_FALSE(PlausibleObjectCount(text.data(), text.size())) << claim;
  }
}

// Accepted up to one object per 16 bytes and refused past it, a byte either
// side, for each kind of claim and with bytes of every value around it.
TEST(XrefCheckTest, AcceptedAndRefusedAsBefore) {
  const std::string claims[] = {
      "trailer<</Size 700>>",
      "<</Type/XRef/Index[0 6 690 10]>>",
      "xref\n690 10\n",
      "699 0 obj",
      "6990obj",
      "<</S#69ze 700>>",
  };
  std::string noise;
  for (int c = 0; c < 256; ++c) noise += static_cast<char>(c);
  for (const std::string& claim : claims) {
    for (const std::string& filler : {std::string(1, ' '), noise}) {
      for (size_t size : {700 * 16 - 1, 700 * 16, 700 * 16 + 1}) {
        std::string text = claim;
        while (text.size() < size) text += filler;
        text.resize(size);
        // The noise itself claims nothing.
        ASSERT_EQ(ReferenceDeclaredObjects(text.data(), text.size()), 700u) << claim;
        ExpectReadAsPlain(text, claim + " in " + std::to_string(size) + " bytes");
        EXPECT_EQ(PlausibleObjectCount(text.data(), text.size()), size >= 700 * 16)
            << claim << " " << size;
      }
    }
  }
}

TEST(XrefCheckTest, ClaimsUpToOneObjectPer16BytesPass) {
  for (uint64_t claim : {uint64_t{10}, uint64_t{11}}) {
    std::string text = "trailer<</Size " + std::to_string(claim) + ">>";
    text.resize(160, ' ');
    EXPECT_EQ(PlausibleObjectCount(text.data(), text.size()), claim <= 10) << claim;
  }
  EXPECT_TRUE(PlausibleObjectCount(kTinyPdf, kTinyPdfSize));
  EXPECT_TRUE(PlausibleObjectCount("", 0));
}

// A name that takes a '/' after every '#' and hex digit, a million times,
// is read once: reading it again for each '/' would take hours.
TEST(XrefCheckTest, ANameTakingAMillionSlashesIsReadOnce) {
  std::string text = "/a";
  for (int i = 0; i < 1000000; ++i) text += "#0/";
  text += " /Size 99";
  EXPECT_EQ(DeclaredObjects(text.data(), text.size()), 99u);
  EXPECT_EQ(ReferenceDeclaredObjects(text.data(), text.size()), 99u);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every fixture (the hostile ones among them) and the real manuals of the
// tests read as the first, plain reading read them.
TEST(XrefCheckTest, FilesReadAsThePlainReadingReadsThem) {
  std::vector<std::string> paths = {"/usr/share/doc/gnuplot/gnuplot.pdf",
                                    "/usr/share/doc/libtasn1-doc/libtasn1.pdf",
                                    "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf"};
  if (DIR* dir = opendir(PDFFOLDER_TESTDATA)) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pdf") == 0) {
        paths.push_back(std::string(PDFFOLDER_TESTDATA) + "/" + name);
      }
    }
    closedir(dir);
  }
  int read = 0;
  for (const std::string& path : paths) {
    const std::string bytes = ReadFile(path);
    if (bytes.empty()) continue;
    ++read;
    ExpectReadAsPlain(bytes, path);
  }
  EXPECT_GT(read, 20);
}

// Texts strung together from the pieces the readers look for, with the
// separators and near misses that end or break them, against the plain
// reading; long enough to cross the readers' windows.
TEST(XrefCheckTest, RandomTextsReadAsThePlainReadingReadsThem) {
  static const char* const kPieces[] = {
      "xref",
      "startxref",
      "xrefs",
      "obj",
      "ob",
      "j",
      "endobj",
      "/Size",
      "/Prev",
      "/XRefStm",
      "/Index",
      "/S#69ze",
      "/Si#7",
      "#",
      "[",
      "]",
      "<<",
      ">>",
      "%",
      "%xref 9 9\n",
      "%startxref 4\n",
      "/a#0",
      "/Q#e",
      "#1",
      "/#",
      "\n",
      "\r",
      " ",
      "\t",
      "\f",
      "0",
      "1",
      "7",
      "12",
      "65535",
      "3000000000",
      "-",
      "+",
      ".",
      "n",
      "f",
      "trailer",
      "x",
      "/",
      "a",
      "\0",
      "0000000009 00000 n \n",
      "an object ",
      "T* ",
      "ab7obj",
      "0000000009 00000 n\n",
      "0000000009 00000 nx",
      "0000000009 00000+n ",
      "1234567 0 obj",
      "12345678 0 obj",
      "0000000 0 obj",
      "/Pr",
      "/Pa",
      "/S#",
  };
  std::mt19937 random(26);
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> length(1, 400);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int pieces = round % 100 == 0 ? 40000 : length(random);
    for (int i = 0; i < pieces; ++i) {
      const char* p = kPieces[piece(random)];
      text.append(p, p[0] == '\0' ? 1 : std::char_traits<char>::length(p));
    }
    // An offset anywhere, into a word too.
    if (round % 3 == 0) text += "<</Prev " + std::to_string(random() % (text.size() + 1)) + ">>";
    ExpectReadAsPlain(text, text);
    if (HasFailure()) return;
  }
}

}  // namespace
