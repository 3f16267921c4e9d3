// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/cache/trim.h"

#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace pdffolder {
namespace cache {

bool Trimmer::Scan(bool remove_stale) {
  if (!ScanFolder(dir_fd_, remove_stale, false, &scan_)) return false;
  Count();
  known_ = SpaceOf(dir_fd_, &space_);
  return true;
}

bool Trimmer::RoomNeeded() const { return OverBound(); }

void Trimmer::Count() {
  used_ = 0;
  held_.clear();
  for (const PageFile& file : scan_.pages) {
    if (!file.whole) continue;
    used_ += file.size;
    held_[file.document] += file.size;
  }
}

void Trimmer::Remove(const PageFile& file) {
  if (!RemoveIfUnchanged(dir_fd_, file)) return;
  used_ -= file.size;
  held_[file.document] -= file.size;
}

void Trimmer::CheckHeaders() {
  for (PageFile& file : scan_.pages) {
    if (file.whole) file.whole = LooksWhole(dir_fd_, file.name, file.size);
  }
  Count();
}

void Trimmer::RemoveJunk() {
  // What is not a whole page of the cache's never pushes one out.
  for (const PageFile& file : scan_.pages) {
    if (!file.whole) RemoveIfUnchanged(dir_fd_, file);
  }
}

std::set<std::string> Trimmer::GoneDocuments(const std::shared_ptr<SourceChecks>& checks) {
  std::vector<FoundRecord> records;
  for (const std::string& name : scan_.sources) {
    FoundRecord found{name, {}};
    if (ReadSourceFile(dir_fd_, name, &found.record)) records.push_back(std::move(found));
  }
  const std::set<std::string> gone_records = GoneSources(checks, records);
  std::set<std::string> gone;
  for (const std::string& name : scan_.sources) {
    std::string document;
    if (!ParseSourceFileName(name.c_str(), &document)) continue;
    if (gone_records.count(name) != 0) {
      gone.insert(document);
    } else if (held_.count(document) == 0 && OlderThan(dir_fd_, name.c_str(), kStaleSeconds)) {
      unlinkat(dir_fd_, name.c_str(), 0);  // a record whose pages all went
    }
  }
  return gone;
}

void Trimmer::RemoveGone(const std::shared_ptr<SourceChecks>& checks) {
  // The pages of a PDF file that is gone or was replaced will never be
  // asked for again.
  const std::set<std::string> gone = GoneDocuments(checks);
  std::vector<PageFile> live;
  for (const PageFile& file : scan_.pages) {
    if (!file.whole) continue;
    if (gone.count(file.document) == 0) {
      live.push_back(file);
    } else {
      Remove(file);
    }
  }
  for (const std::string& document : gone) {
    unlinkat(dir_fd_, SourceFileName(document).c_str(), 0);
  }
  scan_.pages = std::move(live);
}

void Trimmer::MakeOwnRoom() {
  const std::string& document = goal_.document;
  if (document.empty() || goal_.needed > Share() || held_[document] + goal_.needed <= Share()) {
    return;
  }
  // The document makes room among its own pages, the least recently used
  // first, down to nine tenths of its share, so that the next trim for it
  // is a tenth away.
  SortByUse();
  for (const PageFile& file : scan_.pages) {
    if (held_[document] + goal_.needed <= Share() / 10 * 9) break;
    if (file.whole && file.document == document) Remove(file);
  }
}

void Trimmer::RemoveLeastRecentlyUsed() {
  known_ = SpaceOf(dir_fd_, &space_);
  if (!OverBound()) return;
  SortByUse();
  for (const PageFile& file : scan_.pages) {
    if (used_ + goal_.needed <= Bound() / 10 * 9 && !Crowded()) break;
    if (file.whole) Remove(file);
    known_ = SpaceOf(dir_fd_, &space_);
  }
}

void Trimmer::SortByUse() {
  if (sorted_) return;
  sorted_ = true;
  std::sort(scan_.pages.begin(), scan_.pages.end(),
            [](const PageFile& a, const PageFile& b) { return Earlier(a.used, b.used); });
}

std::map<std::string, int64_t> Trimmer::TakeHeld() {
  held_.erase(std::string());
  return std::move(held_);
}

}  // namespace cache
}  // namespace pdffolder
