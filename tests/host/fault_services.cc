// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/host/fault_services.h"

namespace pdffolder {
namespace host {

// Replaces the whole set for the location rather than merging with it. Faults are looked up again
// on each call, so a change also reaches files that are already open.
void FaultServices::SetFaults(const std::string& location, const Faults& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_[location] = faults;
}

// Counts and open files stay, so later calls go on from the numbers reached so far.
void FaultServices::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

int FaultServices::StatCount(const std::string& location) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counts_.find(location);
  return it == counts_.end() ? 0 : it->second.stats;
}

// Counts attempts, including those refused by a fault or by the target, so it may exceed
// CloseCount with no file left open.
int FaultServices::OpenCount(const std::string& location) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counts_.find(location);
  return it == counts_.end() ? 0 : it->second.opens;
}

int FaultServices::CloseCount(const std::string& location) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counts_.find(location);
  return it == counts_.end() ? 0 : it->second.closes;
}

int FaultServices::ReadCount(const std::string& location) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counts_.find(location);
  return it == counts_.end() ? 0 : it->second.reads;
}

int FaultServices::OpenFiles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(open_files_.size());
}

// Returns a copy, so callers can go on using it after they release the lock. A location without
// faults gets the defaults, which change nothing.
Faults FaultServices::FaultsFor(const std::string& location) const {
  auto it = faults_.find(location);
  return it == faults_.end() ? Faults() : it->second;
}

bool FaultServices::StatFile(const char* location, STAT_STRUCTURE* status) {
  // A null location cannot be made into a map key, so it goes on uncounted and without faults.
  if (location == nullptr) return target()->StatFile(location, status);
  Faults faults;
  int earlier_stats;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    earlier_stats = counts_[location].stats++;
    faults = FaultsFor(location);
  }
  if (faults.fail_stat) return false;
  if (!target()->StatFile(location, status)) return false;
  // With a shift of 10 and a step of 5, the first call adds 10, the second 15 and the third 20.
  // Calls that failed also move the step on.
  status->modificationTime += faults.mtime_shift + faults.mtime_step * earlier_stats;
  if (faults.stat_size) status->size = *faults.stat_size;
  return true;
}

void* FaultServices::OpenFile(const char* location, uint32_t flags) {
  if (location == nullptr) return target()->OpenFile(location, flags);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_[location].opens++;
    // The attempt is already counted here, and the target never sees it.
    if (FaultsFor(location).fail_open) return nullptr;
  }
  void* file = target()->OpenFile(location, flags);
  if (file != nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The read count starts at 0 for each opened file, so reads_before_failure applies per open,
    // while ReadCount adds up over the location.
    open_files_[file] = OpenFileState{location, 0};
  }
  return file;
}

int64_t FaultServices::ReadFile(void* file, void* buffer, uint64_t size) {
  std::optional<int64_t> claim;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_files_.find(file);
    if (it != open_files_.end()) {
      OpenFileState& state = it->second;
      counts_[state.location].reads++;
      const Faults faults = FaultsFor(state.location);
      const int earlier_reads = state.reads++;
      // With reads_before_failure at 2, the first two reads pass and the third returns
      // read_failure, leaving the buffer untouched. At 0 the first read fails already.
      if (faults.reads_before_failure >= 0 && earlier_reads >= faults.reads_before_failure) {
        return faults.read_failure;
      }
      // The sign is tested first because -1, meaning no limit, would turn into a huge value in the
      // unsigned cast.
      if (faults.max_read >= 0 && size > static_cast<uint64_t>(faults.max_read)) {
        size = static_cast<uint64_t>(faults.max_read);
      }
      claim = faults.read_claim;
    }
  }
  const int64_t delivered = target()->ReadFile(file, buffer, size);
  // A claim replaces only the count, even a failing one; the buffer holds what the target really
  // delivered.
  return claim ? *claim : delivered;
}

int64_t FaultServices::GetFileLength(void* file) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_files_.find(file);
    if (it != open_files_.end()) {
      const Faults faults = FaultsFor(it->second.location);
      // The target is not asked when a length is set. Files not opened through this wrapper get
      // the target's answer.
      if (faults.length) return *faults.length;
    }
  }
  return target()->GetFileLength(file);
}

void FaultServices::CloseFile(void* file) {
  {
    // Forgotten before the target closes it: afterwards the same pointer may
    // come back from another thread's OpenFile.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_files_.find(file);
    if (it != open_files_.end()) {
      // Counted before the erase, because the location lives in the entry being removed.
      counts_[it->second.location].closes++;
      open_files_.erase(it);
    }
  }
  target()->CloseFile(file);
}

}  // namespace host
}  // namespace pdffolder
