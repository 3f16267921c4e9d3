// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/interrupt.h"

#include <unistd.h>

#include <utility>

namespace pdffolder {
namespace cli {

InterruptWatch::InterruptWatch(std::function<void(int)> handler) : handler_(std::move(handler)) {
  sigemptyset(&signals_);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // One that the tool was started to ignore (nohup, a shell's "&") stays
    // ignored: blocked, it would reach the watch all the same.
    struct sigaction action;
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    sigaddset(&signals_, signal);
    wake_ = signal;
  }
  pthread_sigmask(SIG_BLOCK, &signals_, &old_mask_);
  started_ = wake_ != 0 && pthread_create(&thread_, nullptr, Wait, this) == 0;
  // Without the thread, the signals end the process as they always did.
  if (!started_) pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

InterruptWatch::~InterruptWatch() {
  if (started_) {
    stopping_ = true;
    // One of the watched signals, sent to the watch's thread alone: Wait
    // tells it from one sent to the process by who sent it.
    pthread_kill(thread_, wake_);
    pthread_join(thread_, nullptr);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

void* InterruptWatch::Wait(void* arg) {
  InterruptWatch* watch = static_cast<InterruptWatch*>(arg);
  for (;;) {
    siginfo_t info;
    const int signal = sigwaitinfo(&watch->signals_, &info);
    if (signal < 0) continue;  // EINTR, from a signal nobody watches
    // glibc shows a pthread_kill's SI_TKILL as SI_USER.
    const bool sent_here =
        (info.si_code == SI_USER || info.si_code == SI_TKILL) && info.si_pid == getpid();
    if (watch->stopping_ && sent_here) return nullptr;
    watch->handler_(signal);
    // The end the signal would have brought: its default action, so that
    // the parent (a shell, make, xargs) learns that it was interrupted.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);  // pending on this thread until unblocked
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    _exit(128 + signal);  // not reached: the default action of each ends the process
  }
}

}  // namespace cli
}  // namespace pdffolder
