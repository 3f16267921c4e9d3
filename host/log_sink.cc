// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/log_sink.h"

#include <cstdio>

namespace pdffolder {
namespace host {

void LogSink::Add(int32_t level, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(LogRecord{level, text});
  // Under the lock so that lines from several threads do not interleave.
  if (echo_level_ >= 0 && level >= echo_level_) {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

std::vector<LogRecord> LogSink::Records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

std::vector<std::string> LogSink::Texts(int32_t level) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  for (const LogRecord& record : records_) {
    if (record.level == level) texts.push_back(record.text);
  }
  return texts;
}

void LogSink::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

}  // namespace host
}  // namespace pdffolder
