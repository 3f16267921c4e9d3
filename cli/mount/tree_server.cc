// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/mount/tree_server.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "cli/common/output.h"

namespace pdffolder {
namespace cli {

namespace {

// The tree holds a descriptor per folder the kernel holds, up to half of
// what the process may open, and the PDF folders one per file, up to a
// quarter: as many as the system lets it have. Returns what it may open
// (0: no limit).
size_t RaiseDescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur == RLIM_INFINITY ? 0 : static_cast<size_t>(limit.rlim_cur);
}

// What the PDF folders keep open: a quarter of what the process may open,
// the rest being the tree's folders' and the files open through the mount.
constexpr size_t kPdfsShare = 4;
constexpr size_t kPdfsOpenWithoutLimit = 4096;

}  // namespace

std::unique_ptr<TreeServer> TreeServer::Open(const std::string& root, const std::string& shown,
                                             const std::string& mount_point, MountedFolder* mount) {
  // Before the tree, which keeps folders open by what the process may open.
  const size_t open_limit = RaiseDescriptorLimit();
  int error = 0;
  std::unique_ptr<Tree> tree = Tree::Open(root, &error);
  if (!tree) {
    PrintError(shown + ": " + std::strerror(error));
    return nullptr;
  }
  mount->versions().KeepOpen(open_limit == 0 ? kPdfsOpenWithoutLimit
                                             : std::max<size_t>(open_limit / kPdfsShare, 4));
  // Met all the same (files held open through the mount, a lower limit of
  // the system's): said once, and what can be opened again makes room.
  auto said = std::make_shared<std::atomic<bool>>(false);
  tree->OnLimit([mount, said, shown, open_limit](int error) {
    if (!said->exchange(true)) {
      PrintError(shown + ": " + std::strerror(error) + " (the limit is " +
                 (error == ENFILE ? std::string("the system's") : std::to_string(open_limit)) +
                 "): folders and PDF files not in use are closed and opened again when used");
    }
    mount->versions().LetGoIdle();
  });
  const size_t slash = mount_point.rfind('/');
  struct stat parent;
  if (slash != std::string::npos && slash + 1 < mount_point.size() &&
      stat(slash == 0 ? "/" : mount_point.substr(0, slash).c_str(), &parent) == 0) {
    tree->Hide(parent.st_dev, parent.st_ino, mount_point.substr(slash + 1));
  }
  return std::unique_ptr<TreeServer>(new TreeServer(std::move(tree), shown, mount));
}

TreeServer::TreeServer(std::unique_ptr<Tree> tree, const std::string& shown, MountedFolder* mount)
    : tree_(std::move(tree)), pdfs_(tree_.get(), shown, mount), data_{tree_.get(), &pdfs_} {}

}  // namespace cli
}  // namespace pdffolder
