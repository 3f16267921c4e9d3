// SPDX-License-Identifier: GPL-2.0-or-later
// How much the add-on's cache keeps (store/pdf_cache.h): the documents it
// holds loaded and the page pictures it holds rendered.
//
// The pdffolder tool relies on these as well: extract names one file by at
// most kCachedDocuments location texts, so that its workers render in
// parallel without evicting each other's documents, and the mount reads
// ahead no more pages than kCachedPageImages leaves room for. A change here
// reaches the cache and the tool alike.
#ifndef PDFFOLDER_STORE_CACHE_LIMITS_H_
#define PDFFOLDER_STORE_CACHE_LIMITS_H_

#include <cstddef>
#include <cstdint>

constexpr size_t kCachedDocuments = 3;
constexpr size_t kCachedPageImages = 8;
// The longer side of a rendered page, in pixels. The tool's page cache on
// disk keys pages by it.
constexpr uint32_t kPagePixelBudget = 2560;

#endif  // PDFFOLDER_STORE_CACHE_LIMITS_H_
