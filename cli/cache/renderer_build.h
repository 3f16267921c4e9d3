// SPDX-License-Identifier: GPL-2.0-or-later
// What the rendered bytes of a page depend on besides the PDF file: the
// build of the add-on and of every library it loaded, and the fonts that
// fontconfig offers. A page cached under one build is never served by
// another.
//
// Thread-safe: the font set is digested once per process, under a lock.
#ifndef PDFFOLDER_CLI_CACHE_RENDERER_BUILD_H_
#define PDFFOLDER_CLI_CACHE_RENDERER_BUILD_H_

#include <string>

namespace pdffolder {
namespace cache {

// The GNU build-id of the add-on loaded from addon_path (found among the
// loaded objects, or else a digest of the library file) and of every library
// it loaded, with theirs (poppler, libjpeg, FreeType, lcms2, OpenJPEG,
// fontconfig...); and a digest of the fonts that fontconfig offers (the font
// set, the files of its configuration, the font folders' times), computed
// once per process. Call it once the add-on is loaded. Empty when the add-on
// file can be neither found loaded nor read: then nothing may be cached.
std::string RendererBuild(const std::string& addon_path);

}  // namespace cache
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_CACHE_RENDERER_BUILD_H_
