// SPDX-License-Identifier: GPL-2.0-or-later
// Why a page did not render, found by the tool itself. The add-on tells its
// host only that a page failed; a person wants the reason. The tool opens the
// same bytes with the add-on's rasteriser, linked into the tool, and looks:
// the refusals made before drawing (an empty crop box, an image too large to
// decode) are read off the page; a render that ran into the time limit is
// known by how long it took; anything else is tried once more, which fails
// again as soon as the first attempt did (a tiling pattern of more cells
// than the page has pixels).
//
// Thread-safe: each call opens a document of its own.
#ifndef PDFFOLDER_CLI_COMMON_RENDER_FAILURE_H_
#define PDFFOLDER_CLI_COMMON_RENDER_FAILURE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pdffolder {
namespace cli {

// The reason page_index (0-based) of the PDF at data (size bytes) did not
// render, as the text after "did not render: "; took is how long the failed
// attempt lasted. Empty when no reason is found (the page renders now, or
// the file cannot be opened).
std::string WhyPageDidNotRender(const char* data, size_t size, uint32_t page_index,
                                std::chrono::milliseconds took);

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_COMMON_RENDER_FAILURE_H_
