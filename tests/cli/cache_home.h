// SPDX-License-Identifier: GPL-2.0-or-later
// The tool keeps the pages it renders in $XDG_CACHE_HOME/pdffolder. A test
// program that runs the tool defines one CacheHome at namespace scope: every
// run of it then gets a fresh folder of its own, set before any test starts
// and removed at exit, and never touches the user's cache.
#ifndef PDFFOLDER_TESTS_CLI_CACHE_HOME_H_
#define PDFFOLDER_TESTS_CLI_CACHE_HOME_H_

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace pdffolder {

class CacheHome {
 public:
  // prefix: the start of the folder's name under /tmp.
  explicit CacheHome(const char* prefix) {
    std::string path = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(path.data()) != nullptr) {
      path_ = path;
      setenv("XDG_CACHE_HOME", path_.c_str(), 1);
    }
  }
  ~CacheHome() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  CacheHome(const CacheHome&) = delete;
  CacheHome& operator=(const CacheHome&) = delete;

 private:
  std::string path_;
};

}  // namespace pdffolder

#endif  // PDFFOLDER_TESTS_CLI_CACHE_HOME_H_
