// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/common/parallel_locations.h"

namespace pdffolder {
namespace cli {

// Puts one "./" per lane before the file name: "dir/b.pdf" at lane 2 gives "dir/././b.pdf", and a
// bare "b.pdf" gives "././b.pdf".
std::string ParallelLocation(const std::string& path, size_t lane) {
  const size_t slash = path.rfind('/');
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  std::string dots;
  for (size_t i = 0; i < lane; ++i) dots += "./";
  return path.substr(0, name_at) + dots + path.substr(name_at);
}

}  // namespace cli
}  // namespace pdffolder
