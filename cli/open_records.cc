// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/open_records.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "cli/common/output.h"
#include "cli/open.h"

namespace pdffolder {
namespace cli {

namespace {

std::string Errno() { return std::strerror(errno); }

// mode as chmod takes it: 0755.
std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// A folder of the user's alone: a directory, no link, owned by the user,
// mode 0700. Says what is wrong with it, in one line, and returns false.
bool CheckPrivateFolder(const std::string& path, const std::string& named) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    PrintError(named + ": " + Errno());
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    PrintError(named + ": not a directory");
    return false;
  }
  if (st.st_uid != geteuid()) {
    PrintError(named + ": owned by user " + std::to_string(st.st_uid) + ", not by you (" +
               std::to_string(geteuid()) + "); pdffolder open mounts only in a folder of yours");
    return false;
  }
  if ((st.st_mode & 07777) != 0700) {
    PrintError(named + ": mode " + Octal(st.st_mode) +
               ", not 0700: others could reach the mounts in it");
    return false;
  }
  return true;
}

// A field of /proc/self/mountinfo as it stands for a path ("\040" a space).
std::string Unescape(const std::string& field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      text += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

}  // namespace

// $XDG_RUNTIME_DIR, checked as the XDG base directory rules demand of it
// (owned by the user, mode 0700), and the tool's folders in it, made if
// missing. Null after one line on stderr.
std::optional<std::string> MountsFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] == '\0') {
    PrintError(
        "open: XDG_RUNTIME_DIR is not set (a desktop or login session sets it); without one, "
        "mount on a folder of yours: pdffolder mount FILE.pdf MOUNTPOINT");
    return std::nullopt;
  }
  const std::string named = std::string("XDG_RUNTIME_DIR ") + runtime;
  if (runtime[0] != '/') {
    PrintError("open: " + named + ": not an absolute path");
    return std::nullopt;
  }
  char real[PATH_MAX];
  if (realpath(runtime, real) == nullptr) {
    PrintError("open: " + named + ": " + Errno());
    return std::nullopt;
  }
  if (!CheckPrivateFolder(real, "open: " + named)) return std::nullopt;
  const std::string folder = std::string(real) + "/pdffolder";
  const std::string records = folder + "/" + kRecords;
  for (const std::string& path : {folder, records}) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      PrintError("open: " + path + ": " + Errno());
      return std::nullopt;
    }
    if (!CheckPrivateFolder(path, "open: " + path)) return std::nullopt;
  }
  return folder;
}

std::vector<Record> ReadRecords(const std::string& folder) {
  std::vector<Record> records;
  const std::string dir_path = folder + "/" + kRecords;
  DIR* dir = opendir(dir_path.c_str());
  if (dir == nullptr) return records;
  while (const struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    char target[PATH_MAX];
    const ssize_t n = readlink((dir_path + "/" + name).c_str(), target, sizeof(target) - 1);
    if (n <= 0) continue;
    records.push_back({name, std::string(target, static_cast<size_t>(n))});
  }
  closedir(dir);
  return records;
}

// Whether a pdffolder mount is at path, read from the mount table without
// asking the mount anything (which would count as a use of it).
bool MountedAt(const std::string& path) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream rest(line.substr(dash + 3));
    std::string type;
    rest >> type;
    if (type == "fuse.pdffolder" && Unescape(point) == path) return true;
  }
  return false;
}

// A name under folder that neither a mount nor a record has, made from base.
std::string FreeName(const std::string& folder, const std::string& base) {
  for (int n = 1;; ++n) {
    std::string name = MountName(n == 1 ? base : base + " (" + std::to_string(n) + ")");
    if (name == kRecords) continue;
    struct stat st;
    if (lstat((folder + "/" + kRecords + "/" + name).c_str(), &st) == 0) continue;
    const std::string point = folder + "/" + name;
    // A folder left by a mount that ended, or made by someone: an empty one
    // that is no mount is taken over, anything else is left alone.
    if (lstat(point.c_str(), &st) == 0 &&
        (MountedAt(point) || !S_ISDIR(st.st_mode) || rmdir(point.c_str()) != 0)) {
      continue;
    }
    return name;
  }
}

}  // namespace cli
}  // namespace pdffolder
