// SPDX-License-Identifier: GPL-2.0-or-later
// DeclaredObjects as it was first written, in three plain passes: the oracle
// for the one-pass reading.
#ifndef PDFFOLDER_TESTS_STORE_XREF_REFERENCE_H_
#define PDFFOLDER_TESTS_STORE_XREF_REFERENCE_H_

#include <cstddef>
#include <cstdint>

uint64_t ReferenceDeclaredObjects(const char* data, size_t size);

#endif  // PDFFOLDER_TESTS_STORE_XREF_REFERENCE_H_
