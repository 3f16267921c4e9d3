// SPDX-License-Identifier: GPL-2.0-or-later
// Who may change what on the way to the cache folder: the verdicts that the
// walk to it (cache_folder.h) asks for each name, and the texts that name an
// owner or a mode in its messages. The cache never follows a link, nor uses
// or makes a folder, that someone else could swap for another.
//
// Pure functions of the statuses given and of this process's user.
#ifndef PDFFOLDER_CLI_CACHE_FOLDER_RIGHTS_H_
#define PDFFOLDER_CLI_CACHE_FOLDER_RIGHTS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace pdffolder {
namespace cache {

// "alice", or "uid 1001" for a user without a name.
std::string UserName(uid_t uid);
// "alice (uid 1001)": an owner, named so that it can be looked up.
std::string Owner(uid_t uid);
// "0755".
std::string ModeText(mode_t mode);

bool OthersMayWrite(const struct stat& st);
// Whether nobody but root and this user can swap entry, found in dir, for
// something else: dir is writable by nobody else, or it is sticky (as /tmp)
// and entry belongs to this user or to root.
bool EntryIsSafe(const struct stat& dir, const struct stat& entry);
// Whether this user may make a folder in dir: one of this user's own, or a
// shared sticky one. No folder of another user gets one owned by this one
// (root with a user's HOME), nor the other way round.
bool MayMakeIn(const struct stat& dir);
// Whether the link may be followed: made by this user or by root.
bool MayFollow(const struct stat& link);
// Empty when the folder st is this user's alone; else why it is not.
std::string NotMineAlone(const struct stat& st);

}  // namespace cache
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_CACHE_FOLDER_RIGHTS_H_
