// SPDX-License-Identifier: GPL-2.0-or-later
// The command line of pdffolder mount, read by libfuse's own parsers as every
// FUSE file system's is: -f, -d, -s, -o OPTIONS, -h, -V, the PDF file and the
// mount point in any order, and the tool's own options beside them, each also
// as a -o option (--prefetch K or -o prefetch=K, --lazy-sizes or
// -o lazy_sizes; --exact-sizes and -o exact_sizes name the default;
// --no-cache or -o cache=off, --cache-size SIZE or -o cache_size=SIZE; -o idle=DURATION).
// mount.fuse3 (mount -t fuse.pdffolder, /etc/fstab) runs the tool as "pdffolder FILE.pdf MOUNTPOINT
// -o OPTIONS", which reads the same.
#ifndef PDFFOLDER_CLI_MOUNT_OPTIONS_H_
#define PDFFOLDER_CLI_MOUNT_OPTIONS_H_

#include <chrono>
#include <string>
#include <vector>

#include "cli/cache/cache_settings.h"
#include "cli/render/pool.h"

namespace pdffolder {
namespace cli {

struct MountOptions {
  std::string pdf;          // FILE.pdf as given
  std::string mount_point;  // MOUNTPOINT as given
  int prefetch = 1;         // pages read ahead, 0 to kMaxPrefetch
  int jobs =
      0;  // -o jobs=N: render processes at most, to render::kMaxJobs; 0: render::DefaultJobs()
  bool lazy_sizes = false;       // a page's status says 0 until it is rendered
  std::chrono::seconds idle{0};  // -o idle=DURATION: unmount after so long unused; 0 never
  cache::CacheSettings cache;    // --no-cache, -o cache=off, --cache-size, -o cache_size=
  bool foreground = false;       // -f (also -d)
  bool debug = false;            // -d: libfuse prints every request
  bool single_thread = false;    // -s
  bool clone_fd = false;         // -o clone_fd
  bool help = false;             // -h, --help
  bool version = false;          // -V, --version
  // The arguments for fuse_new, argv[0] first: what is left for libfuse and
  // the kernel, after the tool's defaults (fsname = the PDF file's absolute
  // path, so that df and mount tell mounts apart; subtype pdffolder;
  // default_permissions), which the user's -o may override, and before "ro",
  // which nothing overrides.
  std::vector<std::string> fuse_args;
};

// Reads the arguments after "mount" (or all of them, from mount.fuse3). On
// failure stores a one-line reason in *error and returns false. With help or
// version set, pdf and mount_point may be empty.
bool ParseMountOptions(const std::vector<std::string>& args, MountOptions* options,
                       std::string* error);

// path without "." and ".." and symbolic links, from the root: the mount runs
// on after it left the directory it started in. path itself when it cannot
// be resolved.
std::string Absolute(const std::string& path);

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_OPTIONS_H_
