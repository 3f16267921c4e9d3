// SPDX-License-Identifier: GPL-2.0-or-later
// What the add-on logs, collected by the stand-in host.
//
// Thread-safe: the add-on logs from whichever thread calls it.
#ifndef PDFFOLDER_HOST_LOG_SINK_H_
#define PDFFOLDER_HOST_LOG_SINK_H_

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "port/thread_annotations.h"

namespace pdffolder {
namespace host {

struct LogRecord {
  int32_t level;
  std::string text;
  bool operator==(const LogRecord& other) const {
    return level == other.level && text == other.text;
  }
};

inline std::ostream& operator<<(std::ostream& out, const LogRecord& record) {
  return out << record.level << " \"" << record.text << "\"";
}

class LogSink {
 public:
  // When echo_level >= 0, records at or above it are also written to stderr.
  explicit LogSink(int echo_level = -1) : echo_level_(echo_level) {}
  void Add(int32_t level, const std::string& text);
  std::vector<LogRecord> Records() const;
  // Texts of the records at exactly level.
  std::vector<std::string> Texts(int32_t level) const;
  void Clear();

 private:
  const int echo_level_;
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_ GUARDED_BY(mutex_);
};

}  // namespace host
}  // namespace pdffolder

#endif  // PDFFOLDER_HOST_LOG_SINK_H_
