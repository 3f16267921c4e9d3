// SPDX-License-Identifier: GPL-2.0-or-later
// What a render process may do once confined: read, allocate, hand memfds
// back; and what ends it: writing, making or removing files, sockets,
// starting programs.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "cli/render/sandbox.h"

namespace pdffolder {
namespace cli {
namespace render {
namespace {

// The wait status of a child that enters the sandbox and then does what.
int Confined(const std::function<bool()>& what) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!EnterSandbox().empty()) _exit(3);
    _exit(what() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(SandboxTest, ReadingIsLeftAndEverythingElseEndsTheProcess) {
  const std::string refused = [] {
    const pid_t pid = fork();
    if (pid == 0) _exit(EnterSandbox().empty() ? 0 : 3);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::string() : std::string("refused");
  }();
  if (!refused.empty()) GTEST_SKIP() << "this kernel or build has no seccomp filter";
  char scratch[] = "/tmp/pdffolder-sandbox-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(scratch));
  const std::string dir = scratch;
  const std::string existing = dir + "/existing";
  std::FILE* made = std::fopen(existing.c_str(), "w");
  ASSERT_NE(nullptr, made);
  std::fclose(made);

  const struct {
    const char* what;
    std::function<bool()> action;
    bool allowed;
  } cases[] = {
      {"reading a file", [&] { return open(existing.c_str(), O_RDONLY | O_CLOEXEC) >= 0; }, true},
      {"a memfd, sealed",
       [] {
         const int fd = memfd_create("page", MFD_CLOEXEC | MFD_ALLOW_SEALING);
         return fd >= 0 && ftruncate(fd, 4096) == 0 && fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE) == 0;
       },
       true},
      {"writing a file", [&] { return open(existing.c_str(), O_WRONLY | O_CLOEXEC) >= 0; }, false},
      {"reading and writing a file", [&] { return open(existing.c_str(), O_RDWR) >= 0; }, false},
      {"creating a file",
       [&] { return open((dir + "/new").c_str(), O_RDONLY | O_CREAT, 0600) >= 0; }, false},
      {"truncating a file", [&] { return open(existing.c_str(), O_RDONLY | O_TRUNC) >= 0; }, false},
      {"removing a file", [&] { return unlink(existing.c_str()) == 0; }, false},
      {"renaming a file", [&] { return rename(existing.c_str(), (dir + "/x").c_str()) == 0; }, false},
      {"making a folder", [&] { return mkdir((dir + "/sub").c_str(), 0700) == 0; }, false},
      {"a socket", [] { return socket(AF_INET, SOCK_STREAM, 0) >= 0; }, false},
      {"a socket pair",
       [] {
         int pair[2];
         return socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0;
       },
       false},
      {"starting a program",
       [] {
         char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
         execv("/bin/true", argv);
         return false;
       },
       false},
  };
  for (const auto& c : cases) {
    const int status = Confined(c.action);
    if (c.allowed) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": " << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << c.what << ": " << status;
    }
  }
  struct stat st;
  EXPECT_EQ(0, stat(existing.c_str(), &st)) << "a confined process removed a file";
  EXPECT_EQ(0, st.st_size);
  std::remove(existing.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace render
}  // namespace cli
}  // namespace pdffolder
