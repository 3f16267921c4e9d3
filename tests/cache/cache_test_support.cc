// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/cache/cache_test_support.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace pdffolder {
namespace cache {

// Makes test data that is the same on each run and runs a body on a tmpfs seen only by a child
// process. KeyOf puts kBuild and kBudget into each key, so its keys differ by the document's bytes
// alone. The child sends its result through a pipe, which the parent empties before it waits.
const std::string kBuild = "addon build-id=0123;";

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string Bytes(size_t size, char seed) {
  std::string bytes(size, '\0');
  // The first byte is the seed, which tells writers apart. The i / 251 term keeps the pattern from
  // repeating every 256 bytes.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
  return bytes;
}

DocumentKey KeyOf(const std::string& text) {
  return KeyForBytes(text.data(), text.size(), kBuild, kBudget);
}

std::string OnFileSystemOfItsOwn(const std::string& root, const std::string& options,
                                 const std::function<std::string()>& body) {
  if (mkdir(root.c_str(), 0700) != 0) return std::string("mkdir: ") + std::strerror(errno);
  int fds[2];
  if (pipe(fds) != 0) return "pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string result;
    // Read before unshare: in a new user namespace without a map, the ids would read as the
    // overflow id.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    bool ok = unshare(CLONE_NEWNS) == 0;
    if (!ok) {
      // Not root: a user namespace of its own, where it is.
      ok = unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
      // The kernel lets an unprivileged process write gid_map only after setgroups is denied.
      WriteFile("/proc/self/setgroups", "deny");
      WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
      WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    // Made private first, so that the tmpfs does not spread to the parent's mounts.
    ok = ok && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("pdffolder-test", root.c_str(), "tmpfs", 0, options.c_str()) == 0;
    result =
        ok ? body() : std::string("skip: no file system of its own (") + std::strerror(errno) + ")";
    if (write(fds[1], result.data(), result.size()) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) result.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result += "the child died\n";
  return result;
}

double PercentUsed(const std::string& path) {
  struct statvfs fs;
  if (statvfs(path.c_str(), &fs) != 0) return 100;
  // Blocks reserved for root count as neither used nor available: of 100 blocks with 50 free and
  // 45 available, 50 / 95 gives 52.6%.
  const double used = static_cast<double>(fs.f_blocks - fs.f_bfree);
  return 100 * used / (used + static_cast<double>(fs.f_bavail));
}

}  // namespace cache
}  // namespace pdffolder
