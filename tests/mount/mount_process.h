// SPDX-License-Identifier: GPL-2.0-or-later
// A pdffolder mount run as a process of its own by a test: waiting for it
// to come up, and ending it.
#ifndef PDFFOLDER_TESTS_MOUNT_MOUNT_PROCESS_H_
#define PDFFOLDER_TESTS_MOUNT_MOUNT_PROCESS_H_

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/host/file_text.h"

namespace pdffolder {
namespace test_mounts {

struct MountStart {
  bool mounted = false;
  bool ended = false;  // the process ended (and was reaped) first
  bool skip = false;   // this machine cannot mount: the test is to be skipped
  std::string why;     // when not mounted
};

// Waits up to 30 s until mounted() says the mount of process pid is up; what
// it said on its standard error (err_path) tells why it ended first.
inline MountStart AwaitMount(pid_t pid, const std::string& err_path,
                             const std::function<bool()>& mounted) {
  MountStart start;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!mounted()) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      start.ended = true;
      const std::string said = test_files::ReadFile(err_path);
      start.skip = said.find("cannot mount") != std::string::npos;
      start.why =
          (start.skip ? "mount tests skipped: " : "pdffolder mount ended before mounting: ") + said;
      return start;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      start.why = "no mount after 30 s";
      return start;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  start.mounted = true;
  return start;
}

// SIGTERM to the mount's process, SIGKILL 20 s later; its exit status, -1
// when it had to be killed or ended by a signal.
inline int EndMount(pid_t pid) {
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace test_mounts
}  // namespace pdffolder

#endif  // PDFFOLDER_TESTS_MOUNT_MOUNT_PROCESS_H_
