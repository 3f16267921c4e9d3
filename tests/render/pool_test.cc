// SPDX-License-Identifier: GPL-2.0-or-later
// The pool of render processes: bounded, ended when idle, recycled, replaced
// after a crash, and sized by the cores the process may use.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/render/pool.h"

namespace pdffolder {
namespace cli {
namespace render {
namespace {

using std::chrono::milliseconds;

std::shared_ptr<const Source> FixtureSource(const std::string& name) {
  const std::string path = std::string(PDFFOLDER_TESTDATA) + "/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0) return nullptr;
  return std::make_shared<Source>(fd, status, path, name);
}

PoolSettings Settings(int jobs) {
  PoolSettings settings;
  settings.exe = PDFFOLDER_TOOL;
  settings.addon = PDFFOLDER_ADDON;
  settings.jobs = jobs;
  settings.deadline = milliseconds(30000);
  return settings;
}

// The render processes this test started that still run.
std::vector<pid_t> Children() {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
    FILE* file = std::fopen(path, "re");
    if (!file) continue;
    int parent = 0;
    char state = 0;
    if (std::fscanf(file, "%*d (%*[^)]) %c %d", &state, &parent) == 2 && parent == getpid() &&
        state != 'Z') {
      found.push_back(pid);
    }
    std::fclose(file);
  }
  if (proc) closedir(proc);
  return found;
}

TEST(RenderPoolTest, NeverMoreProcessesThanJobsAndIdleOnesEnd) {
  PoolSettings settings = Settings(2);
  settings.idle = milliseconds(300);
  RenderPool pool(settings, nullptr);
  const auto source = FixtureSource("pages-12.pdf");
  ASSERT_NE(nullptr, source);
  std::atomic<int> most{0}, done{0};
  std::vector<std::thread> askers;
  for (int t = 0; t < 6; ++t) {
    askers.emplace_back([&, t] {
      for (uint32_t page = static_cast<uint32_t>(t); page < 12; page += 6) {
        if (pool.Page(source, page).outcome == Outcome::kDone) ++done;
        most = std::max(most.load(), pool.running());
      }
    });
  }
  for (auto& asker : askers) asker.join();
  EXPECT_EQ(12, done.load());
  EXPECT_LE(most.load(), 2);
  EXPECT_LE(pool.started(), 2u);
  EXPECT_EQ(2, static_cast<int>(Children().size()));

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // running() drops as the reaper takes a process; it is gone a moment later.
  while ((pool.running() > 0 || !Children().empty()) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(0, pool.running());
  EXPECT_TRUE(Children().empty()) << "an idle process was not reaped";
  // Work after the idle end starts a process again.
  EXPECT_EQ(Outcome::kDone, pool.List(source).outcome);
}

TEST(RenderPoolTest, ProcessesAreReplacedAfterTheirShareTheirBoundOrACrash) {
  const auto source = FixtureSource("pages-3.pdf");
  ASSERT_NE(nullptr, source);
  {
    PoolSettings settings = Settings(1);
    settings.recycle_after = 2;
    RenderPool pool(settings, nullptr);
    for (uint32_t page = 0; page < 3; ++page) {
      EXPECT_EQ(Outcome::kDone, pool.Page(source, page).outcome);
    }
    // The first process answered the hand-over-free two: page 1 and 2.
    EXPECT_EQ(2u, pool.started());
  }
  {
    PoolSettings settings = Settings(1);
    settings.resident_bound = 1;  // every process is over it
    RenderPool pool(settings, nullptr);
    EXPECT_EQ(Outcome::kDone, pool.Page(source, 0).outcome);
    EXPECT_EQ(Outcome::kDone, pool.Page(source, 1).outcome);
    EXPECT_EQ(2u, pool.started());
  }
  {
    RenderPool pool(Settings(1), nullptr);
    ASSERT_EQ(Outcome::kDone, pool.Page(source, 0).outcome);
    const std::vector<pid_t> children = Children();
    ASSERT_EQ(1u, children.size());
    kill(children[0], SIGSEGV);
    // The dead process's next request fails, and says how it ended; the one
    // after gets a fresh process.
    const Answer crashed = pool.Page(source, 1);
    EXPECT_EQ(Outcome::kCrashed, crashed.outcome);
    EXPECT_EQ(0u, crashed.ending.find("was killed by signal 11")) << crashed.ending;
    EXPECT_EQ(Outcome::kDone, pool.Page(source, 1).outcome);
    EXPECT_EQ(2u, pool.started());
  }
}

TEST(RenderPoolTest, CountsTheCoresItMayUse) {
  const int all = UsableCores();
  EXPECT_GE(all, 1);
  std::thread pinned([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(0, sched_setaffinity(0, sizeof(one), &one));
    EXPECT_EQ(1, UsableCores());
  });
  pinned.join();
}

}  // namespace
}  // namespace render
}  // namespace cli
}  // namespace pdffolder
