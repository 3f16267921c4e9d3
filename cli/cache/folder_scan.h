// SPDX-License-Identifier: GPL-2.0-or-later
// What the cache folder holds, as a trim and the cache command see it: the
// files under page names with their sizes and times, whether each is a whole
// page of the cache's, and the documents' source records. Every name is
// looked at relative to the folder and without following a link.
#ifndef PDFFOLDER_CLI_CACHE_FOLDER_SCAN_H_
#define PDFFOLDER_CLI_CACHE_FOLDER_SCAN_H_

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/cache/page_file.h"

namespace pdffolder {
namespace cache {

struct PageFile {
  std::string name;
  std::string document;  // its key's hex
  int64_t size;
  ino_t inode;
  struct timespec atime;  // as the file has it
  struct timespec used;   // the eviction's order: atime, a future one counted as now
  bool whole;             // a page of ours, as far as its header tells
};

struct FolderScan {
  std::vector<PageFile> pages;
  std::vector<std::string> sources;  // names of documents' records
};

bool Earlier(const struct timespec& a, const struct timespec& b);

// The page files in the folder open as dir_fd (regular files only: a link
// or anything else planted under a page's name is not counted). Whether each
// is whole is told by its size alone, and by its header for one dated in the
// future (which would otherwise count as used last) or when check_whole is
// set. Temporary files older than an hour are removed when remove_stale is
// set. False when the folder cannot be read.
bool ScanFolder(int dir_fd, bool remove_stale, bool check_whole, FolderScan* scan);
// Whether the page file, of size bytes, has a header of its own document
// and page and the length the header says.
bool LooksWhole(int dir_fd, const std::string& name, int64_t size);
// Removes file unless it changed since the scan (replaced, or read: in use).
// True when it is gone.
bool RemoveIfUnchanged(int dir_fd, const PageFile& file);
// The record name in the folder, when it is one.
bool ReadSourceFile(int dir_fd, const std::string& name, SourceRecord* record);
// Whether the file name in the folder was last written more than age
// seconds ago.
bool OlderThan(int dir_fd, const char* name, int64_t age);

// A temporary file this old was left by a process that died, and a record
// this old whose pages all went is of no more use.
constexpr int64_t kStaleSeconds = 3600;

}  // namespace cache
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_CACHE_FOLDER_SCAN_H_
