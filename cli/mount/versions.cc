// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/mount/versions.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <list>
#include <utility>
#include <vector>

#include "cli/common/parallel_locations.h"

namespace pdffolder {
namespace cli {

PdfVersions::PdfVersions(Session* session, int lanes) : session_(session), lanes_(lanes) {}

PdfVersions::PdfVersions(Session* session, std::string path, std::string shown, int lanes)
    : PdfVersions(session, lanes) {
  AddPath(std::move(path), std::move(shown));
}

void PdfVersions::AddPath(std::string path, std::string shown) {
  auto source = std::make_shared<Source>();
  source->stat = [path](struct stat* now) { return stat(path.c_str(), now) == 0 ? 0 : errno; };
  source->open = [path] {
    int fd;
    do {
      fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
  };
  source->text = std::move(path);
  source->shown = std::move(shown);
  std::lock_guard<std::mutex> lock(mutex_);
  files_[kRootInode].source = std::move(source);
}

PdfVersions::~PdfVersions() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [id, live] : live_) {
    for (int lane = 0; lane < live.version->lanes(); ++lane) {
      session_->StopServing(live.version->Text(lane));
    }
  }
  live_.clear();
}

void PdfVersions::AddFile(uint64_t file, Source source) {
  std::lock_guard<std::mutex> lock(mutex_);
  File& added = files_[file];
  // The first source stays: two threads may both find HasFile false and add the same key, and the
  // later one changes nothing.
  if (!added.source) added.source = std::make_shared<const Source>(std::move(source));
}

bool PdfVersions::HasFile(uint64_t file) {
  std::lock_guard<std::mutex> lock(mutex_);
  return files_.count(file) != 0;
}

void PdfVersions::KeepOpen(size_t max) { open_ = std::make_shared<OpenVersions>(max); }

void PdfVersions::LetGoIdle() {
  if (open_) open_->LetGoIdle();
}

void PdfVersions::RemoveFile(uint64_t file) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = files_.find(file);
  if (it == files_.end()) return;
  // Read before the erase, and the erase comes before RetireIfIdle, which would otherwise still
  // find the version current and keep it. A current of 0 finds nothing in live_, since ids start
  // at 1.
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
  return Made(file, *source, fd, opened);
}

std::shared_ptr<PdfVersion> PdfVersions::Made(uint64_t file, const Source& source, int fd,
                                              const struct stat& opened) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto known = files_.find(file);
  if (known == files_.end()) {
    close(fd);
    errno = ENOENT;  // removed meanwhile
    return nullptr;
  }
  // Another thread may have come first with the same file.
  const auto current = live_.find(known->second.current);
  if (current != live_.end() && !current->second.version->ended() &&
      ChangeOf(current->second.version->status(), opened) == FileChange::kNone) {
    close(fd);
    return current->second.version;
  }
  const uint64_t id = next_id_++;
  std::vector<std::string> texts;
  for (int lane = 0; lane < lanes_; ++lane) {
    // Texts no other version uses, so that the add-on never takes one
    // version's document for another's, whatever their sizes and times.
    texts.push_back(ParallelLocation(source.text, static_cast<size_t>(lane)) + "#" +
                    std::to_string(id));
  }
  // The path's own file keeps its descriptor: the single file mounted goes
  // on reading a version whose path names another file.
  auto version = std::make_shared<PdfVersion>(
      id, fd, opened, source.shown, texts, source.text,
      file == kRootInode ? std::function<int()>() : source.open, open_);
  const std::weak_ptr<PdfVersion> weak = version;
  auto served = std::make_shared<const Session::ServedFile>(
      opened, source.shown, [weak]() -> std::shared_ptr<const Session::Descriptor> {
        const std::shared_ptr<PdfVersion> served_version = weak.lock();
        return served_version ? served_version->Descriptor() : nullptr;
      });
  for (const std::string& text : texts) session_->ServeOpenFile(text, served);
  if (file != kRootInode && open_) open_->Used(version.get());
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
  // Capped because lookups is unsigned: forgetting 5 of 2 leaves 0 instead of wrapping to a huge
  // count that would keep the version for good.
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
  for (int lane = 0; lane < it->second.version->lanes(); ++lane) {
    session_->StopServing(it->second.version->Text(lane));
  }
  if (retired_) retired_(it->first);
  live_.erase(it);
}

}  // namespace cli
}  // namespace pdffolder
