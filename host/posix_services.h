// SPDX-License-Identifier: GPL-2.0-or-later
// The host's services over the local file system: a location is a local
// path, opened O_RDONLY | O_CLOEXEC. StatFile gives whole seconds: timeA the
// last access, modificationTime the last modification, timeB the last status
// change; it leaves the host's reserved bytes alone and the record untouched
// on failure. ReadFile answers what read(2) gave (retried on EINTR), -1 on an
// error.
//
// Thread-safe. Logs go to the sink given, when not null; it must outlive
// the services.
#ifndef PDFFOLDER_HOST_POSIX_SERVICES_H_
#define PDFFOLDER_HOST_POSIX_SERVICES_H_

#include <cstdint>

#include "host/log_sink.h"
#include "host/services.h"

namespace pdffolder {
namespace host {

class PosixServices : public Services {
 public:
  explicit PosixServices(LogSink* sink) : sink_(sink) {}
  void Log(int32_t level, const char* text) override;
  bool StatFile(const char* location, STAT_STRUCTURE* status) override;
  void* OpenFile(const char* location, uint32_t flags) override;
  int64_t ReadFile(void* file, void* buffer, uint64_t size) override;
  int64_t GetFileLength(void* file) override;
  void CloseFile(void* file) override;

 private:
  LogSink* const sink_;
};

}  // namespace host
}  // namespace pdffolder

#endif  // PDFFOLDER_HOST_POSIX_SERVICES_H_
