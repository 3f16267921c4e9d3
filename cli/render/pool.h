// SPDX-License-Identifier: GPL-2.0-or-later
// The render processes (cli/render/render_process.h) that the tool's
// commands and its mounts share: at most `jobs` of them, started when work
// comes and ended after `idle` without any, so that an idle mount holds only
// its own small state; a process is replaced after `recycle_after` answers or
// once its resident memory passes `resident_bound`, so that memory never
// creeps, and after it crashed or ran into the deadline, where it was
// killed.
//
// A source is a PDF file held open by the caller (one version of it); each
// process is handed its descriptor once, the first time it renders from it,
// and told to forget it after the caller let go of the source.
//
// Thread-safe: every call may come from any thread; each call has a process
// of its own for its duration, so one document's pages go to several
// processes at once.
#ifndef PDFFOLDER_CLI_RENDER_POOL_H_
#define PDFFOLDER_CLI_RENDER_POOL_H_

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/common/addon_session.h"
#include "cli/render/render_process.h"
#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace pdffolder {
namespace cli {
namespace render {

// The cores this process may run on (sched_getaffinity), at least 1.
int UsableCores();
// What a render process is reckoned to hold at most, for the budget: a
// page's bitmap, the add-on's caches and the PDF's bytes of a large file.
constexpr uint64_t kProcessBudget = uint64_t{256} << 20;
// The most render processes a command or a mount may be given (--jobs).
constexpr int kMaxJobs = 256;
// Render processes by default: one per usable core, no more than a quarter
// of the machine's memory holds at kProcessBudget each, at least 1.
int DefaultJobs();

struct PoolSettings {
  std::string exe;    // the tool's own binary
  std::string addon;  // the add-on it loads
  int jobs = 1;       // processes at most
  std::chrono::milliseconds idle{5000};
  uint64_t recycle_after = 400;
  uint64_t resident_bound = uint64_t{512} << 20;
  std::chrono::milliseconds deadline{65000};  // per request, start-up apart
};

// A PDF file the caller holds open, as the processes are to read it.
struct Source {
  // Closes fd when it goes.
  Source(int fd, const struct stat& status, std::string location, std::string shown);
  // Reads fd, which holder keeps open (and closes) for as long as the source
  // holds it.
  Source(int fd, std::shared_ptr<const void> holder, const struct stat& status,
         std::string location, std::string shown);
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  const int fd;
  const struct stat status;
  const std::string location;  // the add-on's location text for it
  const std::string shown;     // as the user named it

 private:
  const std::shared_ptr<const void> holder_;
};

// What became of one request.
struct Answer {
  Outcome outcome = Outcome::kCrashed;
  std::string bytes;       // a page's
  int64_t value = 0;       // a page count or a size
  int64_t time = 0;        // a listing's
  std::string ending;      // how the process ended, when it did (crash, deadline)
  bool unstarted = false;  // no process could be started: ending says why
  int signal = 0;          // the signal that ended the process, if one did
};

// What became of a request whose process did not answer it, for a person
// ("its render process was killed by signal 11 (Segmentation fault)"), with
// deadline the pool's; empty when it was answered (done, or refused by the
// add-on, which says why itself).
std::string WhatBecameOf(const Answer& answer, std::chrono::milliseconds deadline);

class RenderPool {
 public:
  // sink hears the add-on's messages, from the thread whose request they
  // belong to: several at once.
  RenderPool(PoolSettings settings, Session::MessageSink sink);
  // Ends every process; waits for none of the callers (there must be none).
  ~RenderPool();
  RenderPool(const RenderPool&) = delete;
  RenderPool& operator=(const RenderPool&) = delete;

  Answer List(const std::shared_ptr<const Source>& source);
  Answer Page(const std::shared_ptr<const Source>& source, uint32_t index);
  Answer Size(const std::shared_ptr<const Source>& source, uint32_t index);

  // For tests and the benchmarks: processes running now, and started so far.
  int running();
  uint64_t started();
  const PoolSettings& settings() const { return settings_; }

 private:
  struct Worker {
    std::unique_ptr<RenderProcess> process;
    // The sources it was handed, by location text.
    std::map<std::string, std::weak_ptr<const Source>> served;
    std::chrono::steady_clock::time_point last_used;
  };
  enum class Ask { kList, kPage, kSize };
  Answer Run(Ask ask, const std::shared_ptr<const Source>& source, uint32_t index);
  // A process for the caller alone: an idle one that knows source, else
  // any idle one, else a new one while there are fewer than jobs; waits
  // otherwise. Null (with *error) when none starts.
  std::unique_ptr<Worker> Lease(const std::shared_ptr<const Source>& source, std::string* error);
  void Return(std::unique_ptr<Worker> worker);
  void EndIdle();

  const PoolSettings settings_;
  const Session::MessageSink sink_;
  port::Mutex mutex_;
  port::CondVar returned_;
  port::CondVar stop_;
  std::vector<std::unique_ptr<Worker>> idle_ GUARDED_BY(mutex_);
  int leased_ GUARDED_BY(mutex_) = 0;
  uint64_t started_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::atomic<bool> said_unconfined_{false};
  std::thread reaper_;  // ends idle processes
};

}  // namespace render
}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_RENDER_POOL_H_
