/*
 * Turns the arguments of the mount command into a MountOptions, and that into the option string
 * for FUSE. ParseMountOptions respells the short options, lets ParseOptions sort the list, then
 * checks the result. It writes to mount only after the last check has passed, so a false return
 * leaves mount as it was.
 */
#include "cli/mount_options.h"

#include <cstdlib>

#include "cli/commands.h"
#include "cli/mount.h"
#include "cli/mount_prefetch.h"

namespace pdffolder {
namespace cli {

const char kMountUsage[] =
    "usage: pdffolder mount FILE.pdf MOUNTPOINT [-f] [-o OPTIONS] [--prefetch K]\n"
    "\n"
    "Mounts FILE.pdf on the empty directory MOUNTPOINT as a read-only folder of\n"
    "JPEG pages 0001.jpg, 0002.jpg, ... that every program can open. Listing the\n"
    "folder renders nothing; the status or the contents of a page render it.\n"
    "Unmount with fusermount3 -u MOUNTPOINT (or SIGINT/SIGTERM to the mount).\n"
    "\n"
    "  -f            stay in the foreground (messages on stderr, else syslog)\n"
    "  -o OPTIONS    FUSE mount options, such as allow_other\n"
    "  --prefetch K  while a page is read, render the next K pages in the\n"
    "                background (default 1, 0 turns it off, at most 6)\n";

bool ParseMountOptions(const std::vector<std::string>& args, MountOptions* mount,
                       std::string* error) {
  // -f and -o are FUSE's own spellings; ParseOptions knows them as long names.
  std::vector<std::string> spelled;
  for (const std::string& arg : args) {
    if (arg == "-f") {
      spelled.push_back("--foreground");
    } else if (arg == "-o") {
      spelled.push_back("--options");
    } else if (arg.rfind("-o", 0) == 0 && arg.size() > 2 && arg[2] != '-') {
      // A value joined to the option: -oallow_other becomes --options=allow_other.
      spelled.push_back("--options=" + arg.substr(2));
    } else {
      spelled.push_back(arg);
    }
  }
  Options options;
  if (!ParseOptions(spelled, {"--options", "--prefetch"}, {"--foreground"}, &options, error)) {
    return false;
  }
  if (options.positional.size() != 2) {
    *error = "mount needs FILE.pdf and MOUNTPOINT (see pdffolder mount --help)";
    return false;
  }
  if (options.values.count("--prefetch") != 0) {
    const std::string& text = options.values["--prefetch"];
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The empty text needs its own test, since strtol stops at its end and returns 0. 3x fails on
    // the leftover x, and a number too large for long comes back as LONG_MAX and fails the range.
    if (text.empty() || *end != '\0' || value < 0 || value > kMaxPrefetch) {
      *error = "--prefetch takes a number from 0 to " + std::to_string(kMaxPrefetch) +
               " (the add-on keeps " + std::to_string(kAddonPageCache) + " pages)";
      return false;
    }
    mount->prefetch = static_cast<int>(value);
  }
  mount->foreground = options.flags.count("--foreground") != 0;
  mount->pdf = options.positional[0];
  mount->mount_point = options.positional[1];
  // Left unset without -o, so that FuseMountOptions adds no trailing comma.
  if (options.values.count("--options") != 0) mount->fuse_options = options.values["--options"];
  return true;
}

std::string FuseMountOptions(const MountOptions& options) {
  // The user's options follow the fixed ones: allow_other gives
  // ro,default_permissions,fsname=pdffolder,subtype=pdffolder,allow_other.
  std::string mount_options = "ro,default_permissions,fsname=pdffolder,subtype=pdffolder";
  if (options.fuse_options) mount_options += "," + *options.fuse_options;
  return mount_options;
}

}  // namespace cli
}  // namespace pdffolder
