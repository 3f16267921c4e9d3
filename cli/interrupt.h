// SPDX-License-Identifier: GPL-2.0-or-later
// Interrupts for a command that must clean up before it ends (extract, which
// removes the page files it has not finished).
//
// While an InterruptWatch lives, SIGINT, SIGTERM and SIGHUP (those that the
// process does not ignore) are blocked in the thread that made it and in
// every thread started after that, and a thread of the watch's own waits
// for them. On the first one it calls the
// handler on that thread, where it may take locks and print like any other
// code, then ends the process as the signal would have: killed by it, which
// a shell shows as status 128 + its number (130 for SIGINT). The handler runs
// at most once; a signal during or after it waits for that end.
//
// Thread safety: make and destroy the watch on one thread, before starting
// the threads it is to cover and after joining them. The handler must not
// wait for those threads: they may be anywhere.
#ifndef PDFFOLDER_CLI_INTERRUPT_H_
#define PDFFOLDER_CLI_INTERRUPT_H_

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <functional>

namespace pdffolder {
namespace cli {

class InterruptWatch {
 public:
  explicit InterruptWatch(std::function<void(int signal)> handler);
  // Stops watching and restores the signal mask: a signal that came after
  // the watch stopped then takes its default action.
  ~InterruptWatch();

  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  static void* Wait(void* watch);

  const std::function<void(int)> handler_;
  sigset_t signals_;
  sigset_t old_mask_;
  int wake_ = 0;  // one of signals_, which the destructor sends the thread
  std::atomic<bool> stopping_{false};
  pthread_t thread_;
  bool started_ = false;
};

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_INTERRUPT_H_
