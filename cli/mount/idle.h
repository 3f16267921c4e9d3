// SPDX-License-Identifier: GPL-2.0-or-later
// The end of a mount nobody uses (-o idle=DURATION, which pdffolder open
// sets): every request from the kernel marks the time, and once none has come
// for the duration the mount asks for a plain unmount, as umount(8) would.
// The kernel refuses that while any file or folder of the mount is open or a
// process works in it, so a mount in use stays, and is asked again later.
#ifndef PDFFOLDER_CLI_MOUNT_IDLE_H_
#define PDFFOLDER_CLI_MOUNT_IDLE_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct fuse_lowlevel_ops;

namespace pdffolder {
namespace cli {

class IdleEnd {
 public:
  IdleEnd() = default;
  ~IdleEnd() { Stop(); }
  IdleEnd(const IdleEnd&) = delete;
  IdleEnd& operator=(const IdleEnd&) = delete;

  // ops with every request but the kernel's forgetting marking the time. One
  // table for the process (a mount serves one table): the last one given.
  static const struct fuse_lowlevel_ops& Watch(const struct fuse_lowlevel_ops& ops);

  // Watches for idle from now on, and unmounts mount_point after it.
  void Start(std::string mount_point, std::chrono::seconds idle);
  void Stop();

 private:
  void Run();

  std::string mount_point_;
  std::chrono::seconds idle_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// "600", "90s", "10m", "2h", "1d"; "0" or "off" for never. False on anything else.
bool ParseDuration(const std::string& text, std::chrono::seconds* duration);

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_IDLE_H_
