// SPDX-License-Identifier: GPL-2.0-or-later
// pdffolder open, open --list and close as a desktop runs them: real mounts
// in the background under a runtime folder of the test's own, read through
// the kernel and ended again. Skipped where /dev/fuse is missing or mounting
// does not work.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/host/file_text.h"

namespace pdffolder {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

const std::string kData = PDFFOLDER_TESTDATA;
const std::string kTool = PDFFOLDER_TOOL;

using test_files::ReadFile;

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct Result {
  int status;
  std::string out;
  std::string err;
};

// Runs a shell command line, its output and errors kept apart.
Result Shell(const std::string& command) {
  char out_path[] = "/tmp/pdffolder-open-out-XXXXXX";
  char err_path[] = "/tmp/pdffolder-open-err-XXXXXX";
  const int out = mkstemp(out_path);
  const int err = mkstemp(err_path);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out);
  close(err);
  int status = 0;
  waitpid(pid, &status, 0);
  Result result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out_path),
                ReadFile(err_path)};
  unlink(out_path);
  unlink(err_path);
  return result;
}

bool Mounted(const std::string& path) {
  std::istringstream mounts(ReadFile("/proc/self/mounts"));
  std::string device, point, line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    fields >> device >> point;
    // Spaces stand as \040 there.
    std::string shown;
    for (size_t i = 0; i < point.size(); ++i) {
      if (point.compare(i, 4, "\\040") == 0) {
        shown += ' ';
        i += 3;
      } else {
        shown += point[i];
      }
    }
    if (shown == path) return true;
  }
  return false;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class OpenTest : public testing::Test {
 protected:
  void SetUp() override {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      GTEST_SKIP() << "open tests skipped: /dev/fuse is missing or not accessible";
    }
    char dir[] = "/tmp/pdffolder-open-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    top_ = dir;
    runtime_ = top_ + "/run";
    ASSERT_EQ(mkdir(runtime_.c_str(), 0700), 0);
    ASSERT_EQ(chmod(runtime_.c_str(), 0700), 0);
    mounts_ = runtime_ + "/pdffolder";
    // A first mount tells whether mounting works here at all.
    fs::copy_file(kData + "/pages-3.pdf", top_ + "/book one.pdf");
    const Result probe = Tool("open " + Quote(top_ + "/book one.pdf"));
    if (probe.status != 0 && probe.err.find("cannot mount") != std::string::npos) {
      GTEST_SKIP() << "open tests skipped: " << probe.err;
    }
    ASSERT_EQ(probe.status, 0) << probe.err;
    Tool("close " + Quote(top_ + "/book one.pdf"));
  }

  void TearDown() override {
    if (top_.empty()) return;
    // Whatever a failed test left mounted.
    for (const std::string& line : Lines(Tool("open --list").out)) {
      const std::string point = line.substr(0, line.find('\t'));
      Shell("fusermount3 -u -z " + Quote(point));
    }
    Shell("rm -rf " + Quote(top_));
  }

  // The tool run with the test's runtime folder and page cache.
  Result Tool(const std::string& args, const std::string& runtime = "") {
    return Shell("cd " + Quote(top_) +
                 " && XDG_RUNTIME_DIR=" + Quote(runtime.empty() ? runtime_ : runtime) +
                 " XDG_CACHE_HOME=" + Quote(top_ + "/cache") + " " + Quote(kTool) + " " + args);
  }

  std::string top_, runtime_, mounts_;
};

TEST_F(OpenTest, OpensFindsAgainListsAndCloses) {
  const Result first = Tool("open 'book one.pdf'");
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string point = mounts_ + "/book one.pdf";
  EXPECT_EQ(first.out, point + "\n");
  EXPECT_EQ(first.err, "");
  ASSERT_TRUE(Mounted(point));
  std::vector<std::string> pages;
  for (const auto& entry : fs::directory_iterator(point)) pages.push_back(entry.path().filename());
  std::sort(pages.begin(), pages.end());
  EXPECT_EQ(pages, (std::vector<std::string>{"0001.jpg", "0002.jpg", "0003.jpg"}));
  EXPECT_EQ(ReadFile(point + "/0002.jpg"), Tool("cat 'book one.pdf' 0002.jpg").out);

  // Mounted over, the folder says what is there.
  const Result over = Tool("mount 'book one.pdf' " + Quote(point));
  EXPECT_EQ(over.status, 1);
  EXPECT_THAT(over.err, HasSubstr(point + ": already mounted (unmount it first: fusermount3 -u "));

  // Named another way, the file is open already: the same folder, one mount.
  const Result again = Tool("open ./'book one.pdf'");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, point + "\n");
  EXPECT_EQ(Lines(Tool("open --list").out),
            (std::vector<std::string>{point + "\t" + top_ + "/book one.pdf"}));

  // Another file of the same name, elsewhere, gets a folder of its own.
  ASSERT_EQ(mkdir((top_ + "/other").c_str(), 0755), 0);
  fs::copy_file(kData + "/pages-12.pdf", top_ + "/other/book one.pdf");
  const Result other = Tool("open 'other/book one.pdf'");
  EXPECT_EQ(other.out, mounts_ + "/book one.pdf (2)\n") << other.err;
  EXPECT_TRUE(fs::exists(mounts_ + "/book one.pdf (2)/0012.jpg"));

  // close by the file, and by the folder.
  EXPECT_EQ(Tool("close 'book one.pdf'").status, 0);
  EXPECT_FALSE(Mounted(point));
  EXPECT_FALSE(fs::exists(point));
  const Result by_folder = Tool("close " + Quote(mounts_ + "/book one.pdf (2)"));
  EXPECT_EQ(by_folder.status, 0) << by_folder.err;
  EXPECT_EQ(Tool("open --list").out, "");
  const Result not_open = Tool("close 'book one.pdf'");
  EXPECT_EQ(not_open.status, 1);
  EXPECT_THAT(not_open.err, HasSubstr("book one.pdf: not open"));
}

TEST_F(OpenTest, OpensAFolderOfPdfFiles) {
  ASSERT_EQ(mkdir((top_ + "/Manuals").c_str(), 0755), 0);
  fs::copy_file(kData + "/pages-3.pdf", top_ + "/Manuals/a.pdf");
  const Result opened = Tool("open Manuals");
  ASSERT_EQ(opened.status, 0) << opened.err;
  EXPECT_EQ(opened.out, mounts_ + "/Manuals\n");
  EXPECT_TRUE(fs::is_directory(mounts_ + "/Manuals/a.pdf"));
  EXPECT_TRUE(fs::exists(mounts_ + "/Manuals/a.pdf/0003.jpg"));
  EXPECT_EQ(Tool("close Manuals").status, 0);
  EXPECT_FALSE(Mounted(mounts_ + "/Manuals"));
}

// A folder opened from the desktop: a locked PDF in it holds the file
// itself, and the reason is in the messages file where there is no syslog.
TEST_F(OpenTest, ALockedPdfInAFolderSaysWhyWherePeopleLook) {
  ASSERT_EQ(mkdir((top_ + "/Inbox").c_str(), 0755), 0);
  fs::copy_file(kData + "/user-password.pdf", top_ + "/Inbox/locked.pdf");
  ASSERT_EQ(Shell("touch -d '2020-01-01' " + Quote(top_ + "/Inbox/locked.pdf")).status, 0);
  const std::string state = top_ + "/state";
  const Result opened =
      Shell("cd " + Quote(top_) + " && XDG_RUNTIME_DIR=" + Quote(runtime_) +
            " XDG_STATE_HOME=" + Quote(state) + " " + Quote(kTool) + " open Inbox");
  ASSERT_EQ(opened.status, 0) << opened.err;
  const std::string inside = mounts_ + "/Inbox/locked.pdf/locked.pdf";
  EXPECT_TRUE(ReadFile(inside) == ReadFile(top_ + "/Inbox/locked.pdf"));
  if (access("/dev/log", F_OK) == 0) return;  // the reason went to syslog
  const std::string said = ReadFile(state + "/pdffolder/messages.log");
  EXPECT_THAT(said, HasSubstr("Inbox/locked.pdf: password protected"));
}

TEST_F(OpenTest, RefusesWhatItCannotShowAndLeavesNothing) {
  std::ofstream(top_ + "/notes.pdf") << "plain text\n";
  struct Case {
    std::string args;
    std::string said;
  } cases[] = {
      {"open notes.pdf", "notes.pdf: not a readable PDF"},
      {"open missing.pdf", "missing.pdf: No such file or directory"},
      {"open /dev/null", "/dev/null: neither a PDF file nor a folder"},
      {"open", "open: missing FILE.pdf"},
      {"open --list notes.pdf", "--list takes no FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result result = Tool(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, HasSubstr(c.said));
  }
  // One file that fails does not stop the others.
  const Result mixed = Tool("open notes.pdf 'book one.pdf'");
  EXPECT_EQ(mixed.status, 1);
  EXPECT_EQ(mixed.out, mounts_ + "/book one.pdf\n");
  EXPECT_EQ(Tool("close 'book one.pdf'").status, 0);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(mounts_)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{".open"});
  EXPECT_TRUE(fs::is_empty(mounts_ + "/.open"));
}

TEST_F(OpenTest, MountsOnlyInARuntimeFolderOfTheUsersAlone) {
  const std::string wide = top_ + "/wide", others = top_ + "/others", file = top_ + "/file";
  ASSERT_EQ(mkdir(wide.c_str(), 0755), 0);
  ASSERT_EQ(chmod(wide.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(others.c_str(), 0700), 0);
  ASSERT_EQ(chown(others.c_str(), 65534, 65534), 0);
  std::ofstream(file) << "";
  ASSERT_EQ(symlink(wide.c_str(), (top_ + "/link").c_str()), 0);
  struct Case {
    std::string runtime;
    std::string said;
  } cases[] = {
      {top_ + "/missing", "/missing: No such file or directory"},
      {wide, "wide: mode 0755, not 0700"},
      {top_ + "/link", "link: mode 0755, not 0700"},
      {others, "others: owned by user 65534, not by you"},
      {file, "file: not a directory"},
      {"relative", "not an absolute path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runtime);
    const Result result = Tool("open 'book one.pdf'", c.runtime);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, HasSubstr(c.said));
  }
  EXPECT_FALSE(fs::exists(wide + "/pdffolder"));
  const Result unset =
      Shell("env -u XDG_RUNTIME_DIR " + Quote(kTool) + " open " + Quote(top_ + "/book one.pdf"));
  EXPECT_EQ(unset.status, 1);
  EXPECT_THAT(unset.err, HasSubstr("XDG_RUNTIME_DIR is not set"));
  // A pdffolder folder in it that is not the user's own is not used either.
  ASSERT_EQ(chmod(mounts_.c_str(), 0755), 0);
  EXPECT_THAT(Tool("open 'book one.pdf'").err, HasSubstr("pdffolder: mode 0755, not 0700"));
}

TEST_F(OpenTest, EndsOnceUnusedButNotWhileInUse) {
  const std::string point = mounts_ + "/book one.pdf";
  ASSERT_EQ(Tool("open -o idle=1 'book one.pdf'").status, 0);
  {
    // A page held open keeps the mount past its idle time.
    std::ifstream held(point + "/0001.jpg");
    ASSERT_TRUE(held.good());
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(Mounted(point));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Mounted(point) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(Mounted(point));
  // Forgotten once ended; an open mounts it again, in the same place.
  EXPECT_EQ(Tool("open --list").out, "");
  EXPECT_THAT(Tool("open -o idle=soon 'book one.pdf'").err, HasSubstr("-o idle=soon: a duration"));
  const Result again = Tool("open 'book one.pdf'");
  EXPECT_EQ(again.out, point + "\n") << again.err;
  EXPECT_TRUE(Mounted(point));
}

}  // namespace
}  // namespace pdffolder
