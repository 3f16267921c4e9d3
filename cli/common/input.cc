// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/common/input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

size_t RoundUp(size_t size, size_t page) { return (size + page - 1) / page * page; }

}  // namespace

std::unique_ptr<InputBytes> InputBytes::ReadAll(int fd, bool* too_large) {
  *too_large = false;
  // One byte over the limit tells a file of exactly the limit from a longer
  // one.
  const size_t room = static_cast<size_t>(kMaxPdfSize) + 1;
  size_t mapped = size_t{1} << 20;
  void* start = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) return nullptr;
  std::unique_ptr<InputBytes> bytes(new InputBytes(static_cast<char*>(start), mapped));
  while (bytes->size_ < room) {
    if (bytes->size_ == bytes->mapped_) {
      // Twice the room, or the rest up to the limit: the kernel moves the
      // pages read so far, it does not copy them.
      mapped = std::min(bytes->mapped_ * 2, RoundUp(room, PageSize()));
      void* moved = mremap(bytes->data_, bytes->mapped_, mapped, MREMAP_MAYMOVE);
      if (moved == MAP_FAILED) return nullptr;
      bytes->data_ = static_cast<char*>(moved);
      bytes->mapped_ = mapped;
    }
    const size_t want = std::min(room, bytes->mapped_) - bytes->size_;
    const ssize_t n = read(fd, bytes->data_ + bytes->size_, want);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return nullptr;  // errno is read's, for the caller's message
    }
    bytes->size_ += static_cast<size_t>(n);
  }
  if (bytes->size_ == room) {
    *too_large = true;
    return nullptr;
  }
  // The room left over goes back; what was read stays where it is.
  const size_t kept = RoundUp(std::max<size_t>(bytes->size_, 1), PageSize());
  if (kept < bytes->mapped_ && munmap(bytes->data_ + kept, bytes->mapped_ - kept) == 0) {
    bytes->mapped_ = kept;
  }
  return bytes;
}

InputBytes::~InputBytes() { munmap(data_, mapped_); }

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
  // A file given as standard input tells its size: one over the limit is
  // refused unread.
  if (S_ISREG(st.st_mode) && st.st_size > kMaxPdfSize) {
    PrintError(typed + ": " + SizeRefusal(st.st_size));
    return false;
  }
  bool too_large = false;
  std::shared_ptr<const InputBytes> bytes = InputBytes::ReadAll(fd, &too_large);
  const int read_error = errno;
  if (fd != STDIN_FILENO) close(fd);
  if (!bytes) {
    PrintError(typed + ": " +
               (too_large ? std::string("more than 256 MiB: the add-on reads PDF "
                                        "files of at most 256 MiB")
                          : std::strerror(read_error)));
    return false;
  }
  if (bytes->size() == 0) {
    PrintError(typed + ": " + SizeRefusal(0));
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
