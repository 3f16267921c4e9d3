// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/huge_pages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace pdffolder {
namespace cli {

namespace {

constexpr char kTunables[] = "GLIBC_TUNABLES";
constexpr char kHugeTlb[] = "glibc.malloc.hugetlb";

// "always [madvise] never": huge pages only where asked for.
bool KernelGivesHugePagesWhenAsked() {
  const int fd = ::open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[128] = {};
  const ssize_t n = ::read(fd, text, sizeof(text) - 1);
  ::close(fd);
  return n > 0 && std::strstr(text, "[madvise]") != nullptr;
}

}  // namespace

void RestartWithHugePages(char** argv) {
  const char* tunables = std::getenv(kTunables);
  if (tunables != nullptr && std::strstr(tunables, kHugeTlb) != nullptr) return;
  // Valgrind (its preloaded core gives it away) cannot start the program's
  // own file anew, nor follow it without --trace-children.
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload != nullptr && std::strstr(preload, "/vgpreload_") != nullptr) return;
  if (!KernelGivesHugePagesWhenAsked()) return;
  const std::string before = tunables != nullptr ? tunables : "";
  const std::string with =
      before.empty() ? std::string(kHugeTlb) + "=1" : before + ":" + kHugeTlb + "=1";
  // The program's file by name: an emulator (qemu-user) names the emulated
  // program here, where the kernel would start the emulator itself.
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return;
  self[length] = '\0';
  if (::setenv(kTunables, with.c_str(), 1) != 0) return;
  ::execv(self, argv);
  if (tunables != nullptr) {
    ::setenv(kTunables, before.c_str(), 1);
  } else {
    ::unsetenv(kTunables);
  }
}

}  // namespace cli
}  // namespace pdffolder
