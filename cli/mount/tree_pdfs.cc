// SPDX-License-Identifier: GPL-2.0-or-later
#define FUSE_USE_VERSION 31

#include "cli/mount/tree_pdfs.h"

#include <fuse_lowlevel.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/mount/page_requests.h"
#include "cli/mount/versions.h"
#include "cli/common/addon_session.h"
#include "cli/common/output.h"
#include "port/thread_annotations.h"

namespace pdffolder {
namespace cli {

namespace {

// The page index under whose inode a PDF folder that cannot be listed
// offers its file's own bytes, beyond any page a file can hold.
constexpr int kOriginal = INT32_MAX - 1;

bool IsOriginal(uint64_t ino, uint64_t* version) {
  int page = 0;
  return SplitInode(ino, version, &page) && page == kOriginal;
}

// An open original: the version whose file it reads, and (opened as a file,
// not listed) the version's descriptor, held so that it is not let go.
struct OpenedOriginal {
  std::shared_ptr<PdfVersion> version;
  std::shared_ptr<const Session::Descriptor> fd;
};

// The PDF folders of the tree, through the mount's machinery for PDF files:
// each PDF folder entered is a file of the mount's versions, under the
// folder's inode number, until the tree forgets the folder.
class Pdfs : public PdfFolderServer {
 public:
  Pdfs(Tree* tree, std::string shown_root, MountedFolder* mount)
      : tree_(tree), shown_root_(std::move(shown_root)), mount_(mount) {}

  // A PDF folder that cannot be listed (a password, a damaged file) holds
  // the file itself under its own name ("locked.pdf/locked.pdf"), for a PDF
  // viewer that can ask for the password or mend it, since the mount shows
  // the file as a folder.
  void LookupPage(fuse_req_t req, uint64_t folder, const char* name) override {
    if (const std::shared_ptr<PdfVersion> failed = Unlisted(folder)) {
      if (name != OwnName(*failed)) {
        fuse_reply_err(req, ENOENT);
        return;
      }
      struct fuse_entry_param entry;
      std::memset(&entry, 0, sizeof(entry));
      entry.ino = PageInode(failed->id(), kOriginal);
      ShowOriginal(*failed, &entry.attr);
      entry.attr_timeout = kEntrySeconds;
      entry.entry_timeout = kEntrySeconds;
      mount_->versions().Looked(failed->id());
      if (fuse_reply_entry(req, &entry) != 0) mount_->versions().Forget(failed->id(), 1);
      return;
    }
    cli::LookupPage(req, mount_, [this, folder](int* error) { return Enter(folder, error); },
                    name);
  }

  void OpenFolder(fuse_req_t req, uint64_t folder, struct fuse_file_info* info) override {
    int error = 0;
    std::shared_ptr<PdfVersion> version = Enter(folder, &error);
    if (!version) {
      std::shared_ptr<PdfVersion> failed = Unlisted(folder);
      if (!failed) {
        fuse_reply_err(req, error);
        return;
      }
      auto* listing = new OpenedOriginal{std::move(failed), nullptr};
      {
        std::lock_guard<std::mutex> lock(mutex_);
        original_listings_.insert(listing);
      }
      info->fh = reinterpret_cast<uint64_t>(listing);
      if (fuse_reply_open(req, info) != 0) Drop(listing);
      return;
    }
    OpenPages(req, std::move(version), folder, kUnknownInode, info);
  }

  void ReadFolder(fuse_req_t req, uint64_t folder, size_t size, off_t offset,
                  struct fuse_file_info* info, bool plus) override {
    auto* listing = reinterpret_cast<OpenedOriginal*>(info->fh);
    if (!IsOriginalListing(listing)) {
      ReadPages(req, size, offset, info, plus);
      return;
    }
    // ".", "..", the file.
    const PdfVersion& version = *listing->version;
    std::vector<char> buffer(size);
    size_t used = 0;
    for (off_t i = std::max<off_t>(offset, 0); i < 3; ++i) {
      struct fuse_entry_param entry;
      std::memset(&entry, 0, sizeof(entry));
      const std::string name = i == 0 ? "." : i == 1 ? ".." : OwnName(version);
      entry.attr.st_ino = i == 0 ? folder : i == 1 ? kUnknownInode : PageInode(version.id(), kOriginal);
      entry.attr.st_mode = i < 2 ? S_IFDIR : S_IFREG;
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
    auto* listing = reinterpret_cast<OpenedOriginal*>(info->fh);
    if (!IsOriginalListing(listing)) {
      ReleasePages(req, info);
      return;
    }
    Drop(listing);
    fuse_reply_err(req, 0);
  }

  void PageStatus(fuse_req_t req, uint64_t ino, struct fuse_file_info* info) override {
    uint64_t id;
    if (!IsOriginal(ino, &id)) {
      cli::PageStatus(req, mount_, ino, info);
      return;
    }
    const std::shared_ptr<PdfVersion> version = mount_->versions().Find(id);
    if (!version) {
      fuse_reply_err(req, ESTALE);
      return;
    }
    struct stat st;
    ShowOriginal(*version, &st);
    fuse_reply_attr(req, &st, kEntrySeconds);
  }

  void OpenPage(fuse_req_t req, uint64_t ino, struct fuse_file_info* info) override {
    uint64_t id;
    if (!IsOriginal(ino, &id)) {
      cli::OpenPage(req, mount_, ino, info);
      return;
    }
    std::shared_ptr<PdfVersion> version = mount_->versions().Find(id);
    if (!version) {
      fuse_reply_err(req, ESTALE);
      return;
    }
    // Opened again, checked, when the version let its descriptor go.
    std::shared_ptr<const Session::Descriptor> fd = version->Descriptor();
    if (!fd) {
      fuse_reply_err(req, errno == EMFILE || errno == ENFILE ? errno : ESTALE);
      return;
    }
    auto* open = new OpenedOriginal{std::move(version), std::move(fd)};
    info->fh = reinterpret_cast<uint64_t>(open);
    if (fuse_reply_open(req, info) != 0) delete open;
  }

  void ReadPage(fuse_req_t req, uint64_t ino, size_t size, off_t offset,
                struct fuse_file_info* info) override {
    uint64_t id;
    if (!IsOriginal(ino, &id)) {
      cli::ReadPage(req, size, offset, info);
      return;
    }
    // The bytes of the file the version was made from, through the
    // descriptor the open holds.
    struct fuse_bufvec buf = FUSE_BUFVEC_INIT(size);
    buf.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    buf.buf[0].fd = reinterpret_cast<OpenedOriginal*>(info->fh)->fd->fd;
    buf.buf[0].pos = offset;
    fuse_reply_data(req, &buf, FUSE_BUF_SPLICE_MOVE);
  }

  void ReleasePage(fuse_req_t req, uint64_t ino, struct fuse_file_info* info) override {
    uint64_t id;
    if (!IsOriginal(ino, &id)) {
      cli::ReleasePage(req, info);
      return;
    }
    delete reinterpret_cast<OpenedOriginal*>(info->fh);
    fuse_reply_err(req, 0);
  }

  int PageAcl(uint64_t ino, const char* attribute, std::string* shown) override {
    return cli::PageAcl(mount_, ino, attribute, shown);
  }

  void ForgetPage(uint64_t ino, uint64_t count) override { cli::ForgetPage(mount_, ino, count); }

  void FolderGone(uint64_t folder) override {
    mount_->versions().RemoveFile(folder);
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.erase(folder);
  }

 private:
  // The name of the file a version is of, as the tree has it.
  static std::string OwnName(const PdfVersion& version) {
    const std::string& path = version.path();
    return path.substr(path.rfind('/') + 1);
  }

  // The status of the file itself, as the tree shows a file's.
  static void ShowOriginal(const PdfVersion& version, struct stat* st) {
    ShowStatus(version.status(), NodeKind::kFile, 0, st);
    st->st_ino = PageInode(version.id(), kOriginal);
  }

  // The current version of folder's file when it is one that cannot be
  // listed, else null.
  std::shared_ptr<PdfVersion> Unlisted(uint64_t folder) {
    int error = 0;
    if (Enter(folder, &error) != nullptr || (error != EACCES && error != EIO)) return nullptr;
    const std::shared_ptr<PdfVersion> version = mount_->versions().Current(folder);
    if (!version) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto failed = failures_.find(folder);
    return failed != failures_.end() && failed->second.version == version->id() ? version
                                                                                  : nullptr;
  }

  bool IsOriginalListing(OpenedOriginal* listing) {
    std::lock_guard<std::mutex> lock(mutex_);
    return original_listings_.count(listing) != 0;
  }

  void Drop(OpenedOriginal* listing) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      original_listings_.erase(listing);
    }
    delete listing;
  }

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
        // At a limit of open files the file is there all the same: the
        // caller hears that, not that it is gone.
        *error = errno == EACCES || errno == EMFILE || errno == ENFILE ? errno : ENOENT;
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
  // The open listings of folders that offer their file instead of pages.
  std::set<OpenedOriginal*> original_listings_ GUARDED_BY(mutex_);
};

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
                                             const std::string& mount_point,
                                             MountedFolder* mount) {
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

TreeServer::TreeServer(std::unique_ptr<Tree> tree, const std::string& shown,
                       MountedFolder* mount)
    : tree_(std::move(tree)),
      pdfs_(std::make_unique<Pdfs>(tree_.get(), shown, mount)),
      data_{tree_.get(), pdfs_.get()} {}

TreeServer::~TreeServer() = default;

}  // namespace cli
}  // namespace pdffolder
