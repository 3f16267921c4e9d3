// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/mount/versions.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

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

PdfVersion::PdfVersion(uint64_t id, std::shared_ptr<const Session::ServedFile> file,
                       std::vector<std::string> texts, std::string path)
    : id_(id), file_(std::move(file)), texts_(std::move(texts)), path_(std::move(path)) {
  std::lock_guard<std::mutex> lock(check_mutex_);
  checked_ = file_->status;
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

bool PdfVersion::Check(const struct stat& now) {
  if (!digest_.empty() && cache::Unchanged(checked_, now)) return true;
  if (ChangeOf(file_->status, now) == FileChange::kOther) return false;
  // A status that moved with the links alone. While the bytes are being
  // read, what was read meanwhile cannot be told: the version ends. Else the
  // bytes as they are now tell, digested while they hold still.
  if (!digest_.empty() && uses_ > 0) return false;
  const std::string digest = cache::ContentDigest(file_->fd, now.st_size);
  struct stat after;
  if (digest.empty() || fstat(file_->fd, &after) != 0 || !cache::Unchanged(now, after)) {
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

bool PdfVersion::Intact() {
  if (ended_.load()) return false;
  std::lock_guard<std::mutex> lock(check_mutex_);
  struct stat now;
  if (fstat(file_->fd, &now) != 0 || !Check(now)) End();
  return !ended_.load();
}

bool PdfVersion::Holds(const struct stat& now) {
  if (ended_.load()) return false;
  {
    std::lock_guard<std::mutex> lock(check_mutex_);
    if (cache::Unchanged(checked_, now)) return true;
  }
  // The path names another file, or one changed otherwise than in its
  // links: whether the version's own file changed is for Intact to say.
  if (ChangeOf(file_->status, now) == FileChange::kOther) return false;
  return Intact();
}

bool PdfVersion::BeginUse(struct stat* seen) {
  if (ended_.load()) return false;
  std::lock_guard<std::mutex> lock(check_mutex_);
  struct stat now;
  if (fstat(file_->fd, &now) != 0 || !Check(now)) End();
  if (ended_.load()) return false;
  ++uses_;
  *seen = now;
  return true;
}

bool PdfVersion::FinishUse(const struct stat& seen) {
  std::lock_guard<std::mutex> lock(check_mutex_);
  --uses_;
  struct stat now;
  if (fstat(file_->fd, &now) != 0 || !cache::Unchanged(seen, now)) End();
  return !ended_.load();
}

std::string PdfVersion::digest() const {
  std::lock_guard<std::mutex> lock(check_mutex_);
  return digest_;
}

void PdfVersion::End() { ended_.store(true); }

PdfVersions::PdfVersions(Session* session, std::string path, std::string shown, int slots)
    : session_(session), slots_(slots) {
  auto source = std::make_shared<Source>();
  source->stat = [path](struct stat* now) { return stat(path.c_str(), now) == 0 ? 0 : errno; };
  source->open = [path] {
    int fd;
    do {
      fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
  };
  source->text = path;
  source->shown = std::move(shown);
  std::lock_guard<std::mutex> lock(mutex_);
  files_[kRootInode].source = std::move(source);
}

PdfVersions::~PdfVersions() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [id, live] : live_) {
    for (int slot = 0; slot < live.version->slots(); ++slot) {
      session_->StopServing(live.version->Text(slot));
    }
  }
  live_.clear();
}

void PdfVersions::AddFile(uint64_t file, Source source) {
  std::lock_guard<std::mutex> lock(mutex_);
  File& added = files_[file];
  if (!added.source) added.source = std::make_shared<const Source>(std::move(source));
}

bool PdfVersions::HasFile(uint64_t file) {
  std::lock_guard<std::mutex> lock(mutex_);
  return files_.count(file) != 0;
}

void PdfVersions::RemoveFile(uint64_t file) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = files_.find(file);
  if (it == files_.end()) return;
  const uint64_t current = it->second.current;
  files_.erase(it);
  const auto live = live_.find(current);
  if (live != live_.end()) RetireIfIdle(live);
}

std::shared_ptr<PdfVersion> PdfVersions::Current() { return Current(kRootInode); }

std::shared_ptr<PdfVersion> PdfVersions::Current(uint64_t file) {
  std::shared_ptr<const Source> source;
  std::shared_ptr<PdfVersion> last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = files_.find(file);
    if (known == files_.end()) {
      errno = ENOENT;
      return nullptr;
    }
    source = known->second.source;
    const auto current = live_.find(known->second.current);
    if (current != live_.end()) last = current->second.version;
  }
  struct stat now;
  const int stated = source->stat(&now);
  // A file that is gone (deleted, or between a removal and a new file)
  // leaves its last version in place: its descriptor still reads it. Its
  // bytes may be digested here, outside the lock.
  if (last && !last->ended() && (stated != 0 || last->Holds(now))) return last;
  if (stated != 0) {
    errno = stated;
    return nullptr;
  }
  // A new version: its own descriptor, whose status is what it is from now
  // on (the path may change again between the stat and the open).
  const int fd = source->open();
  if (fd < 0) return nullptr;
  struct stat opened;
  if (fstat(fd, &opened) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  auto served = std::make_shared<const Session::ServedFile>(fd, opened, source->shown);
  std::lock_guard<std::mutex> lock(mutex_);
  const auto known = files_.find(file);
  if (known == files_.end()) {
    errno = ENOENT;  // removed meanwhile
    return nullptr;
  }
  // Another thread may have come first with the same file.
  const auto current = live_.find(known->second.current);
  if (current != live_.end() && !current->second.version->ended() &&
      ChangeOf(current->second.version->status(), opened) == FileChange::kNone) {
    return current->second.version;
  }
  const uint64_t id = next_id_++;
  std::vector<std::string> texts;
  for (int slot = 0; slot < slots_; ++slot) {
    // Texts no other version uses, so that the add-on never takes one
    // version's document for another's, whatever their sizes and times.
    texts.push_back(source->text + "#" + std::to_string(id) + "." + std::to_string(slot));
    session_->ServeOpenFile(texts.back(), served);
  }
  auto version = std::make_shared<PdfVersion>(id, served, std::move(texts), source->text);
  Entry& entry = live_[id];
  entry.version = version;
  entry.file = file;
  const uint64_t previous = known->second.current;
  known->second.current = id;
  const auto old = live_.find(previous);
  if (old != live_.end()) RetireIfIdle(old);
  return version;
}

std::shared_ptr<PdfVersion> PdfVersions::Find(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto live = live_.find(id);
  return live == live_.end() ? nullptr : live->second.version;
}

void PdfVersions::Looked(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto live = live_.find(id);
  if (live != live_.end()) ++live->second.lookups;
}

void PdfVersions::Forget(uint64_t id, uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto live = live_.find(id);
  if (live == live_.end()) return;
  live->second.lookups -= std::min(count, live->second.lookups);
  RetireIfIdle(live);
}

size_t PdfVersions::Live() {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_.size();
}

void PdfVersions::RetireIfIdle(std::map<uint64_t, Entry>::iterator it) {
  if (it->second.lookups > 0) return;
  const auto file = files_.find(it->second.file);
  if (file != files_.end() && file->second.current == it->first) return;
  // Renders under way keep their share of the version and of its file.
  for (int slot = 0; slot < it->second.version->slots(); ++slot) {
    session_->StopServing(it->second.version->Text(slot));
  }
  if (retired_) retired_(it->first);
  live_.erase(it);
}

}  // namespace cli
}  // namespace pdffolder
