// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/cache/folder_rights.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace pdffolder {
namespace cache {

// Judges from file statuses who could alter or replace a folder, and words the refusals.
// EntryIsSafe and NotMineAlone both build on OthersMayWrite, and ownership is compared with the
// effective user, not the real one.
std::string UserName(uid_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

std::string Owner(uid_t uid) {
  const std::string name = UserName(uid);
  // UserName's fallback already shows the number, so it is not added twice.
  return name.rfind("uid ", 0) == 0 ? name : name + " (uid " + std::to_string(uid) + ")";
}

std::string ModeText(mode_t mode) {
  char text[16];
  // The mask drops the file type but keeps the sticky bit: 041777 prints as "1777".
  std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool OthersMayWrite(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

bool EntryIsSafe(const struct stat& dir, const struct stat& entry) {
  if (!OthersMayWrite(dir)) return true;
  // In a folder of mode 0775 even the user's own entry fails, because without the sticky bit other
  // writers may rename or remove it.
  return (dir.st_mode & S_ISVTX) != 0 && (entry.st_uid == geteuid() || entry.st_uid == 0);
}

bool MayMakeIn(const struct stat& dir) {
  const bool shared = (dir.st_mode & S_IWOTH) != 0 && (dir.st_mode & S_ISVTX) != 0;
  return dir.st_uid == geteuid() || shared;
}

bool MayFollow(const struct stat& link) { return link.st_uid == geteuid() || link.st_uid == 0; }

std::string NotMineAlone(const struct stat& st) {
  const uid_t me = geteuid();
  if (st.st_uid == me && !OthersMayWrite(st)) return "";
  return "belongs to " + Owner(st.st_uid) + " and has mode " + ModeText(st.st_mode) +
         ": not a folder of " + UserName(me) + "'s alone";
}

}  // namespace cache
}  // namespace pdffolder
