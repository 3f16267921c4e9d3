// SPDX-License-Identifier: GPL-2.0-or-later
#define FUSE_USE_VERSION 31

#include "cli/mount/pdf_folders.h"

#include <fuse_lowlevel.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cli/common/addon_session.h"
#include "cli/mount/page_requests.h"

namespace pdffolder {
namespace cli {

// An open original: the version whose file it reads, and (opened as a file,
// not listed) the version's descriptor, held so that it is not let go.
struct OpenedOriginal {
  std::shared_ptr<PdfVersion> version;
  std::shared_ptr<const Session::Descriptor> fd;
};

namespace {

// The page index under whose inode a PDF folder that cannot be listed
// offers its file's own bytes, beyond any page a file can hold.
constexpr int kOriginal = INT32_MAX - 1;

bool IsOriginal(uint64_t ino, uint64_t* version) {
  int page = 0;
  return SplitInode(ino, version, &page) && page == kOriginal;
}

// The name of the file a version is of, as the tree has it.
std::string OwnName(const PdfVersion& version) {
  const std::string& path = version.path();
  return path.substr(path.rfind('/') + 1);
}

// The status of the file itself, as the tree shows a file's.
void ShowOriginal(const PdfVersion& version, struct stat* st) {
  ShowStatus(version.status(), NodeKind::kFile, 0, st);
  st->st_ino = PageInode(version.id(), kOriginal);
}

// Whether message, the add-on's last from this thread, says that the
// document at location did not load for a password: its reason for a
// document that does not load is "\"LOCATION\": REASON" as it logs it.
bool SaysLocked(const std::string& message, const std::string& location) {
  return message == "\"" + location + "\": password protected";
}

}  // namespace

void PdfFolders::LookupPage(fuse_req_t req, uint64_t folder, const char* name) {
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
  cli::LookupPage(
      req, mount_, [this, folder](int* error) { return Enter(folder, error); }, name);
}

void PdfFolders::OpenFolder(fuse_req_t req, uint64_t folder, struct fuse_file_info* info) {
  int error = 0;
  std::shared_ptr<PdfVersion> version = Enter(folder, &error);
  if (version) {
    OpenPages(req, std::move(version), folder, kUnknownInode, info);
    return;
  }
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
}

void PdfFolders::ReadFolder(fuse_req_t req, uint64_t folder, size_t size, off_t offset,
                            struct fuse_file_info* info, bool plus) {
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
    entry.attr.st_ino = i == 0   ? folder
                        : i == 1 ? kUnknownInode
                                 : PageInode(version.id(), kOriginal);
    entry.attr.st_mode = i < 2 ? S_IFDIR : S_IFREG;
    const size_t need = AddListed(req, plus, buffer.data() + used, size - used, name, entry, i + 1);
    if (need > size - used) break;
    used += need;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void PdfFolders::ReleaseFolder(fuse_req_t req, struct fuse_file_info* info) {
  auto* listing = reinterpret_cast<OpenedOriginal*>(info->fh);
  if (!IsOriginalListing(listing)) {
    ReleasePages(req, info);
    return;
  }
  Drop(listing);
  fuse_reply_err(req, 0);
}

void PdfFolders::PageStatus(fuse_req_t req, uint64_t ino, struct fuse_file_info* info) {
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

void PdfFolders::OpenPage(fuse_req_t req, uint64_t ino, struct fuse_file_info* info) {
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

void PdfFolders::ReadPage(fuse_req_t req, uint64_t ino, size_t size, off_t offset,
                          struct fuse_file_info* info) {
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

void PdfFolders::ReleasePage(fuse_req_t req, uint64_t ino, struct fuse_file_info* info) {
  uint64_t id;
  if (!IsOriginal(ino, &id)) {
    cli::ReleasePage(req, info);
    return;
  }
  delete reinterpret_cast<OpenedOriginal*>(info->fh);
  fuse_reply_err(req, 0);
}

void PdfFolders::FolderGone(uint64_t folder) {
  mount_->versions().RemoveFile(folder);
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.erase(folder);
}

std::shared_ptr<PdfVersion> PdfFolders::Unlisted(uint64_t folder) {
  int error = 0;
  if (Enter(folder, &error) != nullptr || (error != EACCES && error != EIO)) return nullptr;
  const std::shared_ptr<PdfVersion> version = mount_->versions().Current(folder);
  if (!version) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto failed = failures_.find(folder);
  return failed != failures_.end() && failed->second.version == version->id() ? version : nullptr;
}

bool PdfFolders::IsOriginalListing(OpenedOriginal* listing) {
  std::lock_guard<std::mutex> lock(mutex_);
  return original_listings_.count(listing) != 0;
}

void PdfFolders::Drop(OpenedOriginal* listing) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    original_listings_.erase(listing);
  }
  delete listing;
}

void PdfFolders::Add(uint64_t folder) {
  PdfVersions& versions = mount_->versions();
  if (versions.HasFile(folder)) return;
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

int PdfFolders::KnownFailure(uint64_t folder, uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto failed = failures_.find(folder);
  return failed != failures_.end() && failed->second.version == id ? failed->second.error : 0;
}

std::shared_ptr<PdfVersion> PdfFolders::Enter(uint64_t folder, int* error) {
  Add(folder);
  // A version that ends while it is listed (its file changed) gives way
  // to the next one.
  for (int attempt = 0;; ++attempt) {
    const std::shared_ptr<PdfVersion> version = mount_->versions().Current(folder);
    if (!version) {
      // At a limit of open files the file is there all the same: the
      // caller hears that, not that it is gone.
      *error = errno == EACCES || errno == EMFILE || errno == ENFILE ? errno : ENOENT;
      return nullptr;
    }
    if ((*error = KnownFailure(folder, version->id())) != 0) return nullptr;
    const bool first = version->pages() == -1;
    if (mount_->Pages(*version) >= 0) return version;
    if (version->ended() && attempt < 3) continue;
    *error = EIO;
    // Not listed for good: a file being written, asked again later.
    if (!first || version->pages() != -2) return nullptr;
    // The reason is the add-on's, of this very listing (of lane 0's text).
    if (SaysLocked(Session::LastMessageOfThisThread(), version->Text(0))) *error = EACCES;
    std::lock_guard<std::mutex> lock(mutex_);
    failures_[folder] = Failure{version->id(), *error};
    return nullptr;
  }
}

}  // namespace cli
}  // namespace pdffolder
