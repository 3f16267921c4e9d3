// SPDX-License-Identifier: GPL-2.0-or-later
// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
#ifndef PDFFOLDER_TESTS_HOST_TEMP_DIR_H_
#define PDFFOLDER_TESTS_HOST_TEMP_DIR_H_

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace pdffolder {
namespace host {

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/pdffolder-host-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << pattern;
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace host
}  // namespace pdffolder

#endif  // PDFFOLDER_TESTS_HOST_TEMP_DIR_H_
