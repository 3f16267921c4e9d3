// SPDX-License-Identifier: GPL-2.0-or-later
// pdffolder open FILE...: the way in from a desktop. Each PDF file (or
// folder of them) is mounted, read-only and in the background, on a folder of
// its own under $XDG_RUNTIME_DIR/pdffolder/, named after the file, and the
// folder is printed (and with --show handed to xdg-open). A second open of the
// same file finds its mount again. The mounts end by themselves once unused
// for a while (-o idle=, 10 minutes by default), when the user's session ends
// (the runtime folder goes with it), or by pdffolder close FILE|FOLDER;
// pdffolder open --list shows them.
//
// What is open where is kept beside the mounts, in
// $XDG_RUNTIME_DIR/pdffolder/.open/: one symbolic link per mount, named as
// its folder, pointing at the file it shows, under a lock on that folder.
#ifndef PDFFOLDER_CLI_OPEN_H_
#define PDFFOLDER_CLI_OPEN_H_

#include <string>
#include <vector>

namespace pdffolder {
namespace cli {

int RunOpen(const std::vector<std::string>& args, const std::string& addon_path);
int RunClose(const std::vector<std::string>& args, const std::string& addon_path);

extern const char kOpenUsage[];
extern const char kCloseUsage[];

// The folder's name for a file named base: base itself where it can be one,
// made printable, and within a name's length. Never "." or "..", never
// holding a "/".
std::string MountName(const std::string& base);

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_OPEN_H_
