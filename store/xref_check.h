// SPDX-License-Identifier: GPL-2.0-or-later
// What a PDF file's cross-reference data claims, read before poppler sees
// the file.
//
// poppler sizes its cross-reference table from claims in the file before it
// checks any of them: a trailer's or cross-reference stream's /Size, an
// /Index or table subsection that ends far beyond, or an object header
// "N G obj" met while it rebuilds a damaged table. Each claimed object costs
// it 40 bytes (rounded up to a power of two), and it accepts up to 33554432
// of them: a file of a few hundred bytes can make it take 1.3 GB. Real files
// hold tens of bytes or more per object, so a claim above one object per
// kMinBytesPerObject bytes of the file is refused before any poppler object
// exists.
//
// Thread-safety: a pure function of its input.
#ifndef PDFFOLDER_STORE_XREF_CHECK_H_
#define PDFFOLDER_STORE_XREF_CHECK_H_

#include <cstddef>
#include <cstdint>

// Well below what any real file has: every PDF of the manuals and TeX and R
// documentation packages tried (226 files) holds at least 53 bytes per
// object it declares, as counted here.
constexpr uint64_t kMinBytesPerObject = 16;

// The largest object count that the file's bytes claim anywhere poppler
// could read it from, whether or not poppler will: every trailer and
// cross-reference stream /Size, every /Index range's end, every
// cross-reference table subsection's end, and one more than every object
// number in an "N G obj" header. Names are read with their #xx escapes and
// comments skipped as poppler's lexer does; a count too large for poppler's
// integers counts as UINT64_MAX. Reading the whole file, rather than
// following startxref and the /Prev and /XRefStm chain, covers every table
// the chain may reach (a table where "xref" starts a token, or where one of
// those offsets points) and everything a rebuild reads, and so needs no
// guard against loops. Linear in size.
uint64_t DeclaredObjects(const char* data, size_t size);

// Whether the file's claims fit its length: DeclaredObjects at most
// size / kMinBytesPerObject.
bool PlausibleObjectCount(const char* data, size_t size);

// The same two, read without the processor's vector instructions (as where
// it has none): for the tests, which hold both readings to one result.
uint64_t DeclaredObjectsByWindows(const char* data, size_t size);
bool PlausibleObjectCountByWindows(const char* data, size_t size);

#endif  // PDFFOLDER_STORE_XREF_CHECK_H_
