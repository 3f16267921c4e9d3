// SPDX-License-Identifier: GPL-2.0-or-later
// pdffolder mount on a real mount point: what programs see through the
// kernel, compared byte for byte with pdffolder cat of the same pages.
//
// Where the tool is built without a sanitizer, the mount runs with
// render_counter.cc preloaded, and the tests count the pages it renders.
//
// Every test mounts on a fresh temporary directory and unmounts in its
// teardown (fusermount3 -u -z when the mount outlives its process). An alarm
// kills a mount that hangs, so that a blocked file operation fails instead of
// hanging the run.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/cli/cache_home.h"

#include "tests/host/file_text.h"
#include "tests/mount/mount_process.h"

namespace pdffolder {
namespace {

using testing::HasSubstr;

const std::string kData = PDFFOLDER_TESTDATA;
const std::string kTool = PDFFOLDER_TOOL;

const CacheHome cache_home("pdffolder-mount-cache");
#ifdef PDFFOLDER_RENDER_COUNTER
const char* const kRenderCounter = PDFFOLDER_RENDER_COUNTER;
#else
const char* const kRenderCounter = nullptr;
#endif
constexpr int kPages = 3;  // of pages-3.pdf
constexpr unsigned kWatchdogSeconds = 90;

using test_files::ReadFile;

std::string PageName(int page) {
  char name[16];
  std::snprintf(name, sizeof(name), "%04d.jpg", page);
  return name;
}

// Runs a shell command; stdout into *out when given. Returns the exit status.
int Shell(const std::string& command, std::string* out = nullptr) {
  char path[] = "/tmp/pdffolder-mount-out-XXXXXX";
  const int fd = mkstemp(path);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, STDOUT_FILENO);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (out != nullptr) *out = ReadFile(path);
  unlink(path);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct MountEntry {
  std::string device, point, type, options;
};

// The line of /proc/self/mounts for the mount point path, if any.
std::optional<MountEntry> FindMount(const std::string& path) {
  std::istringstream mounts(ReadFile("/proc/self/mounts"));
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    MountEntry entry;
    fields >> entry.device >> entry.point >> entry.type >> entry.options;
    if (entry.point == path) return entry;
  }
  return std::nullopt;
}

bool Mounted(const std::string& path) { return FindMount(path).has_value(); }

// The page as pdffolder cat gives it.
std::string CatPage(const std::string& pdf, int page) {
  std::string bytes;
  EXPECT_EQ(Shell("'" + kTool + "' cat --no-cache '" + pdf + "' " + PageName(page), &bytes), 0);
  return bytes;
}

pid_t watched_mount = -1;
void KillHungMount(int) {
  if (watched_mount > 0) kill(watched_mount, SIGKILL);
}

class MountTest : public testing::Test {
 protected:
  void SetUp() override {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      GTEST_SKIP() << "mount tests skipped: /dev/fuse is missing or not accessible ("
                   << std::strerror(errno) << ")";
    }
    char dir[] = "/tmp/pdffolder-mount-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    point_ = dir;
    char err[] = "/tmp/pdffolder-mount-err-XXXXXX";
    const int err_fd = mkstemp(err);
    err_path_ = err;
    signal(SIGALRM, KillHungMount);
    alarm(kWatchdogSeconds);
    close(err_fd);
    char renders[] = "/tmp/pdffolder-mount-renders-XXXXXX";
    close(mkstemp(renders));
    renders_path_ = renders;
    // A page cache of the test's own, empty at first.
    char cache[] = "/tmp/pdffolder-mount-cache-XXXXXX";
    ASSERT_NE(mkdtemp(cache), nullptr);
    cache_home_ = cache;
    scratch_dirs_.push_back(cache_home_);
  }

  void TearDown() override {
    Unmount();
    alarm(0);
    if (!point_.empty()) rmdir(point_.c_str());
    if (!err_path_.empty()) unlink(err_path_.c_str());
    if (!renders_path_.empty()) unlink(renders_path_.c_str());
    for (const std::string& path : scratch_) unlink(path.c_str());
    for (const std::string& path : scratch_dirs_) Shell("rm -rf '" + path + "'");
  }

  // Starts pdffolder mount -f on the test's mount point and waits until the
  // mount appears. Skips the test when mounting does not work here.
  void Mount(const std::string& pdf, const std::vector<std::string>& extra = {}) {
    pdf_ = pdf;
    alarm(kWatchdogSeconds);  // each mount of a table of cases has the whole time
    std::ofstream(renders_path_, std::ios::trunc);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // a killed test takes its mount along
      // Under LeakSanitizer: its list of suppressions is no message of the tool.
      if (const char* lsan = getenv("LSAN_OPTIONS")) {
        setenv("LSAN_OPTIONS", (std::string(lsan) + ":print_suppressions=0").c_str(), 1);
      }
#ifdef PDFFOLDER_RENDER_COUNTER
      setenv("LD_PRELOAD", PDFFOLDER_RENDER_COUNTER, 1);
      setenv("PDFFOLDER_RENDER_LOG", renders_path_.c_str(), 1);
#endif
      setenv("XDG_CACHE_HOME", cache_home_.c_str(), 1);
      const int err_fd = open(err_path_.c_str(), O_WRONLY | O_TRUNC);
      dup2(err_fd, STDERR_FILENO);
      std::vector<std::string> args = {kTool, "mount", pdf, point_, "-f"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(&arg[0]);
      argv.push_back(nullptr);
      execv(kTool.c_str(), argv.data());
      _exit(127);
    }
    watched_mount = pid_;
    const test_mounts::MountStart start =
        test_mounts::AwaitMount(pid_, err_path_, [this] { return Mounted(point_); });
    if (start.ended) pid_ = -1;
    if (start.skip) GTEST_SKIP() << start.why;
    if (!start.mounted) FAIL() << start.why;
    struct stat st;
    if (stat(point_.c_str(), &st) == 0) connection_ = minor(st.st_dev);
  }

  // Ends every request of the mount at once, through the kernel's FUSE
  // control file system (as root): the way out of a mount stuck inside the
  // kernel, which not even SIGKILL ends.
  void AbortConnection() {
    if (connection_ < 0) return;
    Shell(
        "mountpoint -q /sys/fs/fuse/connections || mount -t fusectl none /sys/fs/fuse/connections; "
        "echo 1 > /sys/fs/fuse/connections/" +
        std::to_string(connection_) + "/abort");
  }

  // SIGTERM, then the mount's exit status (-1 when it had to be killed).
  int Unmount() {
    int result = -1;
    if (pid_ > 0) {
      result = test_mounts::EndMount(pid_);
      pid_ = -1;
      watched_mount = -1;
    }
    if (!point_.empty() && Mounted(point_)) {
      Shell("fusermount3 -u -z '" + point_ + "' 2>/dev/null");
    }
    return result;
  }

  std::string Path(const std::string& name) const { return point_ + "/" + name; }
  std::string Stderr() const { return ReadFile(err_path_); }
  // The mount's stderr once it holds text: a message of the read-ahead may
  // be written a moment after the call that caused it has answered. Gives up
  // after a few seconds.
  std::string StderrWith(const std::string& text) const {
    std::string said = Stderr();
    for (int i = 0; i < 250 && said.find(text) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      said = Stderr();
    }
    return said;
  }

  // The pages the mount has rendered since it started, where they are
  // counted; -1 elsewhere.
  int Renders() const {
    if (kRenderCounter == nullptr) return -1;
    return static_cast<int>(ReadFile(renders_path_).size());
  }
  void ExpectRenders(int expected) const {
    if (kRenderCounter != nullptr) {
      EXPECT_EQ(Renders(), expected);
    }
  }

  // A file beside the mount point, removed in the teardown.
  std::string Scratch(const std::string& suffix) {
    scratch_.push_back(point_ + suffix);
    return scratch_.back();
  }

  std::string point_;
  std::string cache_home_;  // XDG_CACHE_HOME of the mount
  std::vector<std::string> scratch_dirs_;
  std::string err_path_;
  std::string renders_path_;
  std::vector<std::string> scratch_;
  std::string pdf_;
  pid_t pid_ = -1;
  long connection_ = -1;
};

TEST_F(MountTest, ListingShowsThePageNamesInOrderAndRendersNothing) {
  // zero-width.pdf has a page that lists but does not render: a listing that
  // rendered it would leave the add-on's message behind.
  Mount(kData + "/zero-width.pdf");
  std::string listing;
  EXPECT_EQ(Shell("ls '" + point_ + "'", &listing), 0);
  EXPECT_EQ(listing, "0001.jpg\n");
  EXPECT_EQ(Stderr(), "");
  ExpectRenders(0);

  // Its status tries to render it and says size 0, for a page whose open
  // fails: nothing a read gives contradicts that.
  struct stat st;
  ASSERT_EQ(stat(Path("0001.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(open(Path("0001.jpg").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, EIO);
  // Named as the file was given to the mount, as every command names it.
  EXPECT_THAT(StderrWith("did not render"),
              HasSubstr("pdffolder: " + kData + "/zero-width.pdf: page 1 did not render"));

  Unmount();
  Mount(kData + "/pages-12.pdf");
  EXPECT_EQ(Shell("ls '" + point_ + "'", &listing), 0);
  std::string expected;
  for (int page = 1; page <= 12; ++page) expected += PageName(page) + "\n";
  EXPECT_EQ(listing, expected);
  ExpectRenders(0);
}

// The sizes in a listing: one per page, from ls -l.
std::vector<long> ListedSizes(const std::string& listing) {
  std::vector<long> sizes;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string mode, links, user, group;
    long size = -1;
    if (fields >> mode >> links >> user >> group >> size && mode[0] == '-') sizes.push_back(size);
  }
  return sizes;
}

TEST_F(MountTest, ListingsGiveTrueSizesRenderingEachPageOnce) {
  const std::string pdf = kData + "/pages-12.pdf";
  Mount(pdf);
  const std::string dir = "'" + point_ + "'";
  std::string listing;
  ASSERT_EQ(Shell("ls -l " + dir, &listing), 0);
  std::vector<long> expected;
  for (int page = 1; page <= 12; ++page) {
    expected.push_back(static_cast<long>(CatPage(pdf, page).size()));
  }
  EXPECT_EQ(ListedSizes(listing), expected) << listing;
  ExpectRenders(12);  // read ahead or rendered by the status: once each
  // Later listings, and what Debian's ls alias, ls -F, find, stat and du do,
  // render nothing: the mount keeps every size for this version of the file.
  for (const std::string& command :
       {"ls -l " + dir, "ls --color=always " + dir, "ls -F " + dir, "ls -la --color=auto " + dir,
        "find " + dir + " -type f -size +0", "stat " + dir + "/*", "du -a " + dir}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Shell(command + " >/dev/null"), 0);
  }
  ASSERT_EQ(Shell("ls -l " + dir, &listing), 0);
  EXPECT_EQ(ListedSizes(listing), expected) << listing;
  ExpectRenders(12);
  EXPECT_EQ(Stderr(), "");
}

TEST_F(MountTest, LazySizesListWithoutRenderingAndAreZeroUntilOpened) {
  const std::string pdf = kData + "/pages-12.pdf";
  Mount(pdf, {"--lazy-sizes"});
  const std::string dir = "'" + point_ + "'";
  for (const std::string& command :
       {"ls --color=always " + dir, "ls -F " + dir, "ls -la --color=auto " + dir,
        "find " + dir + " -type f -size +0", "stat " + dir + "/*", "du -a " + dir}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Shell(command + " >/dev/null"), 0);
    ExpectRenders(0);
  }
  std::string listing;
  ASSERT_EQ(Shell("ls -l " + dir, &listing), 0);
  EXPECT_EQ(ListedSizes(listing), std::vector<long>(12, 0)) << listing;
  ExpectRenders(0);
  EXPECT_EQ(Stderr(), "");
}

TEST_F(MountTest, EveryKindOfReaderGetsTheWholePageWhoseSizeWasUnknown) {
  const std::string pdf = kData + "/pages-12.pdf";
  Mount(pdf, {"-o", "prefetch=0,lazy_sizes"});
  // Each reader on a page of its own that nothing has opened yet; $1 is the
  // page, $2 a scratch file, the output goes to stdout. Each also runs on a
  // copy of the page on disk: the two outputs must be the same.
  const std::string python = "/usr/bin/python3";
  const struct {
    const char* name;
    std::string program;  // needed to run the reader
    std::string command;
  } kReaders[] = {
      {"cat", "/bin/cat", "cat \"$1\""},
      // cp sizes its copy by fstat and may try copy_file_range first.
      {"cp", "/bin/cp", "cp \"$1\" \"$2\" && cat \"$2\""},
      {"read()", python,
       python +
           " -c 'import sys; sys.stdout.buffer.write(open(sys.argv[1], \"rb\").read())' \"$1\""},
      // mmap of the whole file takes its length from fstat after the open.
      {"mmap", python,
       python + " -c 'import mmap, sys; f = open(sys.argv[1], \"rb\"); "
                "sys.stdout.buffer.write(mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)[:])' "
                "\"$1\""},
      // As glib's g_file_get_contents, which image viewers use: a stat from the
      // listing before, then as many bytes as fstat says after the open.
      {"fstat-sized read", python,
       python + " -c 'import os, sys; p = sys.argv[1]; os.stat(p); fd = os.open(p, os.O_RDONLY); "
                "sys.stdout.buffer.write(os.pread(fd, os.fstat(fd).st_size, 0))' \"$1\""},
      // A JPEG decoder, whose pixels the page must give in full.
      {"djpeg", "/usr/bin/djpeg", "djpeg \"$1\""},
  };
  const std::string scratch = Scratch("-scratch");
  const std::string local = Scratch("-page.jpg");
  int page = 0;
  int rendered = 0;
  for (const auto& reader : kReaders) {
    SCOPED_TRACE(reader.name);
    if (access(reader.program.c_str(), X_OK) != 0) {
      std::printf("[ SKIPPED  ] reader %s: %s is not installed\n", reader.name,
                  reader.program.c_str());
      continue;
    }
    ++page;
    const std::string path = Path(PageName(page));
    const std::string expected = CatPage(pdf, page);
    ASSERT_FALSE(expected.empty());
    std::ofstream(local, std::ios::binary) << expected;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);  // the reader faces a size nobody knows yet

    std::string from_disk, from_mount;
    ASSERT_EQ(Shell("set -- '" + local + "' '" + scratch + "'; " + reader.command, &from_disk), 0);
    ASSERT_FALSE(from_disk.empty());
    EXPECT_EQ(Shell("set -- '" + path + "' '" + scratch + "'; " + reader.command, &from_mount), 0);
    EXPECT_TRUE(from_mount == from_disk) << from_mount.size() << " bytes, not " << from_disk.size();
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), expected.size());  // known from now on
    ExpectRenders(++rendered);
  }
  EXPECT_EQ(Stderr(), "");
}

TEST_F(MountTest, OpenAndReadAheadMakeTheSizeKnown) {
  const std::string pdf = kData + "/pages-3.pdf";
  Mount(pdf, {"--lazy-sizes"});  // reads one page ahead
  const int fd = open(Path("0001.jpg").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);  // before any read
  EXPECT_EQ(static_cast<size_t>(st.st_size), CatPage(pdf, 1).size());
  char byte;
  EXPECT_EQ(read(fd, &byte, 1), 1);  // asks for the next page
  close(fd);
  // Read ahead in the background: the size appears once it is done.
  const size_t second = CatPage(pdf, 2).size();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(stat(Path("0002.jpg").c_str(), &st), 0);
    if (st.st_size != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(static_cast<size_t>(st.st_size), second);
  ASSERT_EQ(stat(Path("0003.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  ExpectRenders(2);
}

// The kernel drops a file's cached data only after the reads in flight are
// answered: a mount that made it do so from inside an open waited for itself
// once every thread of the mount was such an open (here the only one).
TEST_F(MountTest, ManyReadersOfOnePageOneRequestAtATime) {
  const std::string pdf = kData + "/pages-3.pdf";
  Mount(pdf, {"-s", "-o", "prefetch=0"});
  const std::string expected = CatPage(pdf, 1);
  const std::string out = Scratch("-copy");
  std::string script;
  for (int reader = 0; reader < 4; ++reader) {
    script += "(for i in $(seq 60); do dd if='" + Path("0001.jpg") + "' of='" + out +
              std::to_string(reader) + "' bs=4k status=none || exit 1; done) &\n";
  }
  const std::string script_path = Scratch("-readers.sh");
  std::ofstream(script_path) << script << "wait\n";
  const int status = Shell("timeout -s KILL 60 bash '" + script_path + "'");
  if (status != 0) AbortConnection();  // or the teardown would wait for ever
  ASSERT_EQ(status, 0) << "the readers hang";
  for (int reader = 0; reader < 4; ++reader) {
    const std::string copy = out + std::to_string(reader);
    EXPECT_TRUE(ReadFile(copy) == expected) << "reader " << reader;
    unlink(copy.c_str());
  }
}

// Every version of the PDF file has pages of its own: an open page is its
// own file whatever happens to the PDF file (read, fstat and mmap agree),
// and the folder shows the new file once the kernel asks again.
TEST_F(MountTest, AnOpenPageStaysItsVersionWhenThePdfFileIsReplaced) {
  const std::string pdf = Scratch("-book.pdf");
  const std::string next = Scratch("-next.pdf");
  std::ofstream(pdf, std::ios::binary) << ReadFile(kData + "/pages-3.pdf");
  std::ofstream(next, std::ios::binary) << ReadFile(kData + "/pages-12.pdf");
  const std::string old_page = CatPage(pdf, 1);
  const std::string new_page = CatPage(next, 1);
  ASSERT_NE(old_page.size(), new_page.size());
  Mount(pdf, {"-o", "prefetch=0"});
  const int fd = open(Path("0001.jpg").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct stat before;
  ASSERT_EQ(fstat(fd, &before), 0);
  ASSERT_EQ(static_cast<size_t>(before.st_size), old_page.size());
  void* mapped = mmap(nullptr, old_page.size(), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);

  ASSERT_EQ(rename(next.c_str(), pdf.c_str()), 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), old_page.size());
  std::string bytes(old_page.size(), '\0');
  EXPECT_EQ(pread(fd, &bytes[0], bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  EXPECT_TRUE(bytes == old_page);
  // Past the size of the new page this would be SIGBUS.
  EXPECT_TRUE(std::string(static_cast<const char*>(mapped), old_page.size()) == old_page);

  // The names are looked up again after a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  std::string listing;
  EXPECT_EQ(Shell("ls '" + point_ + "' | wc -l", &listing), 0);
  EXPECT_EQ(listing, "12\n");
  ASSERT_EQ(stat(Path("0001.jpg").c_str(), &st), 0);
  EXPECT_NE(st.st_ino, before.st_ino);
  EXPECT_EQ(static_cast<size_t>(st.st_size), new_page.size());
  EXPECT_TRUE(ReadFile(Path("0001.jpg")) == new_page);
  // The open page still is the old one.
  EXPECT_TRUE(std::string(static_cast<const char*>(mapped), old_page.size()) == old_page);
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), old_page.size());
  munmap(mapped, old_page.size());
  close(fd);

  // Removed, the file leaves the folder as it was.
  ASSERT_EQ(unlink(pdf.c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(Shell("ls '" + point_ + "' | wc -l", &listing), 0);
  EXPECT_EQ(listing, "12\n");
  EXPECT_TRUE(ReadFile(Path("0002.jpg")) == CatPage(kData + "/pages-12.pdf", 2));
  EXPECT_EQ(Stderr(), "");
}

// A file replaced by another of the same size and the same time in whole
// seconds (as a copy with preserved times gives) is another version.
TEST_F(MountTest, AReplacementOfTheSameSizeAndSecondIsNoticed) {
  const std::string pdf = Scratch("-book.pdf");
  const std::string next = Scratch("-next.pdf");
  const std::string first = ReadFile(kData + "/letter.pdf");
  const std::string second = ReadFile(kData + "/odd-width.pdf");
  ASSERT_EQ(first.size(), second.size());
  std::ofstream(pdf, std::ios::binary) << first;
  std::ofstream(next, std::ios::binary) << second;
  const struct timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(utimes(pdf.c_str(), times), 0);
  ASSERT_EQ(utimes(next.c_str(), times), 0);
  const std::string new_page = CatPage(next, 1);
  Mount(pdf);
  ASSERT_TRUE(ReadFile(Path("0001.jpg")) == CatPage(pdf, 1));
  ASSERT_EQ(rename(next.c_str(), pdf.c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  struct stat st;
  ASSERT_EQ(stat(Path("0001.jpg").c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), new_page.size());
  EXPECT_TRUE(ReadFile(Path("0001.jpg")) == new_page);
}

// Pages read one after another, forwards or backwards, as fast as they come:
// each is rendered once, by the read-ahead or by its open, never by both.
TEST_F(MountTest, AFastFlipRendersEachPageOnce) {
  if (kRenderCounter == nullptr) GTEST_SKIP() << "renders are counted only without a sanitizer";
  const std::string pdf = kData + "/pages-12.pdf";
  for (const char* prefetch : {"1", "3"}) {
    SCOPED_TRACE(std::string("prefetch ") + prefetch);
    for (const bool backwards : {false, true}) {
      SCOPED_TRACE(backwards ? "backwards" : "forwards");
      Mount(pdf, {"--prefetch", prefetch, "--lazy-sizes", "--no-cache"});
      for (int i = 1; i <= 12; ++i) {
        const int page = backwards ? 13 - i : i;
        EXPECT_FALSE(ReadFile(Path(PageName(page))).empty());
      }
      ExpectRenders(12);
      Unmount();
    }
  }
}

// A reader going backwards gets the page before the one it reads rendered
// ahead, as one going forwards gets the next.
TEST_F(MountTest, ReadingBackwardsIsServedFromTheReadAhead) {
  const std::string pdf = kData + "/pages-12.pdf";
  // Lazy sizes: a page's size shows once it has been rendered.
  Mount(pdf, {"--lazy-sizes"});
  auto known = [&](int page) {
    struct stat st;
    for (int i = 0; i < 1000; ++i) {
      if (stat(Path(PageName(page)).c_str(), &st) == 0 && st.st_size != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  EXPECT_FALSE(ReadFile(Path("0012.jpg")).empty());
  EXPECT_FALSE(ReadFile(Path("0011.jpg")).empty());
  EXPECT_TRUE(known(10));  // rendered ahead, backwards
  ExpectRenders(3);
  EXPECT_TRUE(ReadFile(Path("0010.jpg")) == CatPage(pdf, 10));
  EXPECT_TRUE(known(9));
  ExpectRenders(4);  // page 10 came from the read-ahead; 9 is read ahead
  struct stat st;
  ASSERT_EQ(stat(Path("0008.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

// What people do with a folder of pictures, each on a fresh mount: every
// program must store or report every page exactly (pdffolder cat's bytes
// and sizes).
TEST_F(MountTest, ProgramsStoreAndReportEveryPageExactly) {
  const std::string pdf = kData + "/pages-3.pdf";
  std::vector<std::string> pages;
  long total = 0;
  for (int page = 1; page <= kPages; ++page) {
    pages.push_back(CatPage(pdf, page));
    total += static_cast<long>(pages.back().size());
  }
  const std::string work = Scratch("-work");
  // $M is the mount point, $W a scratch folder, $O a folder that must end
  // up holding the pages; "check" is what the command's output must equal
  // ("-" for no check).
  std::string du_lines;
  for (int page = 1; page <= kPages; ++page) {
    du_lines +=
        std::to_string(pages[static_cast<size_t>(page - 1)].size()) + "\t" + PageName(page) + "\n";
  }
  const struct {
    const char* name;
    const char* program;
    std::string command;
    std::string output;  // what stdout must be; "-" for anything
    bool pages_in_o;     // $O must hold every page
  } kPrograms[] = {
      {"tar", "/usr/bin/tar", "tar cf \"$W/a.tar\" -C \"$M\" . && tar xf \"$W/a.tar\" -C \"$O\"",
       "", true},
      {"7z", "/usr/bin/7z",
       "cd \"$M\" && 7z a -bd -bso0 \"$W/a.7z\" . && 7z x -bd -bso0 -o\"$O\" \"$W/a.7z\"", "",
       true},
      {"zip", "/usr/bin/zip",
       "cd \"$M\" && zip -q -r \"$W/a.zip\" . 2>&1 && unzip -q \"$W/a.zip\" -d \"$O\"", "", true},
      // The second run must find nothing to do.
      {"rsync", "/usr/bin/rsync", "rsync -a \"$M/\" \"$O/\" && rsync -ai \"$M/\" \"$O/\"", "",
       true},
      {"du --apparent-size", "/usr/bin/du",
       "du -a -b \"$M\" | grep jpg | sed \"s|$M/||\" | sort -k2", du_lines, false},
      {"du -s", "/usr/bin/du", "du -s -b --apparent-size \"$M\" | cut -f1",
       std::to_string(total) + "\n", false},
      {"file", "/usr/bin/file", "cd \"$M\" && file -b * | sort -u | cut -d, -f1",
       "JPEG image data\n", false},
      {"find -empty", "/usr/bin/find", "find \"$M\" -empty", "", false},
      // img2pdf embeds each JPEG file as it is; pdfimages gives them back.
      {"img2pdf", "/usr/bin/img2pdf",
       "img2pdf \"$M\"/*.jpg -o \"$W/a.pdf\" && pdfimages -j \"$W/a.pdf\" \"$W/i\" && "
       "for n in 1 2 3; do mv \"$W/i-00$((n - 1)).jpg\" \"$O/000$n.jpg\"; done",
       "", true},
  };
  for (const auto& program : kPrograms) {
    SCOPED_TRACE(program.name);
    if (access(program.program, X_OK) != 0) {
      ADD_FAILURE() << program.program << " is missing (scripts/install-deps installs it)";
      continue;
    }
    Shell("rm -rf '" + work + "'; mkdir -p '" + work + "/o'");
    Mount(pdf);
    std::string output;
    const std::string env = "M='" + point_ + "' W='" + work + "' O='" + work + "/o'; ";
    EXPECT_EQ(Shell(env + program.command, &output), 0) << output;
    if (program.output != "-") {
      EXPECT_EQ(output, program.output);
    }
    if (program.pages_in_o) {
      for (int page = 1; page <= kPages; ++page) {
        const std::string stored = ReadFile(work + "/o/" + PageName(page));
        EXPECT_TRUE(stored == pages[static_cast<size_t>(page - 1)])
            << PageName(page) << ": " << stored.size() << " bytes stored";
      }
    }
    EXPECT_EQ(Stderr(), "");
    Unmount();
  }
  Shell("rm -rf '" + work + "'");
}

// The page cache on disk, as the mount uses it ($XDG_CACHE_HOME of the test).
std::vector<std::string> CachedPages(const std::string& cache_home) {
  std::string names;
  Shell("ls '" + cache_home + "/pdffolder' 2>/dev/null | grep -v '^\\.' | sort", &names);
  std::vector<std::string> files;
  std::istringstream lines(names);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() > 5 && line[line.size() - 5] == '.') files.push_back(line);
  }
  return files;
}

TEST_F(MountTest, ASecondMountRendersNothingAndServesPagesFromDisk) {
  const std::string pdf = kData + "/pages-3.pdf";
  std::vector<std::string> pages;
  for (int page = 1; page <= kPages; ++page) pages.push_back(CatPage(pdf, page));
  Mount(pdf);
  EXPECT_EQ(Shell("cat '" + point_ + "'/*.jpg >/dev/null"), 0);
  ExpectRenders(kPages);
  Unmount();
  EXPECT_EQ(CachedPages(cache_home_).size(), static_cast<size_t>(kPages));
  Mount(pdf);
  std::string listing;
  ASSERT_EQ(Shell("ls -l '" + point_ + "'", &listing), 0);
  std::vector<long> sizes;
  for (const std::string& page : pages) sizes.push_back(static_cast<long>(page.size()));
  EXPECT_EQ(ListedSizes(listing), sizes);
  for (int page = 1; page <= kPages; ++page) {
    EXPECT_TRUE(ReadFile(Path(PageName(page))) == pages[static_cast<size_t>(page - 1)]);
  }
  ExpectRenders(0);
  EXPECT_EQ(Stderr(), "");
}

// The cache keys a file by a digest of its bytes too: one rewritten in place
// with its old size and time, to the nanosecond, is another document.
TEST_F(MountTest, APdfRewrittenInPlaceWithItsOldTimeIsRenderedAnew) {
  const std::string pdf = Scratch("-book.pdf");
  const std::string first = ReadFile(kData + "/letter.pdf");
  const std::string second = ReadFile(kData + "/odd-width.pdf");
  ASSERT_EQ(first.size(), second.size());
  std::ofstream(pdf, std::ios::binary) << first;
  struct stat before;
  ASSERT_EQ(stat(pdf.c_str(), &before), 0);
  Mount(pdf);
  ASSERT_TRUE(ReadFile(Path("0001.jpg")) == CatPage(pdf, 1));
  Unmount();
  {
    std::ofstream rewrite(pdf, std::ios::binary | std::ios::in | std::ios::out);
    rewrite << second;
  }
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, pdf.c_str(), times, 0), 0);
  struct stat after;
  ASSERT_EQ(stat(pdf.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  Mount(pdf);
  EXPECT_TRUE(ReadFile(Path("0001.jpg")) == CatPage(pdf, 1));
  ExpectRenders(1);
}

// The mount tells the page cache which file a version's pages came from:
// once that file is replaced, rewritten or removed, the next trim (a later
// process's first write) takes those pages, and leaves the pages of a file
// that is still there, however old.
TEST_F(MountTest, PagesOfAReplacedPdfAreTrimmedFirst) {
  const std::string pdf = Scratch("-source.pdf");
  const std::string kept = Scratch("-kept.pdf");
  const std::string other = Scratch("-other.pdf");
  std::ofstream(kept, std::ios::binary) << ReadFile(kData + "/letter.pdf");
  std::ofstream(other, std::ios::binary) << ReadFile(kData + "/odd-width.pdf");
  const struct {
    const char* name;
    std::string change;
  } kCases[] = {
      {"replaced",
       "cp '" + kData + "/pages-12.pdf' '" + pdf + ".new' && mv '" + pdf + ".new' '" + pdf + "'"},
      {"rewritten in place", "cp '" + kData + "/pages-12.pdf' '" + pdf + "'"},
      {"removed", "rm '" + pdf + "'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Shell("rm -rf '" + cache_home_ + "/pdffolder'");
    std::ofstream(pdf, std::ios::binary | std::ios::trunc) << ReadFile(kData + "/pages-3.pdf");
    // The oldest pages: those of a file that stays.
    Mount(kept, {"-o", "prefetch=0"});
    ASSERT_FALSE(ReadFile(Path("0001.jpg")).empty());
    Unmount();
    const std::vector<std::string> of_kept = CachedPages(cache_home_);
    ASSERT_EQ(of_kept.size(), 1u);
    Mount(pdf, {"-o", "prefetch=0"});
    EXPECT_EQ(Shell("cat '" + point_ + "'/*.jpg >/dev/null"), 0);
    Unmount();
    ASSERT_EQ(CachedPages(cache_home_).size(), 1u + kPages);
    ASSERT_EQ(Shell(c.change), 0);
    // A write of more than an eighth of the bound is followed by a trim: a
    // bound of seven pages, which holds them all.
    std::uintmax_t smallest = UINTMAX_MAX;
    for (const std::string& name : CachedPages(cache_home_)) {
      smallest = std::min(smallest, std::filesystem::file_size(cache_home_ + "/pdffolder/" + name));
    }
    Mount(other, {"-o", "prefetch=0,cache_size=" + std::to_string(7 * smallest)});
    ASSERT_FALSE(ReadFile(Path("0001.jpg")).empty());
    Unmount();
    const std::vector<std::string> left = CachedPages(cache_home_);
    EXPECT_EQ(left.size(), 2u);
    EXPECT_NE(std::find(left.begin(), left.end(), of_kept[0]), left.end());
  }
}

TEST_F(MountTest, ATornPageInTheCacheIsNeverServed) {
  const std::string pdf = kData + "/pages-3.pdf";
  Mount(pdf, {"-o", "prefetch=0"});
  EXPECT_EQ(Shell("cat '" + point_ + "'/*.jpg >/dev/null"), 0);
  Unmount();
  const std::vector<std::string> cached = CachedPages(cache_home_);
  ASSERT_EQ(cached.size(), static_cast<size_t>(kPages));
  const std::string torn = cache_home_ + "/pdffolder/" + cached[1];  // page 2
  struct stat st;
  ASSERT_EQ(stat(torn.c_str(), &st), 0);
  ASSERT_EQ(truncate(torn.c_str(), st.st_size / 2), 0);
  Mount(pdf, {"-o", "prefetch=0"});
  ASSERT_EQ(stat(Path("0002.jpg").c_str(), &st), 0);
  const std::string expected = CatPage(pdf, 2);
  EXPECT_EQ(static_cast<size_t>(st.st_size), expected.size());
  EXPECT_TRUE(ReadFile(Path("0002.jpg")) == expected);
  EXPECT_TRUE(ReadFile(Path("0001.jpg")) == CatPage(pdf, 1));
  ExpectRenders(1);  // page 2 only
}

TEST_F(MountTest, TwoMountsOfOneFileShareTheCache) {
  const std::string pdf = kData + "/pages-12.pdf";
  Mount(pdf);
  const std::string other = Scratch("-other");
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  scratch_dirs_.push_back(other);
  // The second one in the background, as mount.fuse3 starts it.
  ASSERT_EQ(Shell("XDG_CACHE_HOME='" + cache_home_ + "' '" + kTool + "' mount '" + pdf + "' '" +
                  other + "'"),
            0);
  const std::string copies = Scratch("-copies");
  scratch_dirs_.push_back(copies);
  const int status =
      Shell("mkdir -p '" + copies + "/a' '" + copies + "/b' && (cp '" + point_ + "'/*.jpg '" +
            copies + "/a/' & cp '" + other + "'/*.jpg '" + copies + "/b/' & wait)");
  Shell("fusermount3 -u '" + other + "'");
  ASSERT_EQ(status, 0);
  for (int page = 1; page <= 12; ++page) {
    SCOPED_TRACE(PageName(page));
    const std::string expected = CatPage(pdf, page);
    EXPECT_TRUE(ReadFile(copies + "/a/" + PageName(page)) == expected);
    EXPECT_TRUE(ReadFile(copies + "/b/" + PageName(page)) == expected);
  }
  EXPECT_EQ(CachedPages(cache_home_).size(), 12u);
}

TEST_F(MountTest, ACacheThatCannotBeWrittenOrIsOffServesEveryPage) {
  const std::string pdf = kData + "/pages-3.pdf";
  // A file where the cache folder would go: the folder cannot be made.
  const std::string blocked = Scratch("-blocked");
  std::ofstream(blocked) << "x";
  const std::string empty_home = cache_home_;
  const struct {
    const char* name;
    std::string home;
    std::vector<std::string> options;
    int messages;
  } kCases[] = {
      {"unwritable", blocked, {}, 1},
      {"--no-cache", empty_home, {"--no-cache"}, 0},
      {"-o cache=off", empty_home, {"-o", "cache=off"}, 0},
      {"--cache-size 0", empty_home, {"--cache-size", "0"}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    cache_home_ = c.home;
    Mount(pdf, c.options);
    for (int page = 1; page <= kPages; ++page) {
      EXPECT_TRUE(ReadFile(Path(PageName(page))) == CatPage(pdf, page));
    }
    const std::string said = Stderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.messages) << said;
    Unmount();
    EXPECT_TRUE(CachedPages(empty_home).empty());
  }
  cache_home_ = empty_home;
}

TEST_F(MountTest, EveryPageIsTheBytesOfCat) {
  const std::string pdf = kData + "/pages-3.pdf";
  Mount(pdf);
  for (int page = 1; page <= kPages; ++page) {
    SCOPED_TRACE(PageName(page));
    const std::string expected = CatPage(pdf, page);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Shell("'" + kTool + "' cat '" + pdf + "' " + PageName(page) + " | cmp - '" +
                    Path(PageName(page)) + "'"),
              0);
    struct stat st;
    ASSERT_EQ(stat(Path(PageName(page)).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    const std::string read = ReadFile(Path(PageName(page)));
    EXPECT_EQ(static_cast<size_t>(st.st_size), read.size());
    EXPECT_EQ(read, expected);
  }
  struct stat st;
  ASSERT_EQ(stat(point_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(MountTest, ReadsAtOddOffsetsAndSizesGiveTheSameSlice) {
  const std::string pdf = kData + "/pages-3.pdf";
  Mount(pdf);
  const std::string page = CatPage(pdf, 2);
  ASSERT_GT(page.size(), 200000u);
  struct Slice {
    size_t block, skip, count;
  } slices[] = {
      {1, 0, 1},
      {7, 13, 1001},
      {4093, 1, 3},
      {65537, 2, 1},
      {131071, 1, 1},
      {1000, page.size() / 1000, 5},    // runs into the end
      {513, page.size() / 513 + 2, 4},  // starts past the end
  };
  for (const Slice& slice : slices) {
    SCOPED_TRACE("bs=" + std::to_string(slice.block) + " skip=" + std::to_string(slice.skip) +
                 " count=" + std::to_string(slice.count));
    std::string got;
    EXPECT_EQ(
        Shell("dd status=none if='" + Path("0002.jpg") + "' bs=" + std::to_string(slice.block) +
                  " skip=" + std::to_string(slice.skip) + " count=" + std::to_string(slice.count),
              &got),
        0);
    const size_t from = std::min(page.size(), slice.block * slice.skip);
    EXPECT_EQ(got, page.substr(from, slice.block * slice.count));
  }
}

TEST_F(MountTest, SeveralProcessesReadDifferentAndIdenticalPagesAtOnce) {
  const std::string pdf = kData + "/pages-3.pdf";
  Mount(pdf, {"--prefetch", "2"});
  std::vector<std::string> expected;
  for (int page = 1; page <= kPages; ++page) expected.push_back(CatPage(pdf, page));
  // Nine readers, three on each page, started together.
  std::string script;
  const std::string out = point_ + "-copies";
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  for (int reader = 0; reader < 9; ++reader) {
    script += "cat '" + Path(PageName(reader % kPages + 1)) + "' > '" + out + "/" +
              std::to_string(reader) + "' & ";
  }
  EXPECT_EQ(Shell(script + "wait"), 0);
  for (int reader = 0; reader < 9; ++reader) {
    SCOPED_TRACE("reader " + std::to_string(reader));
    const std::string copy = out + "/" + std::to_string(reader);
    EXPECT_TRUE(ReadFile(copy) == expected[reader % kPages]);
    unlink(copy.c_str());
  }
  rmdir(out.c_str());
}

TEST_F(MountTest, WritingIsRefusedAndUnknownNamesAreMissing) {
  Mount(kData + "/pages-3.pdf");
  errno = 0;
  EXPECT_EQ(open(Path("0001.jpg").c_str(), O_WRONLY), -1);
  EXPECT_EQ(errno, EROFS);
  errno = 0;
  EXPECT_EQ(open(Path("0001.jpg").c_str(), O_RDWR), -1);
  EXPECT_EQ(errno, EROFS);
  errno = 0;
  EXPECT_EQ(open(Path("new.jpg").c_str(), O_WRONLY | O_CREAT, 0644), -1);
  EXPECT_EQ(errno, EROFS);
  errno = 0;
  EXPECT_EQ(unlink(Path("0001.jpg").c_str()), -1);
  EXPECT_EQ(errno, EROFS);
  errno = 0;
  EXPECT_EQ(rename(Path("0001.jpg").c_str(), Path("0009.jpg").c_str()), -1);
  EXPECT_EQ(errno, EROFS);
  errno = 0;
  EXPECT_EQ(mkdir(Path("sub").c_str(), 0755), -1);
  EXPECT_EQ(errno, EROFS);

  for (const char* name :
       {"0004.jpg", "0000.jpg", "1.jpg", "0001.png", "notes.txt", "0001.jpg/inner"}) {
    SCOPED_TRACE(name);
    struct stat st;
    errno = 0;
    EXPECT_EQ(stat(Path(name).c_str(), &st), -1);
    EXPECT_TRUE(errno == ENOENT || errno == ENOTDIR) << std::strerror(errno);
    errno = 0;
    EXPECT_EQ(open(Path(name).c_str(), O_RDONLY), -1);
    EXPECT_TRUE(errno == ENOENT || errno == ENOTDIR) << std::strerror(errno);
  }
  EXPECT_EQ(Stderr(), "");
}

TEST_F(MountTest, SigtermUnmountsAndExits) {
  Mount(kData + "/pages-3.pdf");
  EXPECT_EQ(ReadFile(Path("0001.jpg")).size() > 0, true);
  EXPECT_EQ(Unmount(), 0);
  EXPECT_FALSE(Mounted(point_));
  EXPECT_EQ(Stderr(), "");
}

// As mount(8) mounts it, for mount -t fuse.pdffolder and /etc/fstab:
// mount.fuse3 runs the tool as "TOOL FILE.pdf MOUNTPOINT -o OPTIONS", which
// mounts in the background. The mount is read-only even when asked for rw,
// and shows pdffolder as its source (never the file's name, which every
// user could read there) and fuse.pdffolder as its type.
TEST_F(MountTest, MountCommandAndFstabMountThroughMountFuse3) {
  if (geteuid() != 0 || access("/sbin/mount.fuse3", X_OK) != 0) {
    GTEST_SKIP() << "needs root and mount.fuse3 (Debian's fuse3)";
  }
  char resolved[PATH_MAX];
  ASSERT_NE(realpath((kData + "/pages-3.pdf").c_str(), resolved), nullptr);
  const std::string pdf = resolved;
  const std::string tool_dir = kTool.substr(0, kTool.rfind('/'));
  // An fstab of its own: the machine's /etc/fstab stays as it is.
  const std::string fstab = Scratch("-fstab");
  std::ofstream(fstab) << kTool << "#" << pdf << " " << point_
                       << " fuse noauto,rw,prefetch=0,cache=off 0 0\n";
  const struct {
    const char* way;
    std::string command;
  } kWays[] = {
      // What mount -t fuse.pdffolder FILE.pdf DIR runs; mount(8) gives it a
      // PATH of the system's directories only, where the tool is installed.
      {"mount.fuse3 -t pdffolder", "PATH='" + tool_dir + "':\"$PATH\" /sbin/mount.fuse3 '" + pdf +
                                       "' '" + point_ + "' -t pdffolder -o rw,cache=off"},
      // The program named in the source, as fstab lines of fuse file systems
      // may do.
      {"mount -t fuse",
       "mount -t fuse '" + kTool + "#" + pdf + "' '" + point_ + "' -o rw,cache=off"},
      {"mount MOUNTPOINT with an fstab line", "mount -T '" + fstab + "' '" + point_ + "'"},
  };
  const std::string expected = CatPage(pdf, 1);
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.way);
    std::string said;
    ASSERT_EQ(Shell(way.command + " 2>&1", &said), 0) << said;
    const std::optional<MountEntry> entry = FindMount(point_);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->device, "pdffolder");
    EXPECT_EQ(entry->type, "fuse.pdffolder");
    EXPECT_EQ(entry->options.substr(0, 3), "ro,") << entry->options;
    EXPECT_TRUE(ReadFile(Path("0001.jpg")) == expected);
    EXPECT_EQ(Shell("umount '" + point_ + "'"), 0);
    EXPECT_FALSE(Mounted(point_));
  }
}

TEST_F(MountTest, BadInputGetsOneLineAndStatus1) {
  const std::string not_empty = point_ + "-full";
  ASSERT_EQ(mkdir(not_empty.c_str(), 0700), 0);
  std::ofstream(not_empty + "/file") << "x";
  struct Case {
    std::string args, says;
  } cases[] = {
      {"'" + kData + "/missing.pdf' '" + point_ + "'", "No such file or directory"},
      {"'" + kData + "/text.txt' '" + point_ + "'", "not a readable PDF"},
      {"'" + kData + "/pages-3.pdf' '" + not_empty + "'", "not empty"},
      {"'" + kData + "/pages-3.pdf' '" + not_empty + "/file'", "not a directory"},
      {"'" + kData + "/pages-3.pdf' '" + point_ + "/none'", "No such file or directory"},
      {"'" + kData + "/pages-3.pdf' '" + point_ + "' --prefetch 7", "--prefetch"},
      {"'" + kData + "/pages-3.pdf' '" + point_ + "' -o prefetch=x", "--prefetch"},
      {"'" + kData + "/pages-3.pdf' '" + point_ + "' --no-such-option", "unknown option"},
      {"'" + kData + "/pages-3.pdf' '" + point_ + "' -o no_such_option", "no_such_option"},
      {"'" + kData + "/pages-3.pdf'", "MOUNTPOINT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string err;
    EXPECT_EQ(Shell("'" + kTool + "' mount " + c.args + " -f 2>&1 >/dev/null", &err), 1);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_THAT(err, HasSubstr(c.says));
  }
  EXPECT_FALSE(Mounted(point_));
  unlink((not_empty + "/file").c_str());
  rmdir(not_empty.c_str());
}

// What one open of a page gave: its bytes, and its status by the open file.
struct Opened {
  std::string bytes;
  struct stat st;
  int error = 0;
};

Opened OpenAndRead(const std::string& path) {
  Opened got;
  std::memset(&got.st, 0, sizeof(got.st));
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    got.error = errno;
    return got;
  }
  fstat(fd, &got.st);
  char chunk[65536];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof(chunk))) > 0) got.bytes.append(chunk, static_cast<size_t>(n));
  if (n < 0) got.error = errno;
  close(fd);
  return got;
}

// A PDF file rewritten in place (cp over it, curl -o: the same inode) while
// the kernel still holds the old version's pages: every page read is a page
// of the document its inode belongs to, whole, of the size its open file
// says. Pages are opened at once, so that renders run beside each other and
// one loads the document anew, after the rewrite.
TEST_F(MountTest, APdfRewrittenInPlaceNeverShowsAnotherDocumentUnderAnInode) {
  const std::string first = kData + "/pages-3.pdf", second = kData + "/honest-count.pdf";
  std::vector<std::string> old_pages, new_pages;
  for (int page = 1; page <= kPages; ++page) {
    old_pages.push_back(CatPage(first, page));
    new_pages.push_back(CatPage(second, page));
  }
  const struct {
    const char* name;
    std::string command;  // rewrites $P in place with the second document
    std::vector<std::string> options;
  } kCases[] = {
      {"cp over it", "cp '" + second + "' \"$P\"", {"--lazy-sizes", "--no-cache"}},
      {"emptied, then written",
       "truncate -s 0 \"$P\" && cat '" + second + "' >> \"$P\"",
       {"--lazy-sizes", "--no-cache"}},
      {"cp over it, page cache on", "cp '" + second + "' \"$P\"", {"--lazy-sizes"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string pdf =
        Scratch(std::string("-inplace-") + std::to_string(&c - kCases) + ".pdf");
    std::ofstream(pdf, std::ios::binary | std::ios::trunc) << ReadFile(first);
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"-o", "prefetch=0"});
    Mount(pdf, options);
    std::vector<ino_t> old_inodes;
    for (int page = 1; page <= kPages; ++page) {
      struct stat st;
      ASSERT_EQ(stat(Path(PageName(page)).c_str(), &st), 0);
      old_inodes.push_back(st.st_ino);
    }
    ASSERT_EQ(Shell("P='" + pdf + "'; " + c.command), 0);
    std::vector<Opened> got(kPages);
    std::vector<std::thread> readers;
    for (int page = 1; page <= kPages; ++page) {
      readers.emplace_back([&, page] { got[page - 1] = OpenAndRead(Path(PageName(page))); });
    }
    for (std::thread& reader : readers) reader.join();
    for (int page = 1; page <= kPages; ++page) {
      SCOPED_TRACE(PageName(page));
      const Opened& read = got[static_cast<size_t>(page - 1)];
      const size_t i = static_cast<size_t>(page - 1);
      ASSERT_EQ(read.error, 0) << std::strerror(read.error);
      EXPECT_EQ(static_cast<size_t>(read.st.st_size), read.bytes.size());
      if (read.st.st_ino == old_inodes[i]) {
        EXPECT_TRUE(read.bytes == old_pages[i]) << "the old version's inode serves other bytes";
      } else {
        EXPECT_TRUE(read.bytes == new_pages[i]) << "a new inode that is not the new page";
      }
    }
    Unmount();
  }
}

// pages-12.pdf with its pages in the reverse order: another document of
// the very same size, each page of which differs from the first's.
std::string Reversed(const std::string& pdf) {
  const size_t start = pdf.find("/Kids [") + 7;
  const size_t end = pdf.find(']', start);
  std::istringstream refs(pdf.substr(start, end - start));
  std::vector<std::string> kids;
  std::string number, generation, r;
  while (refs >> number >> generation >> r) kids.push_back(number + " " + generation + " " + r);
  std::string list;
  for (auto kid = kids.rbegin(); kid != kids.rend(); ++kid)
    list += (list.empty() ? "" : " ") + *kid;
  std::string reversed = pdf;
  reversed.replace(start, end - start, list);
  return reversed;
}

// Writes bytes over the file in place (the same inode) and puts its
// modification time back to mtime.
void RewriteInPlace(const std::string& path, const std::string& bytes,
                    const struct timespec& mtime) {
  {
    std::ofstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file << bytes;
  }
  const struct timespec times[2] = {mtime, mtime};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A rewrite in place that keeps the size and puts the time back, with a new
// hard link to the file beside it: the link count moves the status change
// time as the write does, and must not hide it. Every page read is the page
// of the document its inode belongs to; every page file the page cache
// holds is a page of the document its key names, so that once the old bytes
// are back pdffolder cat and a new mount serve the old document's pages. A
// new link alone leaves the bytes, the version and its inodes as they were,
// and renders nothing again. Through the one-file and the tree mount.
TEST_F(MountTest, ANewHardLinkNeitherHidesARewriteNorCostsARender) {
  const std::string first = ReadFile(kData + "/pages-12.pdf");
  const std::string second = Reversed(first);
  ASSERT_EQ(first.size(), second.size());
  ASSERT_NE(first, second);
  constexpr int kTwelve = 12;
  const std::string second_pdf = Scratch("-reversed.pdf");
  std::ofstream(second_pdf, std::ios::binary) << second;
  std::vector<std::string> first_pages, second_pages;
  for (int page = 1; page <= kTwelve; ++page) {
    first_pages.push_back(CatPage(kData + "/pages-12.pdf", page));
    second_pages.push_back(CatPage(second_pdf, page));
    ASSERT_FALSE(first_pages.back().empty());
    ASSERT_NE(first_pages.back(), second_pages.back());
  }
  const struct {
    const char* name;
    bool tree;
    bool rewrite;  // else a link alone
  } kCases[] = {
      {"one-file mount, link and rewrite", false, true},
      {"tree mount, link and rewrite", true, true},
      {"one-file mount, link alone", false, false},
      {"tree mount, link alone", true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    char dir[] = "/tmp/pdffolder-mount-link-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    scratch_dirs_.push_back(dir);
    char cache[] = "/tmp/pdffolder-mount-link-cache-XXXXXX";
    ASSERT_NE(mkdtemp(cache), nullptr);
    scratch_dirs_.push_back(cache);
    cache_home_ = cache;
    const std::string pdf = std::string(dir) + "/book.pdf";
    std::ofstream(pdf, std::ios::binary) << first;
    struct stat before;
    ASSERT_EQ(stat(pdf.c_str(), &before), 0);
    const std::string folder = c.tree ? "book.pdf/" : "";
    const auto page_path = [&](int page) { return Path(folder + PageName(page)); };
    Mount(c.tree ? std::string(dir) : pdf, {"--lazy-sizes", "-o", "prefetch=0"});
    std::vector<ino_t> old_inodes;
    for (int page = 1; page <= kTwelve; ++page) {
      struct stat st;
      ASSERT_EQ(stat(page_path(page).c_str(), &st), 0);
      old_inodes.push_back(st.st_ino);
    }
    ASSERT_TRUE(ReadFile(page_path(1)) == first_pages[0]);
    const std::vector<std::string> kept = CachedPages(cache_home_);
    ASSERT_EQ(kept.size(), 1u);
    const std::string first_key = kept[0].substr(0, kept[0].find('.'));

    if (c.rewrite) RewriteInPlace(pdf, second, before.st_mtim);
    ASSERT_EQ(link(pdf.c_str(), (pdf + ".link").c_str()), 0);
    const std::vector<std::string>& now = c.rewrite ? second_pages : first_pages;
    // Read at once, so that renders run beside each other and some load the
    // document anew, after the rewrite.
    std::vector<Opened> got(kTwelve);
    std::vector<std::thread> readers;
    for (int page = 1; page <= kTwelve; ++page) {
      readers.emplace_back([&, page] { got[page - 1] = OpenAndRead(page_path(page)); });
    }
    for (std::thread& reader : readers) reader.join();
    int wrong = 0;
    for (int page = 1; page <= kTwelve; ++page) {
      SCOPED_TRACE(PageName(page));
      const size_t i = static_cast<size_t>(page - 1);
      const Opened& read = got[i];
      ASSERT_EQ(read.error, 0) << std::strerror(read.error);
      const bool old_inode = read.st.st_ino == old_inodes[i];
      if (read.bytes != (old_inode ? first_pages[i] : now[i])) ++wrong;
      if (!c.rewrite) {
        EXPECT_TRUE(old_inode) << "a new link made a new version";
      }
    }
    EXPECT_EQ(wrong, 0) << "pages of another document under an inode";
    if (!c.rewrite) ExpectRenders(kTwelve);
    Unmount();

    // Each page file ends with the JPEG bytes of its page of its document.
    int wrong_files = 0;
    for (const std::string& name : CachedPages(cache_home_)) {
      const size_t i = static_cast<size_t>(std::stoi(name.substr(name.find('.') + 1)) - 1);
      ASSERT_LT(i, first_pages.size()) << name;
      const std::string& page = name.rfind(first_key, 0) == 0 ? first_pages[i] : second_pages[i];
      const std::string bytes = ReadFile(cache_home_ + "/pdffolder/" + name);
      if (bytes.size() < page.size() ||
          bytes.compare(bytes.size() - page.size(), page.size(), page) != 0) {
        ++wrong_files;
      }
    }
    EXPECT_EQ(wrong_files, 0) << "page files under another document's key";

    // The old bytes back, with their time: the old document's key again.
    if (c.rewrite) RewriteInPlace(pdf, first, before.st_mtim);
    int wrong_cat = 0;
    for (int page = 1; page <= kTwelve; ++page) {
      std::string bytes;
      EXPECT_EQ(Shell("XDG_CACHE_HOME='" + cache_home_ + "' '" + kTool + "' cat '" + pdf + "' " +
                          PageName(page),
                      &bytes),
                0);
      if (bytes != first_pages[static_cast<size_t>(page - 1)]) ++wrong_cat;
    }
    EXPECT_EQ(wrong_cat, 0) << "pdffolder cat served pages of another document";
    Mount(c.tree ? std::string(dir) : pdf, {"-o", "prefetch=0"});
    int wrong_again = 0;
    for (int page = 1; page <= kTwelve; ++page) {
      if (ReadFile(page_path(page)) != first_pages[static_cast<size_t>(page - 1)]) ++wrong_again;
    }
    EXPECT_EQ(wrong_again, 0) << "a new mount served pages of another document";
    Unmount();
  }
}

// The size a lookup gives is the size of the bytes a read gives, also when
// it came from a page cache file whose bytes turn out damaged and a fresh
// render differs (the fonts changed since it was kept): never the first
// bytes of another render under the old size.
TEST_F(MountTest, ASizeFromTheCacheIsTheSizeOfTheBytesRead) {
  const std::string pdf = Scratch("-fonts.pdf");
  std::ofstream(pdf, std::ios::binary) << ReadFile(kData + "/pages-3.pdf");
  Mount(pdf, {"-o", "prefetch=0"});
  const std::string kept = ReadFile(Path("0001.jpg"));
  Unmount();
  // One byte of the kept page's body changed: its header and length stay.
  std::string cached;
  ASSERT_EQ(Shell("ls '" + cache_home_ + "'/pdffolder/*.0001", &cached), 0);
  cached.pop_back();
  {
    std::fstream file(cached, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(-100, std::ios::end);
    file.put('\x55');
  }
  // No font at all: the page's text is not drawn, and its size differs.
  const std::string fonts = Scratch("-fonts.conf");
  std::ofstream(fonts) << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << point_
                       << "-no-fonts</dir><cachedir>" << point_
                       << "-no-fonts</cachedir></fontconfig>\n";
  setenv("FONTCONFIG_FILE", fonts.c_str(), 1);
  const std::string fresh = CatPage(pdf, 1);
  Mount(pdf, {"-o", "prefetch=0"});
  unsetenv("FONTCONFIG_FILE");
  if (fresh.size() == kept.size()) GTEST_SKIP() << "the page renders alike without fonts here";
  struct stat listed;
  ASSERT_EQ(stat(Path("0001.jpg").c_str(), &listed), 0);
  const Opened read = OpenAndRead(Path("0001.jpg"));
  ASSERT_EQ(read.error, 0) << std::strerror(read.error);
  EXPECT_EQ(static_cast<size_t>(read.st.st_size), read.bytes.size());
  EXPECT_TRUE(read.bytes == fresh)
      << read.bytes.size() << " bytes, " << fresh.size() << " rendered";
  // What a size was given for is served whole, or under another inode.
  EXPECT_TRUE(listed.st_ino != read.st.st_ino ||
              read.bytes.size() == static_cast<size_t>(listed.st_size));
  Shell("rm -rf '" + point_ + "-no-fonts'");
}

// A page that does not render costs one render per version, whoever asks
// (a listing, the read-ahead, every open after), and one line in the log.
TEST_F(MountTest, APageThatFailsIsRenderedOnceAndSaidOnce) {
  Mount(kData + "/render-failure.pdf", {"-o", "prefetch=2", "--no-cache"});
  std::string out;
  EXPECT_EQ(Shell("ls -l '" + point_ + "' >/dev/null", &out), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(OpenAndRead(Path("0001.jpg")).error, EIO);
  }
  const std::string said = StderrWith("did not render");
  EXPECT_THAT(said, HasSubstr("page 1 did not render"));
  size_t lines = 0;
  for (size_t at = said.find("page 1 did not render"); at != std::string::npos;
       at = said.find("page 1 did not render", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << said;
  EXPECT_TRUE(OpenAndRead(Path("0002.jpg")).bytes == CatPage(kData + "/render-failure.pdf", 2));
}

// A reader killed while its page renders (200,000 fills: the render runs
// into its deadline) is answered at once, not when the render gives up (the
// kernel holds a killed process until its request is answered), whether the
// signal was SIGKILL, another that ends it, or came after one it lived
// through; so is the unmount after it, which does not wait for the render
// either.
TEST_F(MountTest, AReaderKilledDuringARenderIsAnsweredAtOnce) {
  Mount(kData + "/fills-200k.pdf", {"-o", "prefetch=0", "--no-cache"});
  const struct {
    const char* name;
    int first;  // a signal it lives through, or 0
    int fatal;
  } kCases[] = {
      {"SIGKILL", 0, SIGKILL},
      {"SIGTERM, not handled", 0, SIGTERM},
      {"SIGQUIT, not handled (it dumps core)", 0, SIGQUIT},
      {"stopped, then SIGKILL", SIGSTOP, SIGKILL},
  };
  // Every reader waits for the one render of the page, started by the first.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const pid_t reader = fork();
    if (reader == 0) {
      const struct rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      const int fd = open(Path("0001.jpg").c_str(), O_RDONLY);  // the lookup renders
      _exit(fd >= 0 ? 0 : 1);
    }
    ASSERT_GT(reader, 0);  // kill(-1) would signal every process of the machine
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    if (c.first != 0) {
      kill(reader, c.first);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const auto killed = std::chrono::steady_clock::now();
    kill(reader, c.fatal);
    int status = 0;
    waitpid(reader, &status, 0);
    const auto answered = std::chrono::steady_clock::now() - killed;
    EXPECT_TRUE(WIFSIGNALED(status));
    // The render gives up after a minute; an answer long before that is one
    // that did not wait for it.
    EXPECT_LT(answered, std::chrono::seconds(10));
  }
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(Unmount(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(20));
}

void Ignore(int) {}

// Opens path in a process of its own, and reads it whole. Its exit status:
// 0 when it read expected, the errno of what failed, 100 for other bytes.
// handler: the signal it handles (SA_RESTART), or 0.
pid_t StartReader(const std::string& path, const std::string& expected, int handler) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (handler != 0) {
      struct sigaction action;
      std::memset(&action, 0, sizeof(action));
      action.sa_handler = Ignore;
      action.sa_flags = SA_RESTART;
      sigaction(handler, &action, nullptr);
    }
    const Opened got = OpenAndRead(path);
    _exit(got.error != 0 ? got.error : got.bytes == expected ? 0 : 100);
  }
  return pid;
}

std::string ReaderEnd(int status) {
  if (!WIFEXITED(status)) return "did not exit";
  const int code = WEXITSTATUS(status);
  if (code == 0) return "read the page";
  if (code == 100) return "read other bytes";
  return std::strerror(code);
}

// Each page takes this long to render while the mount runs (render_counter.cc).
class SlowRenders {
 public:
  explicit SlowRenders(int ms) {
    setenv("PDFFOLDER_RENDER_DELAY_MS", std::to_string(ms).c_str(), 1);
  }
  ~SlowRenders() { unsetenv("PDFFOLDER_RENDER_DELAY_MS"); }
};

// A signal that the reader lives through (Ctrl-Z and fg, a terminal's
// SIGWINCH to a program that handles it) makes the kernel tell the mount
// that the request was interrupted; the reader still waits in the kernel
// and gets its page, whether the lookup or the open renders it.
TEST_F(MountTest, AReaderStoppedOrSignalledWhileItsPageRendersGetsItsPage) {
  if (kRenderCounter == nullptr) GTEST_SKIP() << "needs slow renders (render_counter.cc)";
  const std::string pdf = kData + "/pages-12.pdf";
  const struct {
    const char* name;
    std::vector<int> signals;  // sent 100 ms apart
    int handler;
  } kSignals[] = {
      {"SIGSTOP, SIGCONT", {SIGSTOP, SIGCONT}, 0},
      {"SIGTSTP, SIGCONT", {SIGTSTP, SIGCONT}, 0},
      {"SIGWINCH, handled with SA_RESTART", {SIGWINCH}, SIGWINCH},
  };
  int page = 1;
  for (const bool lazy : {false, true}) {
    SCOPED_TRACE(lazy ? "lazy sizes: the open renders" : "the lookup renders");
    {
      const SlowRenders slow(1000);
      Mount(pdf, lazy ? std::vector<std::string>{"--lazy-sizes", "-o", "prefetch=0", "--no-cache"}
                      : std::vector<std::string>{"-o", "prefetch=0", "--no-cache"});
    }
    for (const auto& c : kSignals) {
      SCOPED_TRACE(c.name);
      const pid_t reader = StartReader(Path(PageName(page)), CatPage(pdf, page), c.handler);
      ASSERT_GT(reader, 0);
      ++page;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      for (int signal : c.signals) {
        kill(reader, signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      int status = 0;
      waitpid(reader, &status, 0);
      EXPECT_EQ(ReaderEnd(status), "read the page");
    }
    Unmount();
  }
}

// A reader waiting for a page when the mount ends is told that the mount is
// gone, not that it was interrupted.
TEST_F(MountTest, AReaderWaitingWhenTheMountEndsIsToldItIsGone) {
  if (kRenderCounter == nullptr) GTEST_SKIP() << "needs slow renders (render_counter.cc)";
  for (const bool lazy : {false, true}) {
    SCOPED_TRACE(lazy ? "lazy sizes: the open renders" : "the lookup renders");
    {
      const SlowRenders slow(5000);
      Mount(kData + "/pages-3.pdf",
            lazy ? std::vector<std::string>{"--lazy-sizes", "-o", "prefetch=0", "--no-cache"}
                 : std::vector<std::string>{"-o", "prefetch=0", "--no-cache"});
    }
    const pid_t reader = StartReader(Path("0001.jpg"), "", 0);
    ASSERT_GT(reader, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Unmount(), 0);
    int status = 0;
    waitpid(reader, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_THAT(WEXITSTATUS(status), testing::AnyOf(ENOTCONN, EIO)) << ReaderEnd(status);
  }
}

// Readers of random pages, more of them than the pages kept in memory, with
// no signal at all: every open gets its page, also one taken from the page
// cache for it and pushed out by the others' before it looked.
TEST_F(MountTest, ManyReadersOfRandomPagesAllGetThem) {
  const std::string pdf = kData + "/pages-12.pdf";
  constexpr int kPdfPages = 12;
  std::vector<std::string> expected;
  for (int page = 1; page <= kPdfPages; ++page) expected.push_back(CatPage(pdf, page));
  Mount(pdf);
  constexpr int kReaders = 12;
  std::vector<std::map<std::string, int>> failures(kReaders);
  std::vector<int> opens(kReaders, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      unsigned seed = static_cast<unsigned>(r) * 7919u + 1;
      while (std::chrono::steady_clock::now() < until) {
        const int page = static_cast<int>(rand_r(&seed) % kPdfPages) + 1;
        const Opened got = OpenAndRead(Path(PageName(page)));
        ++opens[static_cast<size_t>(r)];
        if (got.error != 0) {
          ++failures[static_cast<size_t>(r)][std::strerror(got.error)];
        } else if (got.bytes != expected[static_cast<size_t>(page - 1)]) {
          ++failures[static_cast<size_t>(r)]["other bytes"];
        }
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  std::map<std::string, int> all;
  int total = 0;
  for (int r = 0; r < kReaders; ++r) {
    total += opens[static_cast<size_t>(r)];
    for (const auto& [what, count] : failures[static_cast<size_t>(r)]) all[what] += count;
  }
  std::string said;
  for (const auto& [what, count] : all) said += what + ": " + std::to_string(count) + "; ";
  EXPECT_TRUE(all.empty()) << said << "of " << total << " opens";
  std::printf("%d opens by %d readers\n", total, kReaders);
}

// Pages are the PDF file's to read: its owner and group, its read bits,
// and, with allow_other, the kernel keeps out whoever could not read it.
TEST_F(MountTest, PagesHaveTheOwnerReadAndWriteBitsOfThePdfFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to be another user";
  const std::string expected = CatPage(kData + "/pages-3.pdf", 1);
  const struct {
    mode_t mode;
    uid_t owner;
    bool nobody_reads;
  } kCases[] = {
      {0600, 0, false},
      {0640, 0, false},
      {0644, 0, true},
      {0400, 65534, true},  // nobody's own file
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    const std::string pdf = Scratch("-mode.pdf");
    unlink(pdf.c_str());
    std::ofstream(pdf, std::ios::binary) << ReadFile(kData + "/pages-3.pdf");
    ASSERT_EQ(chmod(pdf.c_str(), c.mode), 0);
    ASSERT_EQ(chown(pdf.c_str(), c.owner, 0), 0);
    Mount(pdf, {"-o", "allow_other,prefetch=0", "--no-cache"});
    struct stat folder, page;
    ASSERT_EQ(stat(point_.c_str(), &folder), 0);
    ASSERT_EQ(stat(Path("0001.jpg").c_str(), &page), 0);
    EXPECT_EQ(page.st_mode, S_IFREG | (c.mode & 0666));
    EXPECT_EQ(folder.st_mode & 0777, (c.mode & 0666) | ((c.mode & 0444) >> 2));
    // Shown writable, and read-only all the same.
    if (c.mode & 0200) {
      EXPECT_EQ(open(Path("0001.jpg").c_str(), O_WRONLY), -1);
      EXPECT_EQ(errno, EROFS);
      EXPECT_EQ(unlink(Path("0001.jpg").c_str()), -1);
      EXPECT_EQ(errno, EROFS);
    }
    EXPECT_EQ(page.st_uid, c.owner);
    EXPECT_EQ(folder.st_uid, c.owner);
    const pid_t other = fork();
    if (other == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      const Opened got = OpenAndRead(Path("0001.jpg"));
      if (got.error == EACCES) _exit(2);
      _exit(got.error == 0 && got.bytes == expected ? 0 : 1);
    }
    int status = 0;
    waitpid(other, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.nobody_reads ? 0 : 2);
    Unmount();
  }
}

// The PDF file's POSIX ACL holds for its folder and pages: a named user it
// refuses, a group its owning group's entry refuses (though the group bits,
// the mask, say r), a named entry its mask leaves no r; and a user it names
// reads (the ACL is applied, not just refused).
TEST_F(MountTest, ThePdfFilesAclHoldsForItsFolderAndPages) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 ||
      access("/usr/bin/setfacl", X_OK) != 0) {
    GTEST_SKIP() << "needs root, setpriv and setfacl, to read as users an ACL names";
  }
  constexpr int kGroup = 4242;
  const struct {
    mode_t mode;
    const char* acl;
    int uid;
    int gid;
    bool reads;
  } kCases[] = {
      {0644, "u:65534:---", 65534, 65534, false},        {0644, "u:65534:---", 1, 1, true},
      {0600, "u:1:r--", 65534, kGroup, false},           {0600, "u:1:r--", 1, 1, true},
      {0644, "u:65534:rwx,m::--x", 65534, 65534, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.acl) + " as " + std::to_string(c.uid) + ":" + std::to_string(c.gid));
    const std::string pdf = Scratch("-acl.pdf");
    unlink(pdf.c_str());
    std::ofstream(pdf, std::ios::binary) << ReadFile(kData + "/pages-3.pdf");
    ASSERT_EQ(chmod(pdf.c_str(), c.mode), 0);
    ASSERT_EQ(chown(pdf.c_str(), 0, kGroup), 0);
    if (Shell("setfacl -m '" + std::string(c.acl) + "' '" + pdf + "' 2>/dev/null") != 0) {
      GTEST_SKIP() << "the file system of " << pdf << " keeps no ACLs";
    }
    Mount(pdf, {"-o", "allow_other,prefetch=0", "--no-cache"});
    const std::string as = "setpriv --reuid=" + std::to_string(c.uid) +
                           " --regid=" + std::to_string(c.gid) + " --clear-groups ";
    EXPECT_EQ(Shell(as + "cat '" + Path("0001.jpg") + "' >/dev/null 2>&1") == 0, c.reads);
    EXPECT_EQ(Shell(as + "ls '" + point_ + "' >/dev/null 2>&1") == 0, c.reads);
    Unmount();
  }
}

// A mount point whose mount's process died answers ENOTCONN: the message
// says how to clear it.
TEST_F(MountTest, MountingOnADeadMountSaysHowToClearIt) {
  Mount(kData + "/pages-3.pdf");
  ASSERT_GT(pid_, 0);
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  // Past the time the kernel keeps the folder's status.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  struct stat st;
  ASSERT_NE(stat(point_.c_str(), &st), 0);
  ASSERT_EQ(errno, ENOTCONN);
  std::string err;
  EXPECT_EQ(
      Shell("'" + kTool + "' mount '" + kData + "/pages-3.pdf' '" + point_ + "' -f 2>&1", &err), 1);
  EXPECT_THAT(err, HasSubstr("fusermount3 -u " + point_));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
}  // namespace pdffolder
