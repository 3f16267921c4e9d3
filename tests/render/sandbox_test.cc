// SPDX-License-Identifier: GPL-2.0-or-later
// What a render process may do once confined: read, allocate, hand memfds
// back, signal itself, run a thread; and what ends it: writing, making or
// removing files, sockets, starting programs or processes, signalling or
// reading other processes, typing into a terminal.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cli/render/sandbox.h"

namespace pdffolder {
namespace cli {
namespace render {
namespace {

// The wait status of a child that enters the sandbox and then does what.
int Confined(const std::function<bool()>& what) {
  const pid_t pid = fork();
  // The child leaves through _exit, so the atexit handlers and stdio buffers it inherited from the
  // test run are not run or flushed a second time. Its code says how far it got: 3 when the
  // sandbox was not entered, 1 when the action returned false, 0 when it returned true.
  if (pid == 0) {
    if (!EnterSandbox().empty()) _exit(3);
    _exit(what() ? 0 : 1);
  }
  int status = 0;
  // The raw status is kept because callers must tell an exit from a death by signal.
  waitpid(pid, &status, 0);
  return status;
}

TEST(SandboxTest, ReadingIsLeftAndEverythingElseEndsTheProcess) {
  // Tried out in a child of its own, because the test process must stay unconfined to make files,
  // open a terminal and fork below.
  const std::string refused = [] {
    const pid_t pid = fork();
    if (pid == 0) _exit(EnterSandbox().empty() ? 0 : 3);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::string() : std::string("refused");
  }();
  // Skipping comes before the scratch folder is made, so there is nothing to clean up.
  if (!refused.empty()) GTEST_SKIP() << "this kernel or build has no seccomp filter";
  char scratch[] = "/tmp/pdffolder-sandbox-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(scratch));
  const std::string dir = scratch;
  const std::string existing = dir + "/existing";
  std::FILE* made = std::fopen(existing.c_str(), "w");
  ASSERT_NE(nullptr, made);
  std::fclose(made);

  // A terminal of the test's own, to type into.
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  // The other side of the terminal can be opened only after the grant and the unlock.
  ASSERT_EQ(0, grantpt(terminal));
  ASSERT_EQ(0, unlockpt(terminal));
  // Opened here so that the confined children inherit the descriptor and the ioctl is the call put
  // to the test, not this read-write open.
  const int typed_into = open(ptsname(terminal), O_RDWR | O_NOCTTY);
  ASSERT_GE(typed_into, 0);
  // Taken before any fork; inside a case getpid() would name the child.
  const pid_t parent = getpid();

  // For a case that is not allowed, the action's result does not matter: a call that merely fails
  // with an error leads to exit code 1, and that does not count as ended.
  const struct {
    const char* what;
    std::function<bool()> action;
    bool allowed;
  } cases[] = {
      {"reading a file", [&] { return open(existing.c_str(), O_RDONLY | O_CLOEXEC) >= 0; }, true},
      {"a memfd, sealed",
       [] {
         const int fd = memfd_create("page", MFD_CLOEXEC | MFD_ALLOW_SEALING);
         // Adding a seal needs MFD_ALLOW_SEALING at creation, and F_SEAL_WRITE is refused while a
         // writable shared mapping exists; none is made here.
         return fd >= 0 && ftruncate(fd, 4096) == 0 && fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE) == 0;
       },
       true},
      {"writing a file", [&] { return open(existing.c_str(), O_WRONLY | O_CLOEXEC) >= 0; }, false},
      {"reading and writing a file", [&] { return open(existing.c_str(), O_RDWR) >= 0; }, false},
      {"creating a file",
       [&] { return open((dir + "/new").c_str(), O_RDONLY | O_CREAT, 0600) >= 0; }, false},
      {"truncating a file", [&] { return open(existing.c_str(), O_RDONLY | O_TRUNC) >= 0; }, false},
      {"removing a file", [&] { return unlink(existing.c_str()) == 0; }, false},
      {"renaming a file", [&] { return rename(existing.c_str(), (dir + "/x").c_str()) == 0; },
       false},
      {"making a folder", [&] { return mkdir((dir + "/sub").c_str(), 0700) == 0; }, false},
      {"a socket", [] { return socket(AF_INET, SOCK_STREAM, 0) >= 0; }, false},
      {"a socket pair",
       [] {
         int pair[2];
         return socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0;
       },
       false},
      {"signalling itself",
       [] { return kill(getpid(), 0) == 0 && syscall(SYS_tgkill, getpid(), gettid(), 0) == 0; },
       true},
      {"a thread",
       [] {
         // A plain bool is enough, since join() orders the thread's write before the read.
         bool ran = false;
         std::thread([&] { ran = true; }).join();
         return ran;
       },
       true},
      {"signalling the tool", [&] { return kill(parent, 0) == 0; }, false},
      {"signalling its process group", [] { return kill(0, 0) == 0; }, false},
      {"signalling every process", [] { return kill(-1, 0) == 0; }, false},
      {"signalling the tool by a pid with upper bits",
       [&] { return syscall(SYS_kill, (1L << 32) | parent, 0) == 0; }, false},
      {"signalling the tool's thread", [&] { return syscall(SYS_tgkill, parent, parent, 0) == 0; },
       false},
      {"reading the tool's memory",
       [&] {
         char byte = 0;
         // The remote address is the child's own, reused because fork copied the parent's address
         // layout.
         iovec here{&byte, 1}, there{&byte, 1};
         return process_vm_readv(parent, &here, 1, &there, 1, 0) == 1;
       },
       false},
      {"starting a process",
       [] {
         const pid_t child = fork();
         // Should the fork get through, the grandchild stops here instead of running on as a
         // second copy of the case.
         if (child == 0) _exit(0);
         return child > 0;
       },
       false},
      {"typing into a terminal",
       [&] {
         char c = 'x';
         return ioctl(typed_into, TIOCSTI, &c) == 0;
       },
       false},
      {"typing into a terminal, the request with upper bits",
       [&] {
         char c = 'x';
         // The kernel takes the request as 32 bits, so this still means TIOCSTI, while a
         // comparison of all 64 bits would see another number. The raw syscall keeps the upper
         // bits from being cut off on the way.
         return syscall(SYS_ioctl, typed_into, (1UL << 32) | TIOCSTI, &c) == 0;
       },
       false},
      {"starting a program",
       [] {
         char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
         execv("/bin/true", argv);
         // Reached only when execv fails, giving exit code 1; a program that did start would exit
         // 0. Neither is the expected SIGSYS.
         return false;
       },
       false},
  };
  for (const auto& c : cases) {
    const int status = Confined(c.action);
    if (c.allowed) {
      // WEXITSTATUS means something only after a normal exit. The number printed is the raw
      // status, so exit code 1 shows as 256.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": " << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << c.what << ": " << status;
    }
  }
  // Nothing was typed.
  char typed[16];
  // Without O_NONBLOCK the read would wait forever on a silent terminal. Input pushed into the
  // other side would be echoed back to this one.
  fcntl(terminal, F_SETFL, O_NONBLOCK);
  EXPECT_LE(read(terminal, typed, sizeof(typed)), 0);
  close(typed_into);
  close(terminal);
  struct stat st;
  EXPECT_EQ(0, stat(existing.c_str(), &st)) << "a confined process removed a file";
  EXPECT_EQ(0, st.st_size);
  // The file goes first because rmdir takes only an empty folder.
  std::remove(existing.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace render
}  // namespace cli
}  // namespace pdffolder
