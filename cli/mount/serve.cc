// SPDX-License-Identifier: GPL-2.0-or-later
// 3.12: the loop's configuration is the caller's (fuse_loop_cfg_create), and
// so freed.
#define FUSE_USE_VERSION 312

#include "cli/mount/serve.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/common/output.h"
#include "cli/mount/idle.h"
#include "cli/mount/mount_table.h"
#include "cli/mount/page_requests.h"

namespace pdffolder {
namespace cli {

namespace {

// Runs action with stderr caught, so that libfuse's and fusermount3's own
// words can be folded into the tool's one line. Returns what was written.
std::string CatchStderr(const std::function<void()>& action) {
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int sink = memfd_create("pdffolder-stderr", MFD_CLOEXEC);
  if (saved < 0 || sink < 0) {
    if (saved >= 0) close(saved);
    if (sink >= 0) close(sink);
    action();
    return "";
  }
  dup2(sink, STDERR_FILENO);
  action();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  char chunk[1024];
  ssize_t n;
  lseek(sink, 0, SEEK_SET);
  while ((n = read(sink, chunk, sizeof(chunk))) > 0) text.append(chunk, static_cast<size_t>(n));
  close(sink);
  return text;
}

// The last non-empty line of text, without a leading "fuse: ".
std::string LastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const size_t newline = text.rfind('\n');
  if (newline != std::string::npos) text = text.substr(newline + 1);
  if (text.rfind("fuse: ", 0) == 0) text = text.substr(6);
  return text;
}

// The arguments for libfuse, which wants them as a fuse_args it may change.
class FuseArgs {
 public:
  explicit FuseArgs(std::vector<std::string> args) : strings_(std::move(args)) {
    for (std::string& arg : strings_) pointers_.push_back(&arg[0]);
    pointers_.push_back(nullptr);
    args_ = FUSE_ARGS_INIT(static_cast<int>(strings_.size()), pointers_.data());
  }
  ~FuseArgs() { fuse_opt_free_args(&args_); }
  FuseArgs(const FuseArgs&) = delete;
  FuseArgs& operator=(const FuseArgs&) = delete;
  struct fuse_args* get() {
    return &args_;
  }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
  struct fuse_args args_;
};

// libfuse's loop checks whether the session has ended and then waits to be
// woken, and its signal handler only marks the session ended: a signal
// handled between the check and the wait is lost, and the mount would serve
// on. While the loop runs, this thread looks every tenth of a second, and
// passes the signal on to the loop's thread again while the session is
// ended, which wakes its wait.
class EndNudge {
 public:
  EndNudge(struct fuse_session* session, pthread_t loop)
      : thread_([this, session, loop] {
          std::unique_lock<std::mutex> lock(mutex_);
          while (!stop_) {
            stopped_.wait_for(lock, std::chrono::milliseconds(100));
            if (!stop_ && fuse_session_exited(session) != 0) pthread_kill(loop, SIGTERM);
          }
        }) {}
  ~EndNudge() { Stop(); }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;  // last: it uses the others
};

// A session of what on mount_point, mounted, with libfuse's signal handlers
// set; null when it cannot be (said).
struct fuse_session* MountSession(const MountOptions& options, const std::string& mount_point,
                                  const Served& what) {
  FuseArgs fuse_args(options.fuse_args);
  const struct fuse_lowlevel_ops& ops =
      options.idle.count() > 0 ? IdleEnd::Watch(*what.ops) : *what.ops;
  struct fuse_session* fuse = nullptr;
  std::string said = CatchStderr(
      [&] { fuse = fuse_session_new(fuse_args.get(), &ops, sizeof(ops), what.user_data); });
  if (fuse == nullptr) {
    PrintError("cannot mount: " + (said.empty() ? std::string("bad options") : LastLine(said)));
    return nullptr;
  }
  // From the start: a signal that comes once the file system is mounted,
  // before the loop, must end it as one during the loop does (unmounted),
  // not kill the process and leave the mount point dead.
  if (fuse_set_signal_handlers(fuse) != 0) {
    fuse_session_destroy(fuse);
    PrintError("cannot handle signals; not mounting " + options.mount_point);
    return nullptr;
  }
  int mounted = -1;
  said = CatchStderr([&] { mounted = fuse_session_mount(fuse, mount_point.c_str()); });
  if (mounted != 0) {
    fuse_remove_signal_handlers(fuse);
    fuse_session_destroy(fuse);
    PrintError("cannot mount on " + options.mount_point + ": " +
               (said.empty() ? std::string("mount refused") : LastLine(said)));
    return nullptr;
  }
  if (what.mounted) {
    dev_t dev;
    ino_t ino;
    if (DeviceAt(AT_FDCWD, mount_point.c_str(), &dev, &ino)) what.mounted(dev);
  }
  return fuse;
}

// Runs libfuse's loop on fuse, with the workers about it; false when it
// failed.
bool Loop(const MountOptions& options, const std::string& mount_point, struct fuse_session* fuse,
          MountedFolder& folder) {
  SetServedSession(fuse);
  // Only this thread and libfuse's, which block them, may take the signals
  // that end the mount: libfuse's handler wakes nobody, so one taken by a
  // thread of ours (the kernel gives it to any thread while this one is
  // not yet running again after a SIGCONT) would end nothing. Threads
  // started from here on keep them blocked; one that comes meanwhile
  // waits for the loop.
  sigset_t ending, before;
  sigemptyset(&ending);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, signal);
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  folder.ResumeRenderProcesses();
  folder.StartServing();
  folder.prefetcher().Start();
  IdleEnd idle_end;
  if (options.idle.count() > 0) idle_end.Start(mount_point, options.idle);
  EndNudge nudge(fuse, pthread_self());
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // SIGINT, SIGTERM, SIGHUP and fusermount3 -u end the loop; it answers
  // the signal's number then, which is a clean end too.
  int served;
  if (options.single_thread) {
    served = fuse_session_loop(fuse);
  } else {
    struct fuse_loop_config* loop = fuse_loop_cfg_create();
    fuse_loop_cfg_set_clone_fd(loop, options.clone_fd ? 1 : 0);
    served = fuse_session_loop_mt(fuse, loop);
    fuse_loop_cfg_destroy(loop);
  }
  nudge.Stop();
  idle_end.Stop();
  fuse_remove_signal_handlers(fuse);
  SetServedSession(nullptr);
  return served >= 0;
}

}  // namespace

int Serve(const MountOptions& options, const std::string& mount_point, Served what) {
  // The file is known to show now. A fork into the background keeps neither
  // the pool's thread nor its children: the render processes of that look
  // end, and start again with serving; in the foreground they serve on.
  if (!options.foreground) what.folder->StopRenderProcesses();
  struct fuse_session* fuse = MountSession(options, mount_point, what);
  if (fuse == nullptr) return 1;
  if (!options.foreground) {
    ReportToSyslog();
    openlog("pdffolder", LOG_PID, LOG_DAEMON);
    if (fuse_daemonize(0) != 0) {
      fuse_session_unmount(fuse);
      fuse_remove_signal_handlers(fuse);
      fuse_session_destroy(fuse);
      return 1;
    }
  }
  const int status = Loop(options, mount_point, fuse, *what.folder) ? 0 : 1;
  fuse_session_unmount(fuse);
  // A render that runs on (a page on its way to the deadline) is no reason
  // to keep an unmounted file system's process: it ends without tearing
  // down what the render still uses.
  if (!what.folder->prefetcher().StopWithin(std::chrono::seconds(1))) {
    std::fflush(stdout);
    if (!options.foreground) closelog();
    _exit(status);
  }
  fuse_session_destroy(fuse);
  if (!options.foreground) {
    // The background process, a fork of the one that started it, ends here.
    what.server.reset();
    what.folder.reset();
    closelog();
    std::exit(status);
  }
  return status;
}

}  // namespace cli
}  // namespace pdffolder
