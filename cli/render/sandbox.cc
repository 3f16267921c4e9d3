// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/render/sandbox.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifdef PDFFOLDER_HAVE_SECCOMP
#include <seccomp.h>
#endif

namespace pdffolder {
namespace cli {
namespace render {

#ifdef PDFFOLDER_HAVE_SECCOMP

namespace {

// Calls that make, change or remove a file by its name, make a socket, or
// run a program: none has a use in a process that renders pages it is
// handed. Some do not exist on every architecture (open, creat, rename on
// arm64); those are skipped.
const int kForbidden[] = {
    SCMP_SYS(creat),
    SCMP_SYS(rename),
    SCMP_SYS(renameat),
    SCMP_SYS(renameat2),
    SCMP_SYS(unlink),
    SCMP_SYS(unlinkat),
    SCMP_SYS(mkdir),
    SCMP_SYS(mkdirat),
    SCMP_SYS(rmdir),
    SCMP_SYS(link),
    SCMP_SYS(linkat),
    SCMP_SYS(symlink),
    SCMP_SYS(symlinkat),
    SCMP_SYS(truncate),
    SCMP_SYS(mknod),
    SCMP_SYS(mknodat),
    SCMP_SYS(chmod),
    SCMP_SYS(fchmodat),
    SCMP_SYS(chown),
    SCMP_SYS(lchown),
    SCMP_SYS(fchownat),
    SCMP_SYS(socket),
    SCMP_SYS(socketpair),
    SCMP_SYS(connect),
    SCMP_SYS(bind),
    SCMP_SYS(listen),
    SCMP_SYS(accept),
    SCMP_SYS(accept4),
    SCMP_SYS(execve),
    SCMP_SYS(execveat),
    SCMP_SYS(ptrace),
    SCMP_SYS(process_vm_writev),
    // Nor another process's memory or descriptors, nor a new process (a
    // thread is clone with CLONE_THREAD, below), which the tool could not
    // end with it.
    SCMP_SYS(process_vm_readv),
    SCMP_SYS(pidfd_open),
    SCMP_SYS(pidfd_getfd),
    SCMP_SYS(pidfd_send_signal),
    SCMP_SYS(fork),
    SCMP_SYS(vfork),
};

// Signals go to the process itself alone (abort, a sanitizer's report):
// never to the tool, its process group or the user's other processes. The
// first argument of each is the target's process id, which must be this
// process's exactly: any other 64-bit value, whatever the kernel would make
// of it, ends the process.
const int kSignalling[] = {
    SCMP_SYS(kill),
    SCMP_SYS(tkill),
    SCMP_SYS(tgkill),
    SCMP_SYS(rt_sigqueueinfo),
    SCMP_SYS(rt_tgsigqueueinfo),
};

// ioctls that type into a terminal (standard error may be the user's):
// what they pushed, the user's shell would run. The kernel reads the
// request as 32 bits, so the upper ones are masked off.
const unsigned long kTyping[] = {TIOCSTI, TIOCLINUX};

// clone's flags: its first argument, but on s390, whose first two are
// swapped.
#if defined(__s390__) || defined(__s390x__)
constexpr unsigned kCloneFlagsArgument = 1;
#else
constexpr unsigned kCloneFlagsArgument = 0;
#endif

// Opening for anything but reading: a write access mode, O_CREAT or O_TRUNC
// (O_TMPFILE asks for a write access mode too).
bool ForbidWritingOpens(scmp_filter_ctx filter, int call, unsigned flags_argument) {
  const struct {
    scmp_datum_t mask, value;
  } kWriting[] = {
      {O_ACCMODE, O_WRONLY},
      {O_ACCMODE, O_RDWR},
      {O_CREAT, O_CREAT},
      {O_TRUNC, O_TRUNC},
  };
  for (const auto& writing : kWriting) {
    const scmp_arg_cmp flags = {flags_argument, SCMP_CMP_MASKED_EQ, writing.mask, writing.value};
    if (seccomp_rule_add_array(filter, SCMP_ACT_KILL_PROCESS, call, 1, &flags) != 0) return false;
  }
  return true;
}

}  // namespace

std::string EnterSandbox() {
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return std::string("no_new_privs refused: ") + std::strerror(errno);
  }
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) return "seccomp cannot be set up";
  bool built = true;
  for (const int call : kForbidden) {
    // A call the architecture lacks resolves to a negative pseudo number that
    // libseccomp may refuse: there is nothing to forbid then.
    const int added = seccomp_rule_add(filter, SCMP_ACT_KILL_PROCESS, call, 0);
    if (added != 0 && call >= 0) built = false;
  }
  const scmp_datum_t self = static_cast<scmp_datum_t>(getpid());
  for (const int call : kSignalling) {
    const scmp_arg_cmp other = {0, SCMP_CMP_NE, self, 0};
    if (seccomp_rule_add_array(filter, SCMP_ACT_KILL_PROCESS, call, 1, &other) != 0 && call >= 0) {
      built = false;
    }
  }
  for (const unsigned long request : kTyping) {
    const scmp_arg_cmp typing = {1, SCMP_CMP_MASKED_EQ, 0xffffffffu, request};
    built = built &&
            seccomp_rule_add_array(filter, SCMP_ACT_KILL_PROCESS, SCMP_SYS(ioctl), 1, &typing) == 0;
  }
  // A new process by clone: without CLONE_THREAD. clone3 keeps its flags
  // where a filter cannot look: refused as unknown, so that the C library
  // falls back to clone.
  const scmp_arg_cmp process = {kCloneFlagsArgument, SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0};
  built = built &&
          seccomp_rule_add_array(filter, SCMP_ACT_KILL_PROCESS, SCMP_SYS(clone), 1, &process) == 0;
  built = built && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
  built = built && ForbidWritingOpens(filter, SCMP_SYS(openat), 2);
  if (SCMP_SYS(open) >= 0) built = built && ForbidWritingOpens(filter, SCMP_SYS(open), 1);
  // openat2 keeps its flags where a filter cannot look: refused as unknown,
  // so that a library falls back to openat.
  built = built && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2), 0) == 0;
  std::string refused;
  if (!built) {
    refused = "the seccomp filter could not be built";
  } else if (const int loaded = seccomp_load(filter); loaded != 0) {
    refused = std::string("the kernel refused the seccomp filter: ") + std::strerror(-loaded);
  }
  seccomp_release(filter);
  return refused;
}

#else

std::string EnterSandbox() { return "built without libseccomp"; }

#endif

}  // namespace render
}  // namespace cli
}  // namespace pdffolder
