// SPDX-License-Identifier: GPL-2.0-or-later
// A mutex, its scoped lock and a condition variable that clang's thread-safety
// analysis understands, as thin wrappers of the standard ones. For code that
// waits on a condition: std::unique_lock and std::condition_variable carry no
// annotations in libstdc++ or libc++. Code that only locks uses std::mutex
// and std::lock_guard, which the checking build takes, annotated, from libc++
// (libstdc++'s carry none).
#ifndef PDFFOLDER_PORT_MUTEX_H_
#define PDFFOLDER_PORT_MUTEX_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "port/thread_annotations.h"

namespace pdffolder {
namespace port {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds the mutex from construction to destruction.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_->Lock(); }
  ~MutexLock() RELEASE() { mutex_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mutex_;
};

class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Gives up mutex until woken (or woken spuriously: wait in a loop), then
  // holds it again.
  void Wait(Mutex* mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex->mutex_, std::adopt_lock);
    condition_.wait(lock);
    lock.release();  // still held, by the caller
  }
  // The same, giving up after timeout at the latest: for a waiter that must
  // also watch something nobody signals.
  void WaitFor(Mutex* mutex, std::chrono::milliseconds timeout) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex->mutex_, std::adopt_lock);
    condition_.wait_for(lock, timeout);
    lock.release();
  }
  void SignalAll() { condition_.notify_all(); }

 private:
  std::condition_variable condition_;
};

}  // namespace port
}  // namespace pdffolder

#endif  // PDFFOLDER_PORT_MUTEX_H_
