// The command line of pdffolder mount: FUSE's own spellings (-f, -o) beside
// the tool's long options, and the mount options handed to libfuse.
#ifndef PDFFOLDER_CLI_MOUNT_OPTIONS_H_
#define PDFFOLDER_CLI_MOUNT_OPTIONS_H_

#include <optional>
#include <string>
#include <vector>

namespace pdffolder {
namespace cli {

struct MountOptions {
  std::string pdf;                          // FILE.pdf as given
  std::string mount_point;                  // MOUNTPOINT as given
  int prefetch = 1;                         // pages read ahead, 0 to kMaxPrefetch
  bool foreground = false;                  // -f
  std::optional<std::string> fuse_options;  // -o
};

// Reads the arguments after "mount". On failure stores a one-line reason in
// *error and returns false.
bool ParseMountOptions(const std::vector<std::string>& args, MountOptions* options,
                       std::string* error);

// What libfuse mounts with: read-only, with the kernel checking permissions,
// named after the tool, then the user's -o options.
std::string FuseMountOptions(const MountOptions& options);

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_OPTIONS_H_
