// SPDX-License-Identifier: GPL-2.0-or-later
#define FUSE_USE_VERSION 31

#include "cli/mount/tree_pdfs.h"

#include <fuse_lowlevel.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cli/mount/versions.h"
#include "cli/common/addon_session.h"
#include "cli/common/output.h"
#include "port/thread_annotations.h"
#include "vfs/page_name.h"

namespace pdffolder {
namespace cli {

namespace {

// One open page: its bytes, which stay what they are for as long as it is
// open.
struct PageOpen {
  PageBytes bytes;
};

// An open PDF folder: the version it lists.
struct OpenPdf {
  std::shared_ptr<PdfVersion> version;
};

// Whether the one who asked no longer waits for the answer (the reader was
// killed, or gave up on a signal).
Prefetcher::Interrupted Abandoned(fuse_req_t req) {
  return [req] { return fuse_req_interrupted(req) != 0; };
}

// A page's status: the PDF file's owner, group and times, its read bits
// (whoever may not read the file may not read its pages: the kernel checks).
void ShowPage(const PdfVersion& version, int page, int64_t size, struct stat* st) {
  const struct stat& pdf = version.status();
  std::memset(st, 0, sizeof(*st));
  st->st_atim = pdf.st_atim;
  st->st_mtim = pdf.st_mtim;
  st->st_ctim = pdf.st_ctim;
  st->st_uid = pdf.st_uid;
  st->st_gid = pdf.st_gid;
  st->st_ino = PageInode(version.id(), page);
  st->st_mode = S_IFREG | (pdf.st_mode & 0444);
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(std::max<int64_t>(size, 0));
  st->st_blksize = 65536;
  st->st_blocks = static_cast<blkcnt_t>((st->st_size + 511) / 512);
}

// The PDF folders of the tree, through the mount's machinery for PDF files:
// each PDF folder entered is a file of the mount's versions, under the
// folder's inode number, until the tree forgets the folder.
class Pdfs : public PdfFolderServer {
 public:
  Pdfs(Tree* tree, std::string shown_root, MountedFolder* mount)
      : tree_(tree), shown_root_(std::move(shown_root)), mount_(mount) {}

  void LookupPage(fuse_req_t req, uint64_t folder, const char* name) override {
    // A version that ends while its page renders (its file changed) leaves
    // the name to the version after it.
    for (int attempt = 0;; ++attempt) {
      int error = 0;
      const std::shared_ptr<PdfVersion> version = Enter(folder, &error);
      if (!version) {
        fuse_reply_err(req, error);
        return;
      }
      const int page = PageIndexFromName(name);
      if (page < 0 || page >= mount_->Pages(*version)) {
        if (version->ended() && attempt < 3) continue;
        fuse_reply_err(req, ENOENT);
        return;
      }
      int64_t size = mount_->KnownSize(*version, page);
      if (!mount_->lazy_sizes()) {
        // Before the render, so that the next pages render beside it.
        mount_->Listed(*version, page);
        // A page that does not render is listed with size 0, for no time:
        // its open fails (EIO), and nothing a read gives contradicts that.
        if (size < 0) {
          if (const PageBytes bytes = mount_->Bytes(*version, page, Abandoned(req), &error)) {
            size = static_cast<int64_t>(bytes->size());
          } else if (error == ESTALE && attempt < 3) {
            continue;
          } else if (error == EINTR) {
            fuse_reply_err(req, EINTR);
            return;
          }
        }
      }
      struct fuse_entry_param entry;
      std::memset(&entry, 0, sizeof(entry));
      entry.ino = PageInode(version->id(), page);
      ShowPage(*version, page, size, &entry.attr);
      entry.attr_timeout = size >= 0 ? kKnownPageSeconds : 0;
      entry.entry_timeout = kTreeSeconds;
      mount_->versions().Looked(version->id());
      if (fuse_reply_entry(req, &entry) != 0) mount_->versions().Forget(version->id(), 1);
      return;
    }
  }

  void OpenFolder(fuse_req_t req, uint64_t folder, struct fuse_file_info* info) override {
    int error = 0;
    std::shared_ptr<PdfVersion> version = Enter(folder, &error);
    if (!version) {
      fuse_reply_err(req, error);
      return;
    }
    auto* open = new OpenPdf{std::move(version)};
    info->fh = reinterpret_cast<uint64_t>(open);
    if (fuse_reply_open(req, info) != 0) delete open;
  }

  void ReadFolder(fuse_req_t req, uint64_t folder, size_t size, off_t offset,
                  struct fuse_file_info* info, bool plus) override {
    const PdfVersion& version = *reinterpret_cast<OpenPdf*>(info->fh)->version;
    const int pages = std::max(version.pages(), 0);
    std::vector<char> buffer(size);
    size_t used = 0;
    // Entry i: ".", "..", then the pages; the offset of an entry is that of
    // the next one. Names and types only (with readdirplus, entries without
    // a node), so that nothing asks for a page's status.
    for (int64_t i = offset; i < int64_t{2} + pages; ++i) {
      struct fuse_entry_param entry;
      std::memset(&entry, 0, sizeof(entry));
      std::string name;
      if (i < 2) {
        name = i == 0 ? "." : "..";
        entry.attr.st_ino = i == 0 ? folder : kUnknownInode;
        entry.attr.st_mode = S_IFDIR;
      } else {
        const int page = static_cast<int>(i - 2);
        name = PageEntryName(static_cast<uint32_t>(page) + 1);
        entry.attr.st_ino = PageInode(version.id(), page);
        entry.attr.st_mode = S_IFREG;
      }
      const size_t need =
          plus ? fuse_add_direntry_plus(req, buffer.data() + used, size - used, name.c_str(),
                                        &entry, i + 1)
               : fuse_add_direntry(req, buffer.data() + used, size - used, name.c_str(),
                                   &entry.attr, i + 1);
      if (need > size - used) break;
      used += need;
    }
    fuse_reply_buf(req, buffer.data(), used);
  }

  void ReleaseFolder(fuse_req_t req, uint64_t, struct fuse_file_info* info) override {
    delete reinterpret_cast<OpenPdf*>(info->fh);
    fuse_reply_err(req, 0);
  }

  void PageStatus(fuse_req_t req, uint64_t ino, struct fuse_file_info* info) override {
    uint64_t id;
    int page;
    std::shared_ptr<PdfVersion> version;
    if (!SplitInode(ino, &id, &page) || !(version = mount_->versions().Find(id))) {
      fuse_reply_err(req, ESTALE);
      return;
    }
    // An open file answers for itself; else the size its version learnt.
    const int64_t size =
        info != nullptr && info->fh != 0
            ? static_cast<int64_t>(reinterpret_cast<PageOpen*>(info->fh)->bytes->size())
            : mount_->KnownSize(*version, page);
    struct stat st;
    ShowPage(*version, page, size, &st);
    fuse_reply_attr(req, &st, size >= 0 ? kKnownPageSeconds : 0);
  }

  void OpenPage(fuse_req_t req, uint64_t ino, struct fuse_file_info* info) override {
    uint64_t id;
    int page;
    std::shared_ptr<PdfVersion> version;
    if (!SplitInode(ino, &id, &page) || !(version = mount_->versions().Find(id))) {
      fuse_reply_err(req, ESTALE);
      return;
    }
    if (page >= mount_->Pages(*version)) {
      fuse_reply_err(req, ENOENT);
      return;
    }
    // Before the render, so that the next page renders beside it.
    mount_->Reading(*version, page, fuse_req_ctx(req)->pid);
    int error = 0;
    PageBytes bytes = mount_->Bytes(*version, page, Abandoned(req), &error);
    if (!bytes) {
      // ESTALE: the kernel looks the name up again, and opens the page of
      // the version that is there now.
      fuse_reply_err(req, error);
      return;
    }
    auto* open = new PageOpen{std::move(bytes)};
    info->fh = reinterpret_cast<uint64_t>(open);
    // The inode's bytes never change: what the kernel cached stays right.
    info->keep_cache = 1;
    if (fuse_reply_open(req, info) != 0) delete open;
  }

  void ReadPage(fuse_req_t req, uint64_t, size_t size, off_t offset,
                struct fuse_file_info* info) override {
    const std::string& bytes = *reinterpret_cast<PageOpen*>(info->fh)->bytes;
    if (offset < 0 || static_cast<uint64_t>(offset) >= bytes.size()) {
      fuse_reply_buf(req, nullptr, 0);
      return;
    }
    const size_t from = static_cast<size_t>(offset);
    fuse_reply_buf(req, bytes.data() + from, std::min(size, bytes.size() - from));
  }

  void ReleasePage(fuse_req_t req, uint64_t, struct fuse_file_info* info) override {
    delete reinterpret_cast<PageOpen*>(info->fh);
    fuse_reply_err(req, 0);
  }

  void ForgetPage(uint64_t ino, uint64_t count) override {
    uint64_t id;
    int page;
    if (SplitInode(ino, &id, &page)) mount_->versions().Forget(id, count);
  }

  void FolderGone(uint64_t folder) override {
    mount_->versions().RemoveFile(folder);
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.erase(folder);
  }

 private:
  // The current version of the PDF folder's file, listed: null with *error
  // set when it is gone (ENOENT) or is no PDF the add-on can list (EACCES
  // when it needs a password, else EIO; the add-on said why, once).
  std::shared_ptr<PdfVersion> Enter(uint64_t folder, int* error) {
    PdfVersions& versions = mount_->versions();
    if (!versions.HasFile(folder)) {
      PdfVersions::Source source;
      Tree* tree = tree_;
      source.stat = [tree, folder](struct stat* now) { return tree->RealStat(folder, now); };
      source.open = [tree, folder] {
        int fd = -1;
        const int failed = tree->OpenFile(folder, &fd);
        if (failed != 0) errno = failed;
        return failed == 0 ? fd : -1;
      };
      const std::string path = tree_->PathOf(folder);
      source.text = tree_->root() + "/" + path;
      source.shown = shown_root_ + "/" + path;
      versions.AddFile(folder, std::move(source));
    }
    // A version that ends while it is listed (its file changed) gives way
    // to the next one.
    for (int attempt = 0;; ++attempt) {
      const std::shared_ptr<PdfVersion> version = versions.Current(folder);
      if (!version) {
        *error = errno == EACCES ? EACCES : ENOENT;
        return nullptr;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto failed = failures_.find(folder);
        if (failed != failures_.end() && failed->second.version == version->id()) {
          *error = failed->second.error;
          return nullptr;
        }
      }
      const bool first = version->pages() == -1;
      if (mount_->Pages(*version) >= 0) return version;
      if (version->ended() && attempt < 3) continue;
      *error = EIO;
      // Not listed for good: a file being written, asked again later.
      if (!first || version->pages() != -2) return nullptr;
      // The reason is the add-on's message of this very listing.
      if (Session::LastMessageOfThisThread().find("password") != std::string::npos) {
        *error = EACCES;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      failures_[folder] = Failure{version->id(), *error};
      return nullptr;
    }
  }

  Tree* const tree_;
  const std::string shown_root_;
  MountedFolder* const mount_;
  std::mutex mutex_;
  // The errno of each PDF folder whose current version cannot be listed.
  struct Failure {
    uint64_t version;
    int error;
  };
  std::map<uint64_t, Failure> failures_ GUARDED_BY(mutex_);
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
                                             const std::string& mount_point,
                                             MountedFolder* mount) {
  int error = 0;
  std::unique_ptr<Tree> tree = Tree::Open(root, &error);
  if (!tree) {
    PrintError(shown + ": " + std::strerror(error));
    return nullptr;
  }
  const size_t slash = mount_point.rfind('/');
  struct stat parent;
  if (slash != std::string::npos && slash + 1 < mount_point.size() &&
      stat(slash == 0 ? "/" : mount_point.substr(0, slash).c_str(), &parent) == 0) {
    tree->Hide(parent.st_dev, parent.st_ino, mount_point.substr(slash + 1));
  }
  RaiseDescriptorLimit();
  return std::unique_ptr<TreeServer>(new TreeServer(std::move(tree), shown, mount));
}

TreeServer::TreeServer(std::unique_ptr<Tree> tree, const std::string& shown,
                       MountedFolder* mount)
    : tree_(std::move(tree)),
      pdfs_(std::make_unique<Pdfs>(tree_.get(), shown, mount)),
      data_{tree_.get(), pdfs_.get()} {}

TreeServer::~TreeServer() = default;

}  // namespace cli
}  // namespace pdffolder
