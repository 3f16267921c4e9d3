// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/cache/cache_folder.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "cli/cache/cache_mark.h"
#include "cli/cache/folder_rights.h"

namespace pdffolder {
namespace cache {

namespace {

// Links followed on the way at most, as the kernel's own bound.
constexpr int kMaxLinks = 40;

// The walk to the folder, one name at a time, without following a link but
// those that folder_rights allows. Messages name what is at fault, and not
// the cache's folder again when that is what is at fault (the message names
// it already).
class Walk {
 public:
  Walk(const std::string& path, bool make) : make_(make), me_(geteuid()) {
    AddNames(path);
    plain_ = path[0] == '/' ? "" : ".";
    for (const std::string& name : names_) plain_ += "/" + name;
    at_ = path[0] == '/' ? "" : ".";
  }
  ~Walk() {
    if (fd_ >= 0) close(fd_);
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // Walks to the folder. False when it is missing (and not made) or cannot
  // be used, with the reason.
  bool Run() {
    if (!OpenRoot(at_.empty() ? "/" : ".")) return false;
    while (!names_.empty()) {
      const std::string name = names_.front();
      names_.pop_front();
      if (name != "." && !Step(name)) return false;
    }
    return true;
  }

  int fd() const { return fd_; }  // O_PATH, the walk's own
  bool made() const { return made_; }
  bool missing() const { return missing_; }
  const std::string& why() const { return why_; }

 private:
  // Puts the names of text before those still to walk.
  void AddNames(const std::string& text) {
    std::deque<std::string> parts;
    size_t at = 0;
    while (at <= text.size()) {
      const size_t slash = std::min(text.find('/', at), text.size());
      if (slash > at) parts.push_back(text.substr(at, slash - at));
      at = slash + 1;
    }
    names_.insert(names_.begin(), parts.begin(), parts.end());
  }

  bool OpenRoot(const char* root) {
    if (fd_ >= 0) close(fd_);
    fd_ = open(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return Fail(std::string("cannot open / (") + std::strerror(errno) + ")");
    return true;
  }

  bool Step(const std::string& name) {
    const std::string shown = at_ + "/" + name;
    struct stat dir;
    if (fstat(fd_, &dir) != 0) return Fail("cannot look into " + Here());
    struct stat st;
    made_ = false;
    if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return Fail(Named(shown) + std::strerror(errno));
      if (!make_) {
        missing_ = true;
        return false;
      }
      if (!Make(name, shown, dir, &st)) return false;
    }
    if (!EntryIsSafe(dir, st)) {
      const std::string where =
          " in a folder others may write into (" + Here() + ", mode " + ModeText(dir.st_mode) + ")";
      return Fail(Named(shown) + (S_ISLNK(st.st_mode) ? "a link of " + Owner(st.st_uid) + "'s" +
                                                            where + "; not followed"
                                                      : "not " + UserName(me_) + "'s," + where));
    }
    if (S_ISLNK(st.st_mode)) return Follow(name, shown, st);
    if (!S_ISDIR(st.st_mode))
      return Fail(shown == plain_ ? "not a folder" : shown + " is not a folder");
    return Enter(name, shown, st);
  }

  bool Make(const std::string& name, const std::string& shown, const struct stat& dir,
            struct stat* st) {
    if (!MayMakeIn(dir)) {
      return Fail((shown == plain_ ? "not made: " : "not making " + shown + ": ") + Here() +
                  " belongs to " + Owner(dir.st_uid) + ", not to " + Owner(me_));
    }
    const bool created = mkdirat(fd_, name.c_str(), 0700) == 0;
    if (!created && errno != EEXIST) {
      return Fail("cannot make " + shown + " (" + std::strerror(errno) + ")");
    }
    if (fstatat(fd_, name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
      return Fail(Named(shown) + std::strerror(errno));
    }
    made_ = created && S_ISDIR(st->st_mode) && st->st_uid == me_;
    // The umask may have taken the owner's own rights: a folder made just
    // now (in a folder where only this user and root can change entries)
    // gets 0700, as XDG_CACHE_HOME is to be made.
    if (made_ && (st->st_mode & 07777) != 0700) fchmodat(fd_, name.c_str(), 0700, 0);
    return true;
  }

  bool Follow(const std::string& name, const std::string& shown, const struct stat& st) {
    if (!MayFollow(st) || ++links_ > kMaxLinks) {
      return Fail(Named(shown) + "a link of " + Owner(st.st_uid) + "'s; not followed");
    }
    std::vector<char> target(static_cast<size_t>(PATH_MAX) + 1);
    const ssize_t n = readlinkat(fd_, name.c_str(), target.data(), target.size() - 1);
    if (n <= 0) return Fail(Named(shown) + std::strerror(n < 0 ? errno : EINVAL));
    const std::string text(target.data(), static_cast<size_t>(n));
    AddNames(text);
    if (text[0] != '/') return true;
    at_ = "";
    return OpenRoot("/");
  }

  bool Enter(const std::string& name, const std::string& shown, const struct stat& st) {
    const int next = openat(fd_, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened;
    if (next < 0 || fstat(next, &opened) != 0 || opened.st_ino != st.st_ino ||
        opened.st_dev != st.st_dev) {
      const int error = next < 0 ? errno : EAGAIN;
      if (next >= 0) close(next);
      return Fail(Named(shown) + std::strerror(error));
    }
    close(fd_);
    fd_ = next;
    at_ = name == ".." ? at_.substr(0, at_.rfind('/')) : shown;
    return true;
  }

  bool Fail(const std::string& why) {
    why_ = why;
    return false;
  }
  // What is at fault, before the reason: nothing when it is the folder.
  std::string Named(const std::string& shown) const {
    return shown == plain_ ? std::string() : shown + ": ";
  }
  std::string Here() const { return at_.empty() ? "/" : at_; }

  const bool make_;
  const uid_t me_;
  std::deque<std::string> names_;  // still to walk
  std::string plain_;              // the folder as the walk names it (no doubled or trailing slash)
  std::string at_;                 // the folder fd_ is, for messages ("" for /)
  int fd_ = -1;
  int links_ = 0;
  bool made_ = false;  // the last name was a folder made just now
  bool missing_ = false;
  std::string why_;
};

}  // namespace

Folder OpenCacheFolder(const std::string& path, bool make) {
  Folder result;
  Walk walk(path, make);
  if (!walk.Run()) {
    result.missing = walk.missing();
    result.why = walk.why();
    return result;
  }
  struct stat st;
  if (fstat(walk.fd(), &st) != 0) {
    result.why = std::strerror(errno);
    return result;
  }
  result.why = NotMineAlone(st);
  if (!result.why.empty()) return result;
  const int folder = openat(walk.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    result.why = std::strerror(errno);
    return result;
  }
  const bool marked = HasOwnMark(folder);
  if (!walk.made() && !marked && !HasOlderMark(folder) && !HoldsOnlyOwnNames(folder)) {
    close(folder);
    result.why = "holds files that are not the page cache's, and has not the cache's mark (" +
                 std::string(kMarkName) + "); not used";
    return result;
  }
  if (make && !marked) WriteMark(folder);
  // A folder of the cache's own: nobody else may even look, and a umask that
  // took the owner's rights away must not stop the cache.
  if (make && (st.st_mode & 07777) != 0700) fchmod(folder, 0700);
  result.fd = folder;
  return result;
}

}  // namespace cache
}  // namespace pdffolder
