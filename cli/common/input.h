// SPDX-License-Identifier: GPL-2.0-or-later
// The PDF file a user names, checked before the add-on sees it: a missing
// file gets the system's own words, a directory or a device is refused
// without being opened, and a pipe is read whole. Each refusal is one line
// (cli/common/output.h).
#ifndef PDFFOLDER_CLI_COMMON_INPUT_H_
#define PDFFOLDER_CLI_COMMON_INPUT_H_

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

namespace pdffolder {
namespace cli {

// The PDF files that the add-on reads: its limit, in bytes.
constexpr int64_t kMaxPdfSize = 256 << 20;

// The bytes of a pipe, read whole into one mapping that grows as the bytes
// come by moving its pages (mremap), never by copying them, and holds memory
// only for what was read.
class InputBytes {
 public:
  // Reads fd to its end. Null when reading fails (errno set), or when more
  // than kMaxPdfSize bytes come (*too_large set; reading stops there).
  static std::unique_ptr<InputBytes> ReadAll(int fd, bool* too_large);
  ~InputBytes();
  InputBytes(const InputBytes&) = delete;
  InputBytes& operator=(const InputBytes&) = delete;

  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  InputBytes(char* data, size_t mapped) : data_(data), mapped_(mapped) {}
  char* data_;
  size_t mapped_;
  size_t size_ = 0;
};

// What the user named as the PDF file, as a command serves it.
struct Input {
  std::string shown;  // as typed: every message names the file so
  // The bytes of a pipe or of standard input, read whole; null for a regular
  // file, which the host reads where it is.
  std::shared_ptr<const InputBytes> bytes;
  int64_t time = 0;  // when the bytes were read
};

// Resolves what the user typed: "-" is standard input, a pipe is read whole
// (up to kMaxPdfSize), a regular file is checked and left where it is;
// directories, devices and sockets are refused without being opened. Prints
// one line and returns false when the file cannot be used.
bool ResolveInput(const std::string& typed, Input* input);

// Checks that path names a readable regular file of a size that the add-on
// reads. Prints one line and returns false otherwise.
bool CheckInputFile(const std::string& path);
// The same for a file whose status (stat(2)) is known.
bool CheckInputStatus(const std::string& path, const struct stat& st);

// Why a file of size bytes is not read (empty, unknown, over the limit), as
// the text after "FILE: ".
std::string SizeRefusal(int64_t size);

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_COMMON_INPUT_H_
