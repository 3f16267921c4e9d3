// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/common/render_failure.h"

#include <algorithm>
#include <memory>

#include "store/cache_limits.h"
#include "store/page_raster.h"

namespace pdffolder {
namespace cli {

// Looks for the cheapest explanation first: the page's own refusal, then the time already spent,
// and a second render only when neither tells.
std::string WhyPageDidNotRender(const char* data, size_t size, uint32_t page_index,
                                std::chrono::milliseconds took) {
  std::string reason;
  std::unique_ptr<PageRaster> raster = OpenPageRaster(kDefaultRenderer, data, size, reason);
  // A negative PageCount is raised to 0 before the cast, which would otherwise turn -1 into a huge
  // count.
  if (!raster || page_index >= static_cast<uint32_t>(std::max(raster->PageCount(), 0))) {
    return std::string();
  }
  std::string refusal = raster->Refusal(page_index);
  if (!refusal.empty()) return refusal;
  // The add-on's deadline is the one built in, as here.
  if (took >= RenderDeadline()) return PastTimeLimit();
  // Only the refusal text is wanted; the rendered result is dropped.
  raster->Render(page_index, kPagePixelBudget, &refusal);
  return refusal;
}

}  // namespace cli
}  // namespace pdffolder
