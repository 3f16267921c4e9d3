// SPDX-License-Identifier: GPL-2.0-or-later
// A file's bytes, whole, for tests that compare what a program wrote.
#ifndef PDFFOLDER_TESTS_HOST_FILE_TEXT_H_
#define PDFFOLDER_TESTS_HOST_FILE_TEXT_H_

#include <fstream>
#include <sstream>
#include <string>

namespace pdffolder {
namespace test_files {

// Empty when path cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace test_files
}  // namespace pdffolder

#endif  // PDFFOLDER_TESTS_HOST_FILE_TEXT_H_
