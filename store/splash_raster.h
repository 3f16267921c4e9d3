// SPDX-License-Identifier: GPL-2.0-or-later
// The Splash back end of PageRaster (store/page_raster.h): poppler's core
// interface, one device per document whose bitmap is reused from page to
// page.
//
// Opening and rendering reproduce poppler's C++ wrapper, so that both back
// ends give the same bytes (tests/store check it on every fixture):
//   - opening: a PDFDoc over a MemStream on the caller's bytes with empty
//     owner and user passwords; fewer than 10 bytes, or a document that is
//     neither OK nor merely encrypted, is unreadable; an encrypted one is
//     locked.
//   - rendering: SplashOutputDev with row padding 4, white paper, vector and
//     font antialiasing, no hinting; displayPageSlice of the whole page
//     with the crop box, no added rotation, not printing.
// Only where the Splash core headers were found (PDFFOLDER_HAVE_SPLASH_CORE).
#ifndef PDFFOLDER_STORE_SPLASH_RASTER_H_
#define PDFFOLDER_STORE_SPLASH_RASTER_H_

#include <cstddef>
#include <memory>
#include <string>

#include "store/page_raster.h"

// OpenPageRaster's Renderer::kSplash: the same contract.
std::unique_ptr<PageRaster> OpenSplashRaster(const char* data, size_t size, std::string& reason);

#endif  // PDFFOLDER_STORE_SPLASH_RASTER_H_
