/*
 * Diverts descriptor 2 into a pipe that a copier thread reads line by line, passing on to the
 * original stderr whatever lacks the poppler prefix. The destructor undoes this in a fixed order:
 * flush, restore, join, close. A negative saved_stderr_ means that setup failed, so there is no
 * thread to join.
 */
#include "cli/stderr_filter.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pdffolder {
namespace cli {

namespace {

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

StderrFilter::StderrFilter() {
  int fds[2];
  if (pipe(fds) != 0) return;
  saved_stderr_ = dup(STDERR_FILENO);
  if (saved_stderr_ < 0 || dup2(fds[1], STDERR_FILENO) < 0) {
    close(fds[0]);
    close(fds[1]);
    if (saved_stderr_ >= 0) close(saved_stderr_);
    saved_stderr_ = -1;
    return;
  }
  // Descriptor 2 must be the pipe's only write end, or the destructor's dup2 would bring no end of
  // file and join would wait forever.
  close(fds[1]);
  const int out = saved_stderr_;
  copier_ = std::thread([in = fds[0], out] {
    FILE* lines = fdopen(in, "r");
    if (lines == nullptr) {
      close(in);
      return;
    }
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, lines)) > 0) {
      if (std::strncmp(line, "poppler/", 8) != 0) WriteAll(out, line, static_cast<size_t>(length));
    }
    std::free(line);
    std::fclose(lines);
  });
}

StderrFilter::~StderrFilter() {
  if (saved_stderr_ < 0) return;
  std::fflush(stderr);
  dup2(saved_stderr_, STDERR_FILENO);  // closes the pipe's last writer
  copier_.join();
  // Closed only after the join, because the copier writes to this descriptor until its last line.
  close(saved_stderr_);
}

}  // namespace cli
}  // namespace pdffolder
