// SPDX-License-Identifier: GPL-2.0-or-later
// pdffolder mount: the add-on's folder of a PDF file as a read-only FUSE file
// system, so that every program can open the pages.
#ifndef PDFFOLDER_CLI_MOUNT_MOUNT_H_
#define PDFFOLDER_CLI_MOUNT_MOUNT_H_

#include <string>
#include <vector>

namespace pdffolder {
namespace cli {

int RunMount(const std::vector<std::string>& args, const std::string& addon_path);

const char* MountUsage();

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_MOUNT_H_
