// SPDX-License-Identifier: GPL-2.0-or-later
// The object counts a file's bytes claim, read as poppler's lexer reads
// them, and the refusal of claims its length cannot hold.
#include "store/xref_check.h"

#include <string>

#include "gtest/gtest.h"
#include "store/page_raster.h"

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
    {"xref subsections", "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \n29999990 2\n", 29999992},
    // "xref" inside a word is read only where an offset points at it.
    {"startxref's own xref", "startxref\n32457\n%%EOF\n2 0 obj", 3},
    {"xref inside startxref, pointed at", "<</Prev 17>>startxref 70000 5\n", 70005},
    {"xref as part of a word", "xrefs 70000 5\n", 0},
    {"object header", "1 0 obj\n<<>>\nendobj\n33554000 0 obj\n<<>>\nendobj\n", 33554001},
    {"header over a line break", "33554000\n0\nobj", 33554001},
    {"header with glued digits", "335540000obj", 33554001},
    {"endobj is no header", "9999999 0 endobj", 0},
};

TEST(XrefCheckTest, ClaimsAreReadAsPopplerReadsThem) {
  for (const ClaimCase& c : kClaimCases) {
    EXPECT_EQ(Declared(c.text), c.declared) << c.name;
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

}  // namespace
