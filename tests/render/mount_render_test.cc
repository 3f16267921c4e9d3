// SPDX-License-Identifier: GPL-2.0-or-later
// A real mount, of one file and of a tree holding it, renders through
// render processes: with an add-on that crashes, aborts, spins, grows or
// tries what a render process may not do on some pages, every other page
// reads byte for byte, each bad page answers EIO and keeps answering it
// without being rendered again (said once), the spinning page ends at the
// deadline, and the mount serves throughout and unmounts cleanly, leaving
// no render process behind.
//
// A watchdog thread kills a mount that hangs, so that a blocked read fails
// instead of hanging the run: a thread of its own, since an alarm stays
// pending while every thread of the test waits on the mount.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/host/file_text.h"
#include "tests/mount/mount_process.h"

namespace pdffolder {
namespace {

using testing::HasSubstr;

constexpr std::chrono::seconds kWatchdog{60};
const char* const kWrote = "/tmp/pdffolder-hostile-addon-wrote";

using test_files::ReadFile;

std::string PageName(int page) {
  char name[16];
  std::snprintf(name, sizeof(name), "%04d.jpg", page);
  return name;
}

// The page file's bytes into *bytes; 0, or the errno of the open or read
// that failed.
int ReadPage(const std::string& path, std::string* bytes) {
  bytes->clear();
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return errno;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      const int error = errno;
      close(fd);
      return error;
    }
    if (n == 0) break;
    bytes->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return 0;
}

bool Mounted(const std::string& path) {
  std::istringstream mounts(ReadFile("/proc/self/mounts"));
  std::string device, point, rest;
  while (mounts >> device >> point && std::getline(mounts, rest)) {
    if (point == path) return true;
  }
  return false;
}

// The processes pid started that still run: its render processes.
std::set<pid_t> Children(pid_t pid) {
  std::set<pid_t> children;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return children;
  while (const dirent* task = readdir(dir)) {
    if (task->d_name[0] == '.') continue;
    std::istringstream in(ReadFile(tasks + "/" + task->d_name + "/children"));
    for (pid_t child; in >> child;) children.insert(child);
  }
  closedir(dir);
  return children;
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// One page of each kind between good ones, and what the mount says of it
// ("" for a page that renders after all).
struct Kind {
  const char* word;
  const char* said;
};
const Kind kKinds[] = {
    {"fail", ""},
    // Killed by signal 11 and 6; where a sanitizer reports the crash, by 6
    // or with its exit status.
    {"crash", ": its render process "},
    {"abort", ": its render process "},
    {"spin", ": still rendering at the time limit of 2 s; its render process was ended"},
    {"write",
     ": its render process was killed by signal 31 (Bad system call) (it tried what a render "
     "process may not do)"},
    {"socket",
     ": its render process was killed by signal 31 (Bad system call) (it tried what a render "
     "process may not do)"},
    {"exec",
     ": its render process was killed by signal 31 (Bad system call) (it tried what a render "
     "process may not do)"},
    {"grow", nullptr},      // grown, but rendered
    {"scribble", nullptr},  // wrote into its descriptors, and rendered
    // Floods the log with lines that command a terminal and forge lines of
    // the mount's.
    {"chatter", ": its render process answered out of turn and was ended"},
};
constexpr int kPages = 1 + 2 * static_cast<int>(sizeof(kKinds) / sizeof(kKinds[0]));

// Page n (1-based): odd pages are good ones, even ones the kinds in turn.
const Kind* KindOf(int page) { return page % 2 == 1 ? nullptr : &kKinds[page / 2 - 1]; }
bool Renders(int page) { return KindOf(page) == nullptr || KindOf(page)->said == nullptr; }

// What the add-on renders for a page that renders: the file's first word is
// "ok".
std::string Expected(int page) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += "page " + std::to_string(page) + " of ok\n";
  return bytes;
}

class MountRenderTest : public testing::TestWithParam<bool> {
 protected:
  bool tree() const { return GetParam(); }

  void SetUp() override {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      GTEST_SKIP() << "mount tests skipped: /dev/fuse is missing or not accessible ("
                   << std::strerror(errno) << ")";
    }
    char dir[] = "/tmp/pdffolder-mount-render-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    top_ = dir;
    point_ = top_ + "/mnt";
    ASSERT_EQ(mkdir(point_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((top_ + "/src").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((top_ + "/src/docs").c_str(), 0755), 0);
    std::ofstream(top_ + "/src/notes.txt") << "plain notes\n";
    std::string words = "ok";
    for (const Kind& kind : kKinds) words += std::string(" ") + kind.word + " ok";
    pdf_ = top_ + "/src/docs/hostile.pdf";
    std::ofstream(pdf_) << words << "\n";
    unlink(kWrote);
  }

  void TearDown() override {
    Unmount();
    if (!top_.empty()) std::system(("rm -rf '" + top_ + "'").c_str());
  }

  // Starts the mount in the foreground, the hostile add-on its add-on, and
  // waits until it is mounted.
  void Mount() {
    err_path_ = top_ + "/mount.err";
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (const char* lsan = getenv("LSAN_OPTIONS")) {
        setenv("LSAN_OPTIONS", (std::string(lsan) + ":print_suppressions=0").c_str(), 1);
      }
      setenv("XDG_CACHE_HOME", (top_ + "/cache").c_str(), 1);
      // The spinning page is ended this soon, not after a minute.
      setenv("PDFFOLDER_RENDER_PROCESS_DEADLINE_MS", "2000", 1);
      const int err_fd = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err_fd, STDERR_FILENO);
      dup2(open(OutPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
      // A descriptor the mount was started with and does not know of, as a
      // shell or a file manager may leave one open.
      dup2(open(InheritedPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 7);
      std::vector<std::string> args = {
          PDFFOLDER_TOOL, "--addon", HOSTILE_ADDON, "mount", tree() ? top_ + "/src" : pdf_,
          point_,         "-f",      "-o",          "jobs=3"};
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(&arg[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    watchdog_ = std::thread([this, pid = pid_] {
      std::unique_lock<std::mutex> lock(watchdog_mutex_);
      if (!watchdog_done_.wait_for(lock, kWatchdog, [this] { return unmounted_; })) {
        kill(pid, SIGKILL);
      }
    });
    const test_mounts::MountStart start =
        test_mounts::AwaitMount(pid_, err_path_, [this] { return Mounted(point_); });
    if (start.ended) pid_ = -1;
    if (start.skip) GTEST_SKIP() << start.why;
    if (!start.mounted) FAIL() << start.why;
  }

  // SIGTERM, then the mount's exit status (-1 when it had to be killed).
  int Unmount() {
    int result = -1;
    if (pid_ > 0) {
      result = test_mounts::EndMount(pid_);
      pid_ = -1;
    }
    if (watchdog_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(watchdog_mutex_);
        unmounted_ = true;
      }
      watchdog_done_.notify_all();
      watchdog_.join();
    }
    if (!point_.empty() && Mounted(point_)) {
      std::system(("fusermount3 -u -z '" + point_ + "' 2>/dev/null").c_str());
    }
    return result;
  }

  std::string OutPath() const { return top_ + "/mount.out"; }
  std::string InheritedPath() const { return top_ + "/inherited"; }

  // Each render process holds its socket, the PDFs it serves, its own
  // memfd for pages and standard error, its input and output being
  // /dev/null: nothing else of the mount's.
  void ExpectRenderProcessesHoldNothingElse() {
    for (const pid_t child : Children(pid_)) {
      const std::string fds = "/proc/" + std::to_string(child) + "/fd";
      DIR* dir = opendir(fds.c_str());
      if (dir == nullptr) continue;  // ended meanwhile
      while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = atoi(entry->d_name);
        char target[PATH_MAX] = {};
        if (readlink((fds + "/" + entry->d_name).c_str(), target, sizeof(target) - 1) < 0) continue;
        SCOPED_TRACE("render process " + std::to_string(child) + ", descriptor " + entry->d_name +
                     " -> " + target);
        if (fd == 0 || fd == 1) {
          EXPECT_STREQ("/dev/null", target);
        } else if (fd == 2) {
          EXPECT_EQ(err_path_, target);
        } else if (fd == 3) {
          EXPECT_THAT(target, testing::StartsWith("socket:"));
        } else if (std::string(target) != "/memfd:pdffolder-pages (deleted)" && fd != dirfd(dir)) {
          EXPECT_EQ(pdf_, target);
        }
      }
      closedir(dir);
    }
  }

  // The folder of the hostile PDF's pages under the mount.
  std::string Folder() const { return tree() ? point_ + "/docs/hostile.pdf" : point_; }
  std::string Page(int page) const { return Folder() + "/" + PageName(page); }

  // The mount's stderr once every bad page is said, or after some seconds.
  std::string StderrOfEveryBadPage() const {
    std::string said;
    for (int i = 0; i < 500; ++i) {
      said = ReadFile(err_path_);
      bool all = true;
      for (int page = 1; page <= kPages; ++page) {
        if (!Renders(page) && said.find(Line(page)) == std::string::npos) all = false;
      }
      if (all) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return said;
  }

  static std::string Line(int page) { return ": page " + std::to_string(page) + " did not render"; }

  std::string top_, point_, pdf_, err_path_;
  pid_t pid_ = -1;
  std::thread watchdog_;
  std::mutex watchdog_mutex_;
  std::condition_variable watchdog_done_;
  bool unmounted_ = false;
};

TEST_P(MountRenderTest, ABadPageCostsItselfAloneAndIsSaidOnce) {
  Mount();
  if (IsSkipped() || HasFatalFailure()) return;

  // A reader of good pages meanwhile, that must never miss one.
  std::atomic<bool> stop{false};
  std::atomic<int> good_reads{0}, wrong_reads{0};
  std::thread reader([&] {
    while (!stop) {
      for (const int page : {1, kPages}) {
        std::string bytes;
        if (ReadPage(Page(page), &bytes) == 0 && bytes == Expected(page)) {
          ++good_reads;
        } else {
          ++wrong_reads;
        }
      }
    }
  });

  for (int page = 1; page <= kPages; ++page) {
    const Kind* kind = KindOf(page);
    SCOPED_TRACE("page " + std::to_string(page) + " (" + (kind ? kind->word : "ok") + ")");
    // Read twice: a bad page's second answer is the one remembered.
    for (int round = 0; round < 2; ++round) {
      std::string bytes;
      const int error = ReadPage(Page(page), &bytes);
      if (Renders(page)) {
        EXPECT_EQ(0, error) << std::strerror(error);
        EXPECT_TRUE(bytes == Expected(page)) << bytes.size() << " bytes";
      } else {
        EXPECT_EQ(EIO, error) << std::strerror(error);
      }
    }
  }

  ExpectRenderProcessesHoldNothingElse();

  // The listing names every page, and gives good pages their sizes.
  std::set<std::string> names;
  DIR* dir = opendir(Folder().c_str());
  ASSERT_NE(dir, nullptr);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') names.insert(entry->d_name);
  }
  closedir(dir);
  EXPECT_EQ(static_cast<size_t>(kPages), names.size());
  for (int page = 1; page <= kPages; ++page) {
    struct stat status;
    ASSERT_EQ(0, stat(Page(page).c_str(), &status)) << page;
    if (Renders(page)) {
      EXPECT_EQ(static_cast<off_t>(Expected(page).size()), status.st_size) << page;
    }
  }

  stop = true;
  reader.join();
  EXPECT_GT(good_reads.load(), 0);
  EXPECT_EQ(0, wrong_reads.load());

  const std::string said = StderrOfEveryBadPage();
  for (int page = 1; page <= kPages; ++page) {
    const Kind* kind = KindOf(page);
    SCOPED_TRACE("page " + std::to_string(page) + " (" + (kind ? kind->word : "ok") + ")");
    if (Renders(page)) {
      EXPECT_THAT(said, testing::Not(HasSubstr(Line(page))));
      continue;
    }
    // Said once, though read twice and listed: remembered, never rendered
    // again.
    EXPECT_THAT(said, HasSubstr(Line(page) + kind->said));
    EXPECT_EQ(1u, Occurrences(said, Line(page))) << said;
  }
  // The flood is cut short, and none of it reaches the log as it was.
  EXPECT_EQ(std::string::npos, said.find('\033'));
  EXPECT_THAT(said, testing::Not(HasSubstr("\npdffolder: forged line")));
  EXPECT_LT(Occurrences(said, "\n"), 200u);
  struct stat wrote;
  EXPECT_NE(0, stat(kWrote, &wrote)) << "a render process wrote a file";
  EXPECT_EQ("", ReadFile(InheritedPath()));
  EXPECT_THAT(ReadFile(OutPath()), testing::Not(HasSubstr("scribbled")));

  // Still the same mount, serving; it ends cleanly, and its render
  // processes with it.
  int status = 0;
  ASSERT_EQ(0, waitpid(pid_, &status, WNOHANG)) << "the mount ended: " << said;
  const std::set<pid_t> children = Children(pid_);
  EXPECT_EQ(0, Unmount()) << ReadFile(err_path_);
  EXPECT_FALSE(Mounted(point_));
  for (const pid_t child : children) {
    EXPECT_NE(0, kill(child, 0)) << "render process " << child << " outlived its mount";
  }
}

INSTANTIATE_TEST_SUITE_P(FileAndTree, MountRenderTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Tree" : "OneFile";
                         });

}  // namespace
}  // namespace pdffolder
