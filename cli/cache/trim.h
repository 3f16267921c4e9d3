// SPDX-License-Identifier: GPL-2.0-or-later
// One trim of the cache folder, in its phases: what is under a page's name
// but is not a whole page of the cache's (junk) goes first, then the pages of
// documents whose PDF file is gone or was replaced, then a document at its
// share makes room among its own pages, and then the least recently used
// pages go until nine tenths of the bound hold the cache and what is about
// to be written, and the file system keeps its last 5%.
//
// A Trimmer belongs to one thread; PageCache runs one at a time per process
// and, through a lock on the folder, per folder. Each removal checks that
// the file is still the one scanned, so that a file system without locks is
// trimmed all the same.
#ifndef PDFFOLDER_CLI_CACHE_TRIM_H_
#define PDFFOLDER_CLI_CACHE_TRIM_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "cli/cache/cache_space.h"
#include "cli/cache/folder_scan.h"
#include "cli/cache/source_checks.h"

namespace pdffolder {
namespace cache {

struct TrimGoal {
  int64_t max_bytes = 0;
  int document_share = 1;
  int64_t needed = 0;    // bytes about to be written
  std::string document;  // whose they are (its key's hex); empty: nobody's
};

class Trimmer {
 public:
  Trimmer(int dir_fd, const TrimGoal& goal) : dir_fd_(dir_fd), goal_(goal) {}

  // Looks over the folder (removing stale temporary files when
  // remove_stale) and counts it. False when it cannot be read.
  bool Scan(bool remove_stale);
  // Whether what is about to be written does not fit, as counted.
  bool RoomNeeded() const;

  // The phases, in their order. Each header is read to tell the cache's
  // pages from junk of a plausible size: a look costs more than the scan.
  void CheckHeaders();
  void RemoveJunk();
  void RemoveGone(const std::shared_ptr<SourceChecks>& checks);
  void MakeOwnRoom();
  void RemoveLeastRecentlyUsed();

  // The page bytes the folder holds now, in all and by document.
  int64_t used() const { return used_; }
  std::map<std::string, int64_t> TakeHeld();

 private:
  void Count();
  int64_t Bound() const {
    return known_ ? BoundOf(goal_.max_bytes, space_, used_) : goal_.max_bytes;
  }
  int64_t Share() const { return Bound() / goal_.document_share; }
  bool Crowded() const { return known_ && space_.available - goal_.needed < KeptFree(space_); }
  bool OverBound() const { return used_ + goal_.needed > Bound() || Crowded(); }
  void Remove(const PageFile& file);
  // The pages in the eviction's order, least recently used first.
  void SortByUse();
  // The documents whose records name a PDF file that is gone or replaced;
  // records of documents without pages go once they are old.
  std::set<std::string> GoneDocuments(const std::shared_ptr<SourceChecks>& checks);

  const int dir_fd_;
  const TrimGoal goal_;
  FolderScan scan_;
  int64_t used_ = 0;
  std::map<std::string, int64_t> held_;  // by document
  Space space_;
  bool known_ = false;  // whether space_ is
  bool sorted_ = false;
};

}  // namespace cache
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_CACHE_TRIM_H_
