// SPDX-License-Identifier: GPL-2.0-or-later
// The fault seam of the stand-in host, for tests only: forwards every call
// to the services it wraps, counts the calls per location and applies the
// faults set for a location (the exact text the add-on passes).
//
// Thread-safe. The target must outlive the wrapper.
#ifndef PDFFOLDER_TESTS_HOST_FAULT_SERVICES_H_
#define PDFFOLDER_TESTS_HOST_FAULT_SERVICES_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "host/services.h"

namespace pdffolder {
namespace host {

// Faults injected for one location.
struct Faults {
  bool fail_stat = false;             // StatFile answers false
  bool fail_open = false;             // OpenFile answers null
  std::optional<int64_t> length;      // GetFileLength answers this instead
  int64_t max_read = -1;              // each ReadFile delivers at most this many bytes
  int reads_before_failure = -1;      // after this many reads, ReadFile answers read_failure
  int64_t read_failure = 0;           // 0 or a negative count
  int64_t mtime_shift = 0;            // added to modificationTime by StatFile
  std::optional<uint64_t> stat_size;  // StatFile reports this size instead
  int64_t mtime_step = 0;             // each StatFile adds this once more than the last
  std::optional<int64_t> read_claim;  // ReadFile reports this count, whatever it delivered
};

class FaultServices : public ServicesWrapper {
 public:
  explicit FaultServices(Services* target) : ServicesWrapper(target) {}
  void SetFaults(const std::string& location, const Faults& faults);
  void ClearFaults();

  int StatCount(const std::string& location) const;
  int OpenCount(const std::string& location) const;
  int CloseCount(const std::string& location) const;
  int ReadCount(const std::string& location) const;
  // Files opened through this wrapper and not closed yet, over all locations.
  int OpenFiles() const;

  bool StatFile(const char* location, STAT_STRUCTURE* status) override;
  void* OpenFile(const char* location, uint32_t flags) override;
  int64_t ReadFile(void* file, void* buffer, uint64_t size) override;
  int64_t GetFileLength(void* file) override;
  void CloseFile(void* file) override;

 private:
  struct Counts {
    int stats = 0, opens = 0, closes = 0, reads = 0;
  };
  struct OpenFileState {
    std::string location;
    int reads = 0;
  };
  // REQUIRES: mutex_ held.
  Faults FaultsFor(const std::string& location) const;

  mutable std::mutex mutex_;
  // mutex_ protects the following state.
  std::map<std::string, Faults> faults_;
  std::map<std::string, Counts> counts_;
  std::map<void*, OpenFileState> open_files_;
};

}  // namespace host
}  // namespace pdffolder

#endif  // PDFFOLDER_TESTS_HOST_FAULT_SERVICES_H_
