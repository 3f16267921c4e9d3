// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/render/pool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace pdffolder {
namespace cli {
namespace render {

// The cores this process may be scheduled on, which can be fewer than the machine has; 1 if the
// mask cannot be read.
int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

int DefaultJobs() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  int jobs = UsableCores();
  if (pages > 0 && page_size > 0) {
    // A quarter of physical memory is shared out at kProcessBudget for each process. If that
    // quarter holds 3 budgets and 8 cores are usable, the answer is 3; if it holds none, still 1.
    const uint64_t quarter = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) / 4;
    jobs = std::min<int64_t>(jobs, std::max<uint64_t>(1, quarter / kProcessBudget));
  }
  return std::max(1, jobs);
}

Source::Source(int fd_in, const struct stat& status_in, std::string location_in,
               std::string shown_in)
    : fd(fd_in), status(status_in), location(std::move(location_in)), shown(std::move(shown_in)) {}

// With a holder the descriptor belongs to someone else: the holder keeps it open while this Source
// lives, and the destructor leaves it alone.
Source::Source(int fd_in, std::shared_ptr<const void> holder, const struct stat& status_in,
               std::string location_in, std::string shown_in)
    : fd(fd_in),
      status(status_in),
      location(std::move(location_in)),
      shown(std::move(shown_in)),
      holder_(std::move(holder)) {}

Source::~Source() {
  if (!holder_) close(fd);
}

RenderPool::RenderPool(PoolSettings settings, Session::MessageSink sink)
    : settings_(std::move(settings)), sink_(std::move(sink)) {
  reaper_ = std::thread([this] { EndIdle(); });
}

// The idle workers are taken out under the lock but ended when going is destroyed, after the
// reaper has been joined. Leased workers are not waited for, so no request may be running by now.
RenderPool::~RenderPool() {
  std::vector<std::unique_ptr<Worker>> going;
  {
    port::MutexLock lock(&mutex_);
    stopping_ = true;
    going.swap(idle_);
  }
  stop_.SignalAll();
  reaper_.join();
}

void RenderPool::EndIdle() {
  // The signals meant for the process (Ctrl-C, a mount's SIGTERM) go to
  // threads that handle them, never to this one.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  // A process is ended at the first tick after its idle time is up, so with an idle time of 60 s
  // the tick is 15 s and it may last about 75 s. The floor of 50 ms keeps a very short idle time
  // from making this a busy loop.
  const auto tick = std::max(std::chrono::milliseconds(50), settings_.idle / 4);
  for (;;) {
    // Killed and reaped without the lock, at the end of each round: callers
    // go on meanwhile.
    std::vector<std::unique_ptr<Worker>> going;
    // Declared after going, so it is destroyed first: the mutex is released before the workers are
    // ended. Swapping the two would hold up callers meanwhile.
    port::MutexLock lock(&mutex_);
    if (stopping_) return;
    stop_.WaitFor(&mutex_, tick);
    // Tested again because the wait releases the mutex, and the destructor may have run in
    // between.
    if (stopping_) return;
    const auto now = std::chrono::steady_clock::now();
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (now - (*it)->last_used >= settings_.idle) {
        going.push_back(std::move(*it));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

// Gives the caller a worker of its own, an idle one if possible, else a new one; waits while
// settings_.jobs are leased. Each worker returned must go back through Return, or its slot is
// lost. Null with *error set by the failed start.
std::unique_ptr<RenderPool::Worker> RenderPool::Lease(const std::shared_ptr<const Source>& source,
                                                      std::string* error) {
  {
    port::MutexLock lock(&mutex_);
    for (;;) {
      if (!idle_.empty()) {
        // One that already has the file open saves handing it over, and
        // finds the document parsed in its add-on.
        auto chosen = std::find_if(idle_.begin(), idle_.end(), [&](const auto& worker) {
          const auto known = worker->served.find(source->location);
          // Compares the Source object, not just the location: another Source at the same path may
          // stand for a changed file.
          return known != worker->served.end() && known->second.lock() == source;
        });
        // Return appends at the back, so this takes the most recently used worker and lets the
        // older ones reach their idle limit.
        if (chosen == idle_.end()) chosen = idle_.end() - 1;  // the last used
        std::unique_ptr<Worker> worker = std::move(*chosen);
        idle_.erase(chosen);
        ++leased_;
        return worker;
      }
      // Reached only when no worker is idle, so leased and idle workers together never exceed
      // jobs.
      if (leased_ < settings_.jobs) {
        // The slot is taken before the lock is dropped, so that callers starting processes at the
        // same time cannot pass the limit; a failed start gives it back below.
        ++leased_;
        ++started_;
        break;
      }
      returned_.Wait(&mutex_);
    }
  }
  auto worker = std::make_unique<Worker>();
  worker->process = RenderProcess::Start(settings_.exe, settings_.addon, sink_, error);
  if (worker->process) {
    // The exchange lets only the first such worker report, however many start at once.
    if (!worker->process->unconfined().empty() && !said_unconfined_.exchange(true) && sink_) {
      sink_(4, "render processes run without their sandbox: " + worker->process->unconfined(), "");
    }
    return worker;
  }
  {
    port::MutexLock lock(&mutex_);
    --leased_;
  }
  returned_.SignalAll();
  return nullptr;
}

// Frees the slot only after a worker not worth keeping has been ended, so its replacement does not
// run beside it.
void RenderPool::Return(std::unique_ptr<Worker> worker) {
  // A process that is gone, has answered its share or grew past its bound
  // is ended here, outside the lock; the next caller starts a fresh one.
  const bool keep = worker->process->alive() &&
                    worker->process->answered() < settings_.recycle_after &&
                    worker->process->ResidentBytes() <= settings_.resident_bound;
  if (!keep) worker.reset();
  {
    port::MutexLock lock(&mutex_);
    --leased_;
    if (worker) {
      worker->last_used = std::chrono::steady_clock::now();
      idle_.push_back(std::move(worker));
    }
  }
  returned_.SignalAll();
}

// One request from start to end: lease a worker, bring its set of files up to date, ask, note how
// the process ended if it did, and return the worker. The calling thread blocks throughout; others
// run their own requests on other workers.
Answer RenderPool::Run(Ask ask, const std::shared_ptr<const Source>& source, uint32_t index) {
  Answer answer;
  std::unique_ptr<Worker> worker = Lease(source, &answer.ending);
  if (!worker) {
    answer.unstarted = true;
    return answer;
  }
  RenderProcess& process = *worker->process;
  // served holds weak references, so a worker does not keep a Source alive. Entries whose Source
  // is gone are dropped here, on the worker's next request, and the process is told to forget
  // them.
  for (auto it = worker->served.begin(); it != worker->served.end();) {
    if (it->second.expired()) {
      process.Forget(it->first);
      it = worker->served.erase(it);
    } else {
      ++it;
    }
  }
  const auto known = worker->served.find(source->location);
  if (known == worker->served.end() || known->second.lock() != source) {
    if (process.Serve(source->location, source->shown, source->fd, source->status)) {
      // Recorded only once handed over, so after a failure the next request on this worker tries
      // again.
      worker->served[source->location] = source;
    }
  }
  switch (ask) {
    case Ask::kList:
      answer.outcome =
          process.List(source->location, settings_.deadline, &answer.value, &answer.time);
      break;
    case Ask::kPage:
      answer.outcome = process.Page(source->location, index, settings_.deadline, &answer.bytes);
      break;
    case Ask::kSize:
      answer.outcome = process.Size(source->location, index, settings_.deadline, &answer.value);
      break;
  }
  // Must come before Return, which destroys a worker whose process is gone and leaves the
  // reference process dangling.
  if (!process.alive()) {
    answer.ending = process.Ending();
    answer.signal = process.ending_signal();
  }
  Return(std::move(worker));
  return answer;
}

Answer RenderPool::List(const std::shared_ptr<const Source>& source) {
  return Run(Ask::kList, source, 0);
}

Answer RenderPool::Page(const std::shared_ptr<const Source>& source, uint32_t index) {
  return Run(Ask::kPage, source, index);
}

Answer RenderPool::Size(const std::shared_ptr<const Source>& source, uint32_t index) {
  return Run(Ask::kSize, source, index);
}

std::string WhatBecameOf(const Answer& answer, std::chrono::milliseconds deadline) {
  switch (answer.outcome) {
    case Outcome::kDone:
    case Outcome::kRefused:
      return std::string();
    case Outcome::kDeadline:
      // Rounded up to whole seconds: 1500 ms reads as 2 s, and 200 ms as 1 s rather than 0.
      return "still rendering at the time limit of " +
             std::to_string((deadline.count() + 999) / 1000) + " s; its render process was ended";
    case Outcome::kBroken:
      return "its render process answered out of turn and was ended";
    case Outcome::kCrashed:
      break;
  }
  // Here ending holds the reason the start failed, not how a process ended, so it needs its own
  // wording.
  if (answer.unstarted) return "no render process started: " + answer.ending;
  // The filter's verdict: a call a render process may not make.
  return "its render process " + answer.ending +
         (answer.signal == SIGSYS ? " (it tried what a render process may not do)" : "");
}

// Includes workers still being started, whose slots Lease has already counted.
int RenderPool::running() {
  port::MutexLock lock(&mutex_);
  return leased_ + static_cast<int>(idle_.size());
}

// Counts attempts: a start that failed is not taken off again.
uint64_t RenderPool::started() {
  port::MutexLock lock(&mutex_);
  return started_;
}

}  // namespace render
}  // namespace cli
}  // namespace pdffolder
