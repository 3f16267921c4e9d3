// SPDX-License-Identifier: GPL-2.0-or-later
// What pdffolder mount checks before mounting, so that a mistake gets one
// line on stderr (and the tool status 1) instead of libfuse's words.
#ifndef PDFFOLDER_CLI_MOUNT_MOUNT_CHECKS_H_
#define PDFFOLDER_CLI_MOUNT_MOUNT_CHECKS_H_

#include <string>

namespace pdffolder {
namespace cli {

// Whether path is an empty folder, not mounted on already (nor a mount
// whose process has ended); else says why.
bool CheckMountPoint(const std::string& path);
// Whether /dev/fuse can be opened; else says why.
bool CheckFuseDevice();

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_MOUNT_CHECKS_H_
