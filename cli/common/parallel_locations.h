// SPDX-License-Identifier: GPL-2.0-or-later
// The location texts under which one PDF file is loaded by the add-on as
// several documents at once. The add-on keeps each location text as a
// document of its own and renders one page at a time in each: pages of one
// file render side by side only under texts of their own (extract's workers,
// a mount's lanes). Every text still names the same file as a path: lane 0's
// is the path itself, and each further lane's has one more "./" before the
// file name.
//
// A pure function: no state, no locks.
#ifndef PDFFOLDER_CLI_COMMON_PARALLEL_LOCATIONS_H_
#define PDFFOLDER_CLI_COMMON_PARALLEL_LOCATIONS_H_

#include <cstddef>
#include <string>

namespace pdffolder {
namespace cli {

std::string ParallelLocation(const std::string& path, size_t lane);

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_COMMON_PARALLEL_LOCATIONS_H_
