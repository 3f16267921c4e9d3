// SPDX-License-Identifier: GPL-2.0-or-later
// The host's services called from several threads at once, through the host's
// C tables as an add-on calls them.

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.h"
#include "host/posix_services.h"
#include "tests/host/fault_services.h"
#include "tests/host/temp_dir.h"

namespace pdffolder {
namespace host {
namespace {

// Runs four threads through the host's function tables against two files, one of them limited to
// short reads, and checks contents, call counts and log records. Each round does a stat, an open,
// reads to the end, a close and one log call, so the totals are known exactly and a lost update
// shows as a wrong number. Faults are set before the threads start, and counts are read after they
// have joined.
TEST(HostThreadsTest, ConcurrentCallsAreCountedAndServedExactly) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  TempDir dir;
  const std::string content(1000, 'p');
  std::vector<std::string> paths;
  for (int i = 0; i < 2; ++i) {
    paths.push_back(dir.path() + "/" + std::to_string(i) + ".pdf");
    std::ofstream(paths.back()) << content;
  }
  LogSink sink;
  PosixServices posix(&sink);
  FaultServices services(&posix);
  Faults short_reads;
  short_reads.max_read = 100;
  services.SetFaults(paths[0], short_reads);
  Host host(&services);
  const HostFunctions* functions = host.interface()->hostFunctions;
  const HostFileFunctions* files = functions->fileFunctions;
  void* handle = functions->hostHandle;

  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread writes just its own element, so the counters
  // need no lock.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and lives until after the joins.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Even rounds take the first file and odd rounds the second. kRounds must stay even for
        // both to get 4 * 50 / 2 = 100 rounds.
        const std::string& path = paths[round % 2];
        STAT_STRUCTURE status{};
        if (!files->StatFile(handle, path.c_str(), &status) || status.size != content.size()) {
          failures[t]++;
        }
        void* file = files->OpenFile(handle, path.c_str(), 0);
        if (file == nullptr) {
          failures[t]++;
          continue;
        }
        std::string read;
        char buffer[256];
        int64_t n;
        while ((n = files->ReadFile(handle, file, buffer, sizeof(buffer))) > 0)
          read.append(buffer, n);
        // The loop also ends on a negative count, so n is checked as well as the bytes.
        if (n != 0 || read != content) failures[t]++;
        files->CloseFile(handle, file);
        functions->HostLog(handle, 2, path.c_str());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  const int per_path = kThreads * kRounds / 2;
  for (const std::string& path : paths) {
    EXPECT_EQ(services.StatCount(path), per_path);
    EXPECT_EQ(services.OpenCount(path), per_path);
    EXPECT_EQ(services.CloseCount(path), per_path);
    // The sink is shared by both paths, so this is the total of 200 records, not the 100 of one
    // path.
    EXPECT_EQ(sink.Texts(2).size(), static_cast<size_t>(kThreads * kRounds));
  }
  EXPECT_EQ(services.ReadCount(paths[0]), per_path * 11);  // ten reads of 100 bytes, then the end
  EXPECT_EQ(services.ReadCount(paths[1]), per_path * 5);   // 256 + 256 + 256 + 232, then the end
  EXPECT_EQ(services.OpenFiles(), 0);
}

}  // namespace
}  // namespace host
}  // namespace pdffolder
