// SPDX-License-Identifier: GPL-2.0-or-later
#define FUSE_USE_VERSION 31

#include "cli/mount/tree_pdfs.h"

#include <fuse_lowlevel.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "cli/session.h"

namespace pdffolder {
namespace cli {

namespace {

// The PDF folders of the tree, through the mount's machinery for PDF files.
class Pdfs : public PdfFolderServer {
 public:
  Pdfs(Tree* tree, MountedFolder* mount) : tree_(tree), mount_(mount) {}

  void LookupPage(fuse_req_t req, uint64_t, const char*) override { fuse_reply_err(req, EIO); }
  void OpenFolder(fuse_req_t req, uint64_t, struct fuse_file_info*) override {
    fuse_reply_err(req, EIO);
  }
  void ReadFolder(fuse_req_t req, uint64_t, size_t, off_t, struct fuse_file_info*,
                  bool) override {
    fuse_reply_err(req, EIO);
  }
  void ReleaseFolder(fuse_req_t req, uint64_t, struct fuse_file_info*) override {
    fuse_reply_err(req, 0);
  }
  void PageStatus(fuse_req_t req, uint64_t, struct fuse_file_info*) override {
    fuse_reply_err(req, ESTALE);
  }
  void OpenPage(fuse_req_t req, uint64_t, struct fuse_file_info*) override {
    fuse_reply_err(req, ESTALE);
  }
  void ReadPage(fuse_req_t req, uint64_t, size_t, off_t, struct fuse_file_info*) override {
    fuse_reply_err(req, EIO);
  }
  void ReleasePage(fuse_req_t req, uint64_t, struct fuse_file_info*) override {
    fuse_reply_err(req, 0);
  }
  void ForgetPage(uint64_t, uint64_t) override {}
  void FolderGone(uint64_t) override {}

 private:
  Tree* const tree_;
  MountedFolder* const mount_;
};

// The tree holds a descriptor per folder the kernel holds: as many as the
// system lets the process have.
void RaiseDescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

std::unique_ptr<TreeServer> TreeServer::Open(const std::string& root, const std::string& shown,
                                             MountedFolder* mount) {
  int error = 0;
  std::unique_ptr<Tree> tree = Tree::Open(root, &error);
  if (!tree) {
    PrintError(shown + ": " + std::strerror(error));
    return nullptr;
  }
  RaiseDescriptorLimit();
  return std::unique_ptr<TreeServer>(new TreeServer(std::move(tree), mount));
}

TreeServer::TreeServer(std::unique_ptr<Tree> tree, MountedFolder* mount)
    : tree_(std::move(tree)),
      pdfs_(std::make_unique<Pdfs>(tree_.get(), mount)),
      data_{tree_.get(), pdfs_.get()} {}

TreeServer::~TreeServer() = default;

}  // namespace cli
}  // namespace pdffolder
