// SPDX-License-Identifier: GPL-2.0-or-later
// The cache folder's mark: CACHEDIR.TAG as the Cache Directory Tagging
// standard gives it, so that backups (tar --exclude-caches, borg, restic)
// skip the page pictures. Its first line is the standard's signature, its
// second names pdffolder: the cache changes the mode of, and removes files
// from, only a folder that carries this mark, or the hidden mark of an older
// pdffolder (.pdffolder-cache), which it keeps for the older build's sake.
// Another program's CACHEDIR.TAG does not make a folder the cache's.
//
// Every file is opened relative to the folder, without following a link.
#ifndef PDFFOLDER_CLI_CACHE_CACHE_MARK_H_
#define PDFFOLDER_CLI_CACHE_CACHE_MARK_H_

namespace pdffolder {
namespace cache {

extern const char kMarkName[];  // "CACHEDIR.TAG"

// Whether the folder open as dir_fd carries the cache's CACHEDIR.TAG.
bool HasOwnMark(int dir_fd);
// Whether it carries the mark of an older pdffolder.
bool HasOlderMark(int dir_fd);
// Writes the cache's CACHEDIR.TAG into the folder (never over a file there).
void WriteMark(int dir_fd);
// Whether the folder holds nothing but what the cache writes: a folder made
// by a pdffolder older still, before any mark.
bool HoldsOnlyOwnNames(int dir_fd);

}  // namespace cache
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_CACHE_CACHE_MARK_H_
