// SPDX-License-Identifier: GPL-2.0-or-later
// What the host offers an add-on besides its tables: a log and read-only
// access to files by location. The host's C tables (host/host.h) forward
// every call the add-on makes to one Services object.
//
// The add-on calls them from whichever thread calls it, so services that serve
// an add-on used from several threads must be thread-safe. A location is the
// exact text the add-on passes.
#ifndef PDFFOLDER_HOST_SERVICES_H_
#define PDFFOLDER_HOST_SERVICES_H_

#include <cstdint>

#include "frame/orvex_abi.h"

namespace pdffolder {
namespace host {

class Services {
 public:
  virtual ~Services() = default;
  virtual void Log(int32_t level, const char* text) = 0;
  // True when status was filled.
  virtual bool StatFile(const char* location, STAT_STRUCTURE* status) = 0;
  // Null on failure. Files are released by CloseFile only.
  virtual void* OpenFile(const char* location, uint32_t flags) = 0;
  virtual int64_t ReadFile(void* file, void* buffer, uint64_t size) = 0;
  virtual int64_t GetFileLength(void* file) = 0;
  virtual void CloseFile(void* file) = 0;
};

// Forwards every call to target, which must outlive it. A subclass overrides
// the calls it changes, as a test does to inject a fault.
class ServicesWrapper : public Services {
 public:
  explicit ServicesWrapper(Services* target) : target_(target) {}
  void Log(int32_t level, const char* text) override { target_->Log(level, text); }
  bool StatFile(const char* location, STAT_STRUCTURE* status) override {
    return target_->StatFile(location, status);
  }
  void* OpenFile(const char* location, uint32_t flags) override {
    return target_->OpenFile(location, flags);
  }
  int64_t ReadFile(void* file, void* buffer, uint64_t size) override {
    return target_->ReadFile(file, buffer, size);
  }
  int64_t GetFileLength(void* file) override { return target_->GetFileLength(file); }
  void CloseFile(void* file) override { target_->CloseFile(file); }

 protected:
  Services* target() const { return target_; }

 private:
  Services* const target_;
};

}  // namespace host
}  // namespace pdffolder

#endif  // PDFFOLDER_HOST_SERVICES_H_
