// SPDX-License-Identifier: GPL-2.0-or-later
// The way to the cache folder, and the verdict on the folder itself.
//
// The folder is reached one name at a time without following a link, except
// a link made by root or the user in a folder nobody else may write into (a
// cache moved to another disk), whose target is walked the same way. Missing
// folders are made, when asked, only inside one of the user's own or in a
// shared sticky one such as /tmp (folder_rights.h says who may change what).
// The folder must be the user's alone, and the cache's: it carries the
// cache's mark (cache_mark.h), or holds nothing but the cache's own files
// and then gets the mark. A folder made or adopted so gets mode 0700.
#ifndef PDFFOLDER_CLI_CACHE_CACHE_FOLDER_H_
#define PDFFOLDER_CLI_CACHE_CACHE_FOLDER_H_

#include <string>

namespace pdffolder {
namespace cache {

struct Folder {
  int fd = -1;           // open for reading; -1: not to be used
  bool missing = false;  // not there, and not made
  std::string why;       // when fd is -1 and it is not missing
};

// The cache folder at path, made when missing and make is set. The caller
// closes fd.
Folder OpenCacheFolder(const std::string& path, bool make);

}  // namespace cache
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_CACHE_CACHE_FOLDER_H_
