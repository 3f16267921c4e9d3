// SPDX-License-Identifier: GPL-2.0-or-later
// The table's layout is the one mount.cc builds its session with.
#define FUSE_USE_VERSION 312

#include "cli/mount/idle.h"

#include <fuse_lowlevel.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

extern char** environ;

namespace pdffolder {
namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<Clock::rep> last_request{0};
struct fuse_lowlevel_ops inner;
struct fuse_lowlevel_ops watched;

void Touch() { last_request.store(Clock::now().time_since_epoch().count()); }

// One thunk per operation, its signature the table's own, whatever the
// libfuse release: it marks the time and calls the mount's own operation.
template <typename F>
struct Thunk;
template <typename... A>
struct Thunk<void (*)(A...)> {
  using Function = void (*)(A...);
  template <Function fuse_lowlevel_ops::*kMember>
  static void Call(A... args) {
    Touch();
    (inner.*kMember)(args...);
  }
};

#define PDFFOLDER_WATCH(name)                                                           \
  if (ops.name != nullptr) {                                                            \
    watched.name = &Thunk<decltype(ops.name)>::template Call<&fuse_lowlevel_ops::name>; \
  }

// A plain unmount, refused (EBUSY) while the mount is in use. Root asks the
// kernel; a user, fusermount3, without -z.
bool TryUnmount(const std::string& point) {
  if (geteuid() == 0) return umount2(point.c_str(), UMOUNT_NOFOLLOW) == 0;
  const char* argv[] = {"fusermount3", "-u", "-q", "--", point.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "fusermount3", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

const struct fuse_lowlevel_ops& IdleEnd::Watch(const struct fuse_lowlevel_ops& ops) {
  inner = ops;
  watched = ops;
  // Not forget and forget_multi: the kernel forgets when it likes, in use or
  // not. init and destroy are no requests of anyone's.
  PDFFOLDER_WATCH(lookup)
  PDFFOLDER_WATCH(getattr)
  PDFFOLDER_WATCH(setattr)
  PDFFOLDER_WATCH(readlink)
  PDFFOLDER_WATCH(mknod)
  PDFFOLDER_WATCH(mkdir)
  PDFFOLDER_WATCH(unlink)
  PDFFOLDER_WATCH(rmdir)
  PDFFOLDER_WATCH(symlink)
  PDFFOLDER_WATCH(rename)
  PDFFOLDER_WATCH(link)
  PDFFOLDER_WATCH(open)
  PDFFOLDER_WATCH(read)
  PDFFOLDER_WATCH(write)
  PDFFOLDER_WATCH(flush)
  PDFFOLDER_WATCH(release)
  PDFFOLDER_WATCH(fsync)
  PDFFOLDER_WATCH(opendir)
  PDFFOLDER_WATCH(readdir)
  PDFFOLDER_WATCH(releasedir)
  PDFFOLDER_WATCH(fsyncdir)
  PDFFOLDER_WATCH(statfs)
  PDFFOLDER_WATCH(setxattr)
  PDFFOLDER_WATCH(getxattr)
  PDFFOLDER_WATCH(listxattr)
  PDFFOLDER_WATCH(removexattr)
  PDFFOLDER_WATCH(access)
  PDFFOLDER_WATCH(create)
  PDFFOLDER_WATCH(getlk)
  PDFFOLDER_WATCH(setlk)
  PDFFOLDER_WATCH(bmap)
  PDFFOLDER_WATCH(ioctl)
  PDFFOLDER_WATCH(poll)
  PDFFOLDER_WATCH(write_buf)
  PDFFOLDER_WATCH(flock)
  PDFFOLDER_WATCH(fallocate)
  PDFFOLDER_WATCH(readdirplus)
  PDFFOLDER_WATCH(copy_file_range)
  PDFFOLDER_WATCH(lseek)
  return watched;
}

#undef PDFFOLDER_WATCH

void IdleEnd::Start(std::string mount_point, std::chrono::seconds idle) {
  Stop();
  mount_point_ = std::move(mount_point);
  idle_ = idle;
  stop_ = false;
  Touch();
  thread_ = std::thread([this] { Run(); });
}

void IdleEnd::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void IdleEnd::Run() {
  // Looked at a few times within the duration, at most twice a minute.
  const auto every = std::clamp<Clock::duration>(idle_ / 4, std::chrono::milliseconds(250),
                                                 std::chrono::seconds(30));
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, every, [this] { return stop_; })) {
    const Clock::time_point last{Clock::duration(last_request.load())};
    if (Clock::now() - last < idle_) continue;
    lock.unlock();
    // Once unmounted, the kernel ends the session and so the loop, which
    // stops this thread.
    const bool ended = TryUnmount(mount_point_);
    lock.lock();
    if (ended) return;
    // In use: the next look is a whole duration later, not at once.
    Touch();
  }
}

bool ParseDuration(const std::string& text, std::chrono::seconds* duration) {
  if (text == "off") {
    *duration = std::chrono::seconds(0);
    return true;
  }
  if (text.empty() || text.find_first_not_of("0123456789smhd") != std::string::npos ||
      text[0] < '0' || text[0] > '9') {
    return false;
  }
  size_t digits = text.find_first_not_of("0123456789");
  if (digits == std::string::npos) digits = text.size();
  if (digits > 9 || text.size() > digits + 1) return false;
  long long value = std::atoll(text.substr(0, digits).c_str());
  switch (digits < text.size() ? text[digits] : 's') {
    case 'd':
      value *= 24;
      [[fallthrough]];
    case 'h':
      value *= 60;
      [[fallthrough]];
    case 'm':
      value *= 60;
      break;
    default:
      break;
  }
  *duration = std::chrono::seconds(value);
  return true;
}

}  // namespace cli
}  // namespace pdffolder
