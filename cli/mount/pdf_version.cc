// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/mount/pdf_version.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <list>
#include <utility>
#include <vector>

#include "cli/cache/page_cache.h"

namespace pdffolder {
namespace cli {

namespace {
constexpr uint64_t kPagesPerVersion = uint64_t{1} << 32;
}  // namespace

uint64_t PageInode(uint64_t version, int page) {
  return version * kPagesPerVersion + static_cast<uint64_t>(page) + 1;
}

bool SplitInode(uint64_t inode, uint64_t* version, int* page) {
  if (inode < kPagesPerVersion) return false;
  const uint64_t low = inode % kPagesPerVersion;
  if (low == 0 || low > static_cast<uint64_t>(INT32_MAX)) return false;
  *version = inode / kPagesPerVersion;
  *page = static_cast<int>(low - 1);
  return true;
}

FileChange ChangeOf(const struct stat& was, const struct stat& now) {
  if (cache::Unchanged(was, now)) return FileChange::kNone;
  const bool same = was.st_dev == now.st_dev && was.st_ino == now.st_ino &&
                    was.st_size == now.st_size && was.st_mtim.tv_sec == now.st_mtim.tv_sec &&
                    was.st_mtim.tv_nsec == now.st_mtim.tv_nsec && was.st_mode == now.st_mode &&
                    was.st_uid == now.st_uid && was.st_gid == now.st_gid;
  return same && was.st_nlink != now.st_nlink ? FileChange::kLinks : FileChange::kOther;
}

OpenVersions::OpenVersions(size_t max) : max_(std::max<size_t>(max, 1)) {}

void OpenVersions::Used(PdfVersion* version) {
  std::vector<std::shared_ptr<const Session::Descriptor>> let_go;  // closed after the lock
  std::lock_guard<std::mutex> lock(mutex_);
  if (version->counted_) {
    order_.splice(order_.end(), order_, version->place_);
  } else {
    version->place_ = order_.insert(order_.end(), version);
    version->counted_ = true;
  }
  for (auto it = order_.begin(); order_.size() > max_ && *it != version;) {
    std::shared_ptr<const Session::Descriptor> fd = (*it)->TakeIdle();
    if (!fd) {
      ++it;  // in use: kept for now
      continue;
    }
    let_go.push_back(std::move(fd));
    (*it)->counted_ = false;
    it = order_.erase(it);
  }
}

void OpenVersions::Gone(PdfVersion* version) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!version->counted_) return;
  order_.erase(version->place_);
  version->counted_ = false;
}

void OpenVersions::LetGoIdle() {
  std::vector<std::shared_ptr<const Session::Descriptor>> let_go;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = order_.begin(); it != order_.end();) {
    std::shared_ptr<const Session::Descriptor> fd = (*it)->TakeIdle();
    if (!fd) {
      ++it;
      continue;
    }
    let_go.push_back(std::move(fd));
    (*it)->counted_ = false;
    it = order_.erase(it);
  }
}

PdfVersion::PdfVersion(uint64_t id, int fd, const struct stat& status, std::string shown,
                       std::vector<std::string> texts, std::string path,
                       std::function<int()> reopen, std::shared_ptr<OpenVersions> open)
    : id_(id),
      status_(status),
      shown_(std::move(shown)),
      texts_(std::move(texts)),
      path_(std::move(path)),
      reopen_(open ? std::move(reopen) : nullptr),
      open_(reopen_ ? std::move(open) : nullptr),
      fd_(std::make_shared<const Session::Descriptor>(fd)) {
  std::lock_guard<std::mutex> lock(check_mutex_);
  checked_ = status_;
}

PdfVersion::~PdfVersion() {
  if (open_) open_->Gone(this);
}

std::shared_ptr<const Session::Descriptor> PdfVersion::Descriptor() {
  std::shared_ptr<const Session::Descriptor> fd;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fd = fd_;
  }
  if (!fd) {
    // Never into an ended version: its file changed, or it promised what
    // its bytes did not keep.
    if (ended_.load() || !reopen_) {
      errno = ESTALE;
      return nullptr;
    }
    const int raw = reopen_();
    if (raw < 0) {
      // Only a limit is worth trying again.
      if (errno != EMFILE && errno != ENFILE) {
        End();
        errno = ESTALE;
      }
      return nullptr;
    }
    // Checked as every status of the file is: opened again, the path may
    // name another file, or this one with other bytes.
    auto opened = std::make_shared<const Session::Descriptor>(raw);
    bool same;
    {
      std::lock_guard<std::mutex> lock(check_mutex_);
      struct stat now;
      same = fstat(raw, &now) == 0 && Check(raw, now);
    }
    if (!same) {
      End();
      errno = ESTALE;
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!fd_) fd_ = std::move(opened);  // else another thread came first
    fd = fd_;
  }
  if (open_) open_->Used(this);
  return fd;
}

std::shared_ptr<const void> PdfVersion::Attached(
    const std::shared_ptr<const Session::Descriptor>& fd,
    const std::function<std::shared_ptr<const void>()>& make) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!attached_ || attached_to_ != fd.get()) {
    // What was made from a descriptor let go (and opened again) goes now.
    attached_ = make();
    attached_to_ = attached_ ? fd.get() : nullptr;
  }
  return attached_;
}

std::shared_ptr<const Session::Descriptor> PdfVersion::TakeIdle() {
  std::shared_ptr<const void> attached;  // dropped after the lock
  std::lock_guard<std::mutex> lock(mutex_);
  // Shares are made under the lock: one that goes meanwhile leaves it kept.
  if (!reopen_ || !fd_ || attached_.use_count() > 1) return nullptr;
  // Unused, what is attached goes first: it may hold a share of fd_.
  attached = std::move(attached_);
  attached_to_ = nullptr;
  if (fd_.use_count() > 1) return nullptr;
  return std::move(fd_);
}

int PdfVersion::pages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pages_;
}

void PdfVersion::SetPages(int pages) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pages_ != -1) return;
  pages_ = pages < 0 ? -2 : pages;
  if (pages > 0) sizes_.resize((static_cast<size_t>(pages) + kSizeBlock - 1) / kSizeBlock);
}

int64_t PdfVersion::Size(int page) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (page < 0 || page >= pages_) return -1;
  const std::unique_ptr<int32_t[]>& block = sizes_[static_cast<size_t>(page) / kSizeBlock];
  return block ? block[static_cast<size_t>(page) % kSizeBlock] : -1;
}

void PdfVersion::LearnSize(int page, int64_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (page < 0 || page >= pages_ || size < 0 || size > INT32_MAX) return;
  std::unique_ptr<int32_t[]>& block = sizes_[static_cast<size_t>(page) / kSizeBlock];
  if (!block) {
    block.reset(new int32_t[kSizeBlock]);
    std::fill(block.get(), block.get() + kSizeBlock, -1);
  }
  int32_t& known = block[static_cast<size_t>(page) % kSizeBlock];
  if (known < 0) known = static_cast<int32_t>(size);
}

bool PdfVersion::Check(int fd, const struct stat& now) {
  if (!digest_.empty() && cache::Unchanged(checked_, now)) return true;
  if (ChangeOf(status_, now) == FileChange::kOther) return false;
  // A status that moved with the links alone. While the bytes are being
  // read, what was read meanwhile cannot be told: the version ends. Else the
  // bytes as they are now tell, digested while they hold still.
  if (!digest_.empty() && uses_ > 0) return false;
  const std::string digest = cache::ContentDigest(fd, now.st_size);
  struct stat after;
  if (digest.empty() || fstat(fd, &after) != 0 || !cache::Unchanged(now, after)) {
    return false;
  }
  // The first look, before anything read the bytes: they are the version's.
  if (digest_.empty()) {
    digest_ = digest;
  } else if (digest != digest_) {
    return false;
  }
  checked_ = after;
  return true;
}

void PdfVersion::CheckNow(int fd, struct stat* now) {
  if (fstat(fd, now) != 0 || !Check(fd, *now)) End();
}

bool PdfVersion::CheckedNow(struct stat* seen, bool use) {
  if (ended_.load()) return false;
  const std::shared_ptr<const Session::Descriptor> fd = Descriptor();
  if (!fd) return false;
  std::lock_guard<std::mutex> lock(check_mutex_);
  struct stat now;
  CheckNow(fd->fd, &now);
  if (ended_.load()) return false;
  // Held until the last use finishes: the add-on reads the descriptor
  // checked here, and FinishUse looks at that one.
  if (use && uses_++ == 0) in_use_ = fd;
  *seen = now;
  return true;
}

bool PdfVersion::Intact() {
  struct stat seen;
  return CheckedNow(&seen, false);
}

bool PdfVersion::Holds(const struct stat& now) {
  if (ended_.load()) return false;
  {
    std::lock_guard<std::mutex> lock(check_mutex_);
    if (cache::Unchanged(checked_, now)) return true;
  }
  // The path names another file, or one changed otherwise than in its
  // links: whether the version's own file changed is for Intact to say.
  if (ChangeOf(status_, now) == FileChange::kOther) return false;
  return Intact();
}

bool PdfVersion::BeginUse(struct stat* seen) { return CheckedNow(seen, true); }

bool PdfVersion::FinishUse(const struct stat& seen) {
  std::lock_guard<std::mutex> lock(check_mutex_);
  const std::shared_ptr<const Session::Descriptor> fd = in_use_;
  if (--uses_ == 0) in_use_.reset();
  struct stat now;
  if (!fd || fstat(fd->fd, &now) != 0 || !cache::Unchanged(seen, now)) End();
  return !ended_.load();
}

std::string PdfVersion::digest() const {
  std::lock_guard<std::mutex> lock(check_mutex_);
  return digest_;
}

void PdfVersion::End() { ended_.store(true); }

}  // namespace cli
}  // namespace pdffolder
