// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/common/input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "cli/common/output.h"

namespace pdffolder {
namespace cli {

namespace {

// Why the file of this type is no PDF file to read, or null when it may be
// one. Decided on the status alone, so a device is never opened.
const char* RefusalOf(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory, not a PDF file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a PDF file";
  if (S_ISSOCK(mode)) return "is a socket, not a PDF file";
  return nullptr;
}

// Reads fd to its end, or until bytes holds more than the add-on's limit.
bool ReadWhole(int fd, const std::string& shown, std::string* bytes) {
  char buffer[65536];
  while (static_cast<int64_t>(bytes->size()) <= kMaxPdfSize) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      PrintError(shown + ": " + std::strerror(errno));
      return false;
    }
    bytes->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string SizeRefusal(int64_t size) {
  if (size == 0) return "is empty, not a PDF file";
  if (size < 0) return "its size cannot be read";
  return std::to_string(size) + " bytes: the add-on reads PDF files of at most 256 MiB (" +
         std::to_string(kMaxPdfSize) + " bytes)";
}

bool ResolveInput(const std::string& typed, Input* input) {
  input->shown = typed;
  input->bytes = nullptr;
  const bool standard_input = typed == "-";
  struct stat st;
  if ((standard_input ? fstat(STDIN_FILENO, &st) : stat(typed.c_str(), &st)) != 0) {
    PrintError(typed + ": " + std::strerror(errno));
    return false;
  }
  if (S_ISREG(st.st_mode) && !standard_input) return CheckInputStatus(typed, st);
  if (standard_input && isatty(STDIN_FILENO)) {
    PrintError("-: standard input is a terminal; give the PDF file through a pipe or <");
    return false;
  }
  // Standard input may be any stream that reads, as it is for cat.
  const char* refusal = standard_input ? nullptr : RefusalOf(st.st_mode);
  if (refusal != nullptr) {
    PrintError(typed + ": " + refusal);
    return false;
  }
  int fd = STDIN_FILENO;
  if (!standard_input) {
    // A named pipe opens once a writer has come, as for cat.
    do {
      fd = open(typed.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      PrintError(typed + ": " + std::strerror(errno));
      return false;
    }
  }
  auto bytes = std::make_shared<std::string>();
  // A file given as standard input tells its size: one allocation for it.
  if (S_ISREG(st.st_mode) && st.st_size <= kMaxPdfSize) {
    bytes->reserve(static_cast<size_t>(st.st_size) + 1);
  }
  const bool read = ReadWhole(fd, typed, bytes.get());
  if (fd != STDIN_FILENO) close(fd);
  if (!read) return false;
  const int64_t size = static_cast<int64_t>(bytes->size());
  if (size == 0 || size > kMaxPdfSize) {
    PrintError(typed + ": " + (size == 0 ? SizeRefusal(0)
                                         : "more than 256 MiB: the add-on reads PDF files of "
                                           "at most 256 MiB"));
    return false;
  }
  input->bytes = std::move(bytes);
  input->time = static_cast<int64_t>(std::time(nullptr));
  return true;
}

bool CheckInputFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    PrintError(path + ": " + std::strerror(errno));
    return false;
  }
  return CheckInputStatus(path, st);
}

bool CheckInputStatus(const std::string& path, const struct stat& st) {
  const char* refusal = RefusalOf(st.st_mode);
  if (refusal == nullptr && S_ISFIFO(st.st_mode)) refusal = "is a pipe, not a regular file";
  if (refusal != nullptr) {
    PrintError(path + ": " + refusal);
    return false;
  }
  if (access(path.c_str(), R_OK) != 0) {
    PrintError(path + ": " + std::strerror(errno));
    return false;
  }
  if (st.st_size == 0 || st.st_size > kMaxPdfSize) {
    PrintError(path + ": " + SizeRefusal(st.st_size));
    return false;
  }
  return true;
}

}  // namespace cli
}  // namespace pdffolder
