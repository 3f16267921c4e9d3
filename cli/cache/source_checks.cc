// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/cache/source_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace pdffolder {
namespace cache {

namespace {

// How long a trim waits for the answers about sources, and how many
// threads may wait on file systems that do not answer at once (each
// holds one path that is not asked about again meanwhile).
constexpr auto kSourceWait = std::chrono::milliseconds(200);
constexpr int kSourceAskers = 4;

}  // namespace

struct SourceChecks {
  struct Answer {
    uint64_t round = 0;  // of the question answered
    int error = 0;       // of the stat; 0: st holds the status
    struct stat st;
  };
  std::mutex mutex;
  std::condition_variable answered;
  uint64_t round = 0;
  std::deque<std::pair<std::string, uint64_t>> queue;  // paths with their round
  std::set<std::string> asking;                        // queued or being asked about
  std::map<std::string, Answer> answers;               // by path: the last
  int askers = 0;                                      // threads working
  pid_t pid = getpid();                                // threads do not survive a fork
};

std::shared_ptr<SourceChecks> NewSourceChecks() { return std::make_shared<SourceChecks>(); }

namespace {

void AskAboutSources(std::shared_ptr<SourceChecks> checks) {
  std::unique_lock<std::mutex> lock(checks->mutex);
  while (!checks->queue.empty()) {
    const auto [path, round] = checks->queue.front();
    checks->queue.pop_front();
    lock.unlock();
    SourceChecks::Answer answer;
    answer.round = round;
    answer.error = stat(path.c_str(), &answer.st) == 0 ? 0 : errno;
    lock.lock();
    checks->answers[path] = answer;
    checks->asking.erase(path);
    checks->answered.notify_all();
  }
  --checks->askers;
}

// Puts the paths of records not being asked about already to the threads,
// starting one if there is room for it. The paths asked about now.
// REQUIRES: checks->mutex held.
std::set<std::string> Ask(const std::shared_ptr<SourceChecks>& checks,
                          const std::vector<FoundRecord>& records, uint64_t round) {
  if (checks->pid != getpid()) {
    // Forked: the threads that were asking are not here.
    checks->pid = getpid();
    checks->queue.clear();
    checks->asking.clear();
    checks->askers = 0;
  }
  std::set<std::string> asked;
  for (const FoundRecord& found : records) {
    // A path still asked about (its file system may not answer) is not
    // asked again.
    if (!checks->asking.insert(found.record.path).second) continue;
    checks->queue.emplace_back(found.record.path, round);
    asked.insert(found.record.path);
  }
  if (!checks->queue.empty() && checks->askers < kSourceAskers) {
    try {
      std::thread(AskAboutSources, checks).detach();
      ++checks->askers;
    } catch (const std::system_error&) {
      // No thread to ask: nothing counts as gone this time.
    }
  }
  return asked;
}

}  // namespace

std::set<std::string> GoneSources(const std::shared_ptr<SourceChecks>& checks,
                                  const std::vector<FoundRecord>& records) {
  std::set<std::string> gone;
  if (records.empty()) return gone;
  std::unique_lock<std::mutex> lock(checks->mutex);
  const uint64_t round = ++checks->round;
  const std::set<std::string> asked = Ask(checks, records, round);
  const auto answered_now = [&] {
    for (const std::string& path : asked) {
      const auto answer = checks->answers.find(path);
      if (answer == checks->answers.end() || answer->second.round != round) return false;
    }
    return true;
  };
  checks->answered.wait_for(lock, kSourceWait, answered_now);
  for (const FoundRecord& found : records) {
    const auto answer = checks->answers.find(found.record.path);
    if (answer == checks->answers.end() || answer->second.round != round) continue;
    const SourceChecks::Answer& a = answer->second;
    if (a.error != 0 ? a.error == ENOENT || a.error == ENOTDIR
                     : !SameFile(found.record.identity, a.st)) {
      gone.insert(found.name);
    }
  }
  return gone;
}

}  // namespace cache
}  // namespace pdffolder
