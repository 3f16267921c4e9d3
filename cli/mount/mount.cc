// SPDX-License-Identifier: GPL-2.0-or-later
// pdffolder mount FILE.pdf MOUNTPOINT: the add-on's folder of a PDF file,
// brought up as for the other commands, served through FUSE until it is
// unmounted (cli/mount/callbacks.h says what each request does). The command
// line is libfuse's (cli/mount/options.h), so that mount.fuse3 can run it.
//
// The mount checks what it can before mounting, so that a mistake gets one
// line on stderr and status 1; libfuse's and fusermount3's own words are
// folded into that line. In the background (without -f or -d) it forks once
// mounted and reports to syslog.

// 3.12: the loop's configuration is the caller's (fuse_loop_cfg_create), and
// so freed.
#define FUSE_USE_VERSION 312

#include "cli/mount/mount.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/cache/page_cache.h"
#include "cli/mount/callbacks.h"
#include "cli/mount/folder.h"
#include "cli/mount/idle.h"
#include "cli/mount/mount_table.h"
#include "cli/mount/options.h"
#include "cli/mount/page_requests.h"
#include "cli/mount/tree_callbacks.h"
#include "cli/render/command_pages.h"
#include "cli/render/pool.h"
#include "store/page_raster.h"
#include "cli/mount/tree_pdfs.h"
#include "cli/mount/versions.h"
#include "cli/common/addon_session.h"
#include "cli/common/input.h"
#include "cli/common/output.h"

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

bool CheckMountPoint(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOTCONN) {
      // A FUSE mount whose process ended is still mounted there.
      PrintError(path + ": " + std::strerror(errno) +
                 " (a mount whose process has ended; unmount it with fusermount3 -u " + path + ")");
    } else {
      PrintError(path + ": " + std::strerror(errno));
    }
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    PrintError(path + ": not a directory (the mount point must be an empty directory)");
    return false;
  }
  // A file system's root, on another device than the folder it is in.
  struct stat parent;
  if (stat((path + "/..").c_str(), &parent) == 0 && parent.st_dev != st.st_dev) {
    PrintError(path + ": already mounted (unmount it first: fusermount3 -u " + path + ")");
    return false;
  }
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    PrintError(path + ": " + std::strerror(errno));
    return false;
  }
  bool empty = true;
  while (struct dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(dir);
  if (!empty) PrintError(path + ": not empty (the mount point must be an empty directory)");
  return empty;
}

bool CheckFuseDevice() {
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  if (errno == ENOENT || errno == ENODEV || errno == ENXIO) {
    PrintError("cannot mount: /dev/fuse is missing (FUSE is not available here)");
  } else {
    PrintError(std::string("cannot mount: /dev/fuse: ") + std::strerror(errno));
  }
  return false;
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
  struct fuse_args* get() { return &args_; }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
  struct fuse_args args_;
};

}  // namespace

namespace {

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

}  // namespace

int RunMount(const std::vector<std::string>& args, const std::string& addon_path) {
  MountOptions options;
  std::string error;
  if (!ParseMountOptions(args, &options, &error)) {
    PrintError(error);
    return 1;
  }
  if (options.help) {
    std::fputs(kMountUsage, stdout);
    std::fputs("\nFUSE options:\n", stdout);
    std::fflush(stdout);
    fuse_cmdline_help();
    fuse_lowlevel_help();
    return FinishOutput() ? 0 : 1;
  }
  if (options.version) {
    std::printf("pdffolder %s\nFUSE library version %s\n", PDFFOLDER_VERSION, fuse_pkgversion());
    std::fflush(stdout);
    fuse_lowlevel_version();
    return FinishOutput() ? 0 : 1;
  }
  const std::string pdf_path = Absolute(options.pdf);
  const std::string mount_point = Absolute(options.mount_point);

  // A folder is mounted as the tree below it, with every PDF file in it as a
  // folder (cli/mount/tree_pdfs.h).
  struct stat source;
  const bool tree = stat(options.pdf.c_str(), &source) == 0 && S_ISDIR(source.st_mode);
  if (!tree && !CheckInputFile(options.pdf)) return 1;
  if (!CheckMountPoint(options.mount_point)) return 1;
  if (!CheckFuseDevice()) return 1;

  std::unique_ptr<Session> session = Session::Start(addon_path);
  if (!session) return 1;
  // Pages render in render processes, which the mount starts again after it
  // went into the background.
  render::PoolSettings render_settings;
  render_settings.exe = render::OwnExecutable();
  render_settings.addon = addon_path;
  render_settings.deadline = RenderDeadline() + std::chrono::seconds(5);
  if (const char* deadline = getenv("PDFFOLDER_RENDER_PROCESS_DEADLINE_MS")) {
    render_settings.deadline = std::chrono::milliseconds(std::max(1L, std::atol(deadline)));
  }
  const bool render_processes = !render_settings.exe.empty();
  auto owned_mount = std::make_unique<MountedFolder>(
      std::move(session), pdf_path, options.pdf, options.prefetch, options.lazy_sizes,
      render_processes ? (options.jobs > 0 ? options.jobs : render::DefaultJobs()) : 0);
  MountedFolder& mount = *owned_mount;
  if (render_processes) mount.RenderInProcesses(render_settings);
  if (options.cache.enabled && options.cache.max_bytes > 0) {
    std::string build = cache::RendererBuild(addon_path);
    if (!build.empty()) {
      mount.UseCache(cache::PageCache::Open(options.cache,
                                            [](const std::string& line) { PrintError(line); }),
                     std::move(build));
    }
  }
  std::unique_ptr<TreeServer> tree_server;
  if (tree) {
    tree_server = TreeServer::Open(pdf_path, options.pdf, mount_point, &mount);
    if (!tree_server) return 1;
  } else {
    // The add-on names what is wrong with the file, if anything, on stderr.
    const int mark = mount.session().Mark();
    const std::shared_ptr<PdfVersion> version = mount.versions().Current();
    if (!version) {
      PrintError(options.pdf + ": " + std::strerror(errno));
      return 1;
    }
    if (mount.Pages(*version) < 0) {
      return mount.session().Fail(mark, options.pdf + ": cannot be shown as a folder");
    }
  }

  // The file is known to show now. A fork into the background keeps neither
  // the pool's thread nor its children: the render processes of that look
  // end, and start again with serving; in the foreground they serve on.
  if (!options.foreground) mount.StopRenderProcesses();

  FuseArgs fuse_args(options.fuse_args);
  const struct fuse_lowlevel_ops& served_ops = tree ? TreeOperations() : MountOperations();
  const struct fuse_lowlevel_ops& ops =
      options.idle.count() > 0 ? IdleEnd::Watch(served_ops) : served_ops;
  void* const user_data = tree ? static_cast<void*>(tree_server->data()) : &mount;

  struct fuse_session* fuse = nullptr;
  std::string said = CatchStderr(
      [&] { fuse = fuse_session_new(fuse_args.get(), &ops, sizeof(ops), user_data); });
  if (fuse == nullptr) {
    PrintError("cannot mount: " + (said.empty() ? std::string("bad options") : LastLine(said)));
    return 1;
  }
  // From the start: a signal that comes once the file system is mounted,
  // before the loop, must end it as one during the loop does (unmounted),
  // not kill the process and leave the mount point dead.
  if (fuse_set_signal_handlers(fuse) != 0) {
    fuse_session_destroy(fuse);
    PrintError("cannot handle signals; not mounting " + options.mount_point);
    return 1;
  }
  int mounted = -1;
  said = CatchStderr([&] { mounted = fuse_session_mount(fuse, mount_point.c_str()); });
  if (mounted != 0) {
    fuse_remove_signal_handlers(fuse);
    fuse_session_destroy(fuse);
    PrintError("cannot mount on " + options.mount_point + ": " +
               (said.empty() ? std::string("mount refused") : LastLine(said)));
    return 1;
  }
  if (tree_server) {
    // Bind-mounted into the tree, the mount is never entered from it either.
    dev_t dev;
    ino_t ino;
    if (DeviceAt(AT_FDCWD, mount_point.c_str(), &dev, &ino)) tree_server->data()->tree->MountedAs(dev);
  }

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
  int status = 0;
  {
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
    if (render_processes && !options.foreground) mount.RenderInProcesses(render_settings);
    mount.StartServing();
    mount.prefetcher().Start();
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
    if (served < 0) status = 1;
    nudge.Stop();
    idle_end.Stop();
    fuse_remove_signal_handlers(fuse);
  }
  SetServedSession(nullptr);
  fuse_session_unmount(fuse);
  // A render that runs on (a page on its way to the deadline) is no reason
  // to keep an unmounted file system's process: it ends without tearing
  // down what the render still uses.
  const bool stopped = mount.prefetcher().StopWithin(std::chrono::seconds(1));
  if (!stopped) {
    std::fflush(stdout);
    if (!options.foreground) closelog();
    _exit(status);
  }
  fuse_session_destroy(fuse);
  if (!options.foreground) {
    // The background process, a fork of the one that started it, ends here.
    tree_server.reset();
    owned_mount.reset();
    closelog();
    std::exit(status);
  }
  return status;
}

}  // namespace cli
}  // namespace pdffolder
