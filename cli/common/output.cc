// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/common/output.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace pdffolder {
namespace cli {

namespace {
std::mutex stderr_mutex;    // keeps lines of concurrent workers whole
size_t progress_width = 0;  // of the progress line on stderr; 0 when none is shown
bool to_syslog = false;     // set once, before any thread
// Where there is no syslog: the messages file, its descriptor and bound.
std::string messages_path;
int messages_fd = -1;
uint64_t messages_bound = 0;
std::atomic<int> stdout_error{0};  // errno of the first failed write to stdout

// REQUIRES: stderr_mutex held.
void ClearProgress() {
  if (progress_width == 0) return;
  std::fprintf(stderr, "\r%s\r", std::string(progress_width, ' ').c_str());
  progress_width = 0;
}

int OpenMessages(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Appends one line, "2025-01-31 12:00:00 pdffolder[PID]: text", to the
// messages file. Past its bound the file becomes FILE.1 (the one before
// goes) and a new one begins, so that both hold at most twice the bound.
// Several mounts share the file: the lock keeps their lines whole, and the
// one that finds the file moved by another only follows it.
// REQUIRES: stderr_mutex held.
void AppendMessage(const std::string& text) {
  char when[32] = "";
  const time_t now = time(nullptr);
  struct tm parts;
  if (localtime_r(&now, &parts) != nullptr)
    strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &parts);
  const std::string line =
      std::string(when) + " pdffolder[" + std::to_string(getpid()) + "]: " + text + "\n";
  flock(messages_fd, LOCK_EX);
  struct stat mine, named;
  if (fstat(messages_fd, &mine) == 0 &&
      (stat(messages_path.c_str(), &named) != 0 || named.st_ino != mine.st_ino ||
       named.st_dev != mine.st_dev ||
       static_cast<uint64_t>(mine.st_size) + line.size() > messages_bound)) {
    const bool moved = stat(messages_path.c_str(), &named) != 0 || named.st_ino != mine.st_ino ||
                       named.st_dev != mine.st_dev;
    if (moved || rename(messages_path.c_str(), (messages_path + ".1").c_str()) == 0) {
      const int next = OpenMessages(messages_path);
      if (next >= 0) {
        flock(messages_fd, LOCK_UN);
        close(messages_fd);
        messages_fd = next;
        flock(messages_fd, LOCK_EX);
      }
    }
  }
  WriteAll(messages_fd, line.data(), line.size());
  flock(messages_fd, LOCK_UN);
}

// Whether something takes syslog's messages here (/dev/log), as syslog(3)
// itself cannot tell: without, they are lost.
bool SyslogListens() {
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, "/dev/log", sizeof(address.sun_path) - 1);
    const bool listens =
        connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    if (listens) return true;
  }
  return false;
}

// text as one line on stderr after prefix, where the progress line was; or
// to syslog at priority, which names the program itself; or to the
// messages file.
void WriteLine(int priority, const char* prefix, const std::string& text) {
  if (messages_fd >= 0) {
    std::lock_guard<std::mutex> lock(stderr_mutex);
    AppendMessage(text);
    return;
  }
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

bool ReadAt(int fd, void* buffer, size_t size, off_t offset) {
  uint8_t* at = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    const ssize_t n = pread(fd, at, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      // Nothing taken and no error: the disk is full, never a reason to try
      // again at once.
      errno = ENOSPC;
      return false;
    }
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

std::string MessagesFile() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/pdffolder/messages.log";
  const char* home = std::getenv("HOME");
  std::string base = home != nullptr && home[0] == '/' ? home : "";
  if (base.empty()) {
    const struct passwd* user = getpwuid(geteuid());
    if (user == nullptr || user->pw_dir == nullptr) return "";
    base = user->pw_dir;
  }
  return base + "/.local/state/pdffolder/messages.log";
}

bool KeepMessagesIn(const std::string& path, uint64_t bound) {
  if (messages_fd >= 0) close(messages_fd);
  messages_fd = -1;
  if (path.empty()) return false;
  // The folders up to the file, private as the page cache's are: the
  // messages name the user's files.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0700);
  }
  const int fd = OpenMessages(path);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    if (fd >= 0) close(fd);
    return false;
  }
  fchmod(fd, 0600);
  messages_path = path;
  messages_fd = fd;
  messages_bound = bound;
  return true;
}

void ReportToSyslog() {
  to_syslog = true;
  if (!SyslogListens()) KeepMessagesIn(MessagesFile(), kMessagesBound);
}

}  // namespace cli
}  // namespace pdffolder
