// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/common/output.h"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace pdffolder {
namespace cli {

namespace {
std::mutex stderr_mutex;    // keeps lines of concurrent workers whole
size_t progress_width = 0;  // of the progress line on stderr; 0 when none is shown
bool to_syslog = false;     // set once, before any thread
std::atomic<int> stdout_error{0};  // errno of the first failed write to stdout

// REQUIRES: stderr_mutex held.
void ClearProgress() {
  if (progress_width == 0) return;
  std::fprintf(stderr, "\r%s\r", std::string(progress_width, ' ').c_str());
  progress_width = 0;
}

// text as one line on stderr after prefix, where the progress line was; or
// to syslog at priority, which names the program itself.
void WriteLine(int priority, const char* prefix, const std::string& text) {
  if (to_syslog) {
    syslog(priority, "%s", text.c_str());
    return;
  }
  std::lock_guard<std::mutex> lock(stderr_mutex);
  ClearProgress();
  std::fprintf(stderr, "%s%s\n", prefix, text.c_str());
}

void KeepStdoutError(int error) {
  int none = 0;
  stdout_error.compare_exchange_strong(none, error != 0 ? error : EIO);
}

}  // namespace

void PrintError(const std::string& text) { WriteLine(LOG_ERR, "pdffolder: ", text); }

void PrintDiagnostic(const std::string& line) { WriteLine(LOG_INFO, "", line); }

void ShowProgress(const std::string& line) {
  std::lock_guard<std::mutex> lock(stderr_mutex);
  const size_t pad = progress_width > line.size() ? progress_width - line.size() : 0;
  std::fprintf(stderr, "\r%s%s", line.c_str(), std::string(pad, ' ').c_str());
  std::fflush(stderr);
  progress_width = std::max<size_t>(line.size(), 1);
}

void EndProgress() {
  std::lock_guard<std::mutex> lock(stderr_mutex);
  if (progress_width == 0) return;
  std::fputc('\n', stderr);
  progress_width = 0;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool PrintOut(const char* format, ...) {
  errno = 0;
  std::va_list args;
  va_start(args, format);
  const int printed = std::vprintf(format, args);
  va_end(args);
  if (printed < 0) KeepStdoutError(errno);
  return stdout_error.load() == 0;
}

bool PutOut(const std::string& text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) KeepStdoutError(errno);
  return stdout_error.load() == 0;
}

bool FlushOut() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) KeepStdoutError(errno);
  return stdout_error.load() == 0;
}

bool FinishOutput() {
  FlushOut();
  const int error = stdout_error.load();
  if (error == 0) return true;
  if (error == EPIPE) {
    // The reader has had enough (| head): end as every program in a pipe
    // does, quietly, by the signal that a tool which ignored it (extract,
    // to finish its files) was spared.
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
  }
  PrintError(std::string("standard output: ") + std::strerror(error));
  return false;
}

void ReportToSyslog() { to_syslog = true; }

}  // namespace cli
}  // namespace pdffolder
