// SPDX-License-Identifier: GPL-2.0-or-later
// pdffolder mount DIR on a real mount point: a tree of folders, files, links
// and PDF files as people keep them, read through the kernel by the programs
// people use, and compared with the tree itself (other files) and with
// pdffolder cat (the pages of each PDF).
//
// Every test builds its tree in a fresh temporary folder, mounts it, and
// unmounts in its teardown; an alarm kills a mount that hangs. Skipped where
// /dev/fuse is missing or mounting does not work.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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

namespace fs = std::filesystem;
using testing::HasSubstr;

const std::string kData = PDFFOLDER_TESTDATA;
const std::string kTool = PDFFOLDER_TOOL;
constexpr unsigned kWatchdogSeconds = 240;
constexpr int kManyFiles = 10000;

using test_files::ReadFile;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs a shell command; stdout (and stderr, with 2>&1) into *out when given.
int Shell(const std::string& command, std::string* out = nullptr) {
  char path[] = "/tmp/pdffolder-tree-out-XXXXXX";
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

bool Mounted(const std::string& path) {
  std::istringstream mounts(ReadFile("/proc/self/mounts"));
  std::string device, point, line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    fields >> device >> point;
    if (point == path) return true;
  }
  return false;
}

std::string PageName(int page) {
  char name[16];
  std::snprintf(name, sizeof(name), "%04d.jpg", page);
  return name;
}

// The pages of a PDF file as pdffolder cat gives them, by file.
const std::vector<std::string>& Pages(const std::string& pdf) {
  static std::map<std::string, std::vector<std::string>> known;
  std::vector<std::string>& pages = known[pdf];
  if (pages.empty()) {
    std::string count;
    Shell(Quote(kTool) + " ls " + Quote(pdf) + " | wc -l", &count);
    for (int page = 1; page <= std::stoi(count); ++page) {
      std::string bytes;
      EXPECT_EQ(
          Shell(Quote(kTool) + " cat --no-cache " + Quote(pdf) + " " + PageName(page), &bytes), 0);
      pages.push_back(bytes);
    }
  }
  return pages;
}

// Every entry below root (not following links), as a path relative to it
// with its lstat, folders before what they hold.
void WalkTree(const std::string& root, const std::string& below,
              const std::function<void(const std::string&, const struct stat&)>& visit) {
  DIR* dir = opendir((root + "/" + below).c_str());
  ASSERT_NE(dir, nullptr) << below;
  std::vector<std::string> names;
  while (const struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string relative = below.empty() ? name : below + "/" + name;
    struct stat st;
    ASSERT_EQ(lstat((root + "/" + relative).c_str(), &st), 0) << relative;
    visit(relative, st);
    if (S_ISDIR(st.st_mode)) WalkTree(root, relative, visit);
  }
}

pid_t watched_mount = -1;
void KillHungMount(int) {
  if (watched_mount > 0) kill(watched_mount, SIGKILL);
}

bool IsPdfName(const std::string& name) {
  if (name.size() <= 4) return false;
  return strcasecmp(name.c_str() + name.size() - 4, ".pdf") == 0;
}

class TreeMountTest : public testing::Test {
 protected:
  void SetUp() override {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      GTEST_SKIP() << "mount tests skipped: /dev/fuse is missing or not accessible";
    }
    char dir[] = "/tmp/pdffolder-tree-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    top_ = dir;
    chmod(top_.c_str(), 0755);  // for the other user of the allow_other test
    src_ = top_ + "/src";
    point_ = top_ + "/mnt";
    ASSERT_EQ(mkdir(src_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(point_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((top_ + "/cache").c_str(), 0700), 0);
    signal(SIGALRM, KillHungMount);
    alarm(kWatchdogSeconds);
  }

  void TearDown() override {
    Unmount();
    alarm(0);
    if (!top_.empty()) Shell("chmod -R u+rwX " + Quote(top_) + "; rm -rf " + Quote(top_));
  }

  // The tree people keep: nested folders, odd names, links, hidden files, an
  // empty folder, a text file named like a PDF, and a folder of many files.
  void BuildTree(int many = kManyFiles) {
    const std::string three = kData + "/pages-3.pdf";
    for (const char* folder : {"Manuals", "Manuals/nested", "Manuals/nested/deeper", "empty",
                               ".hidden", "many", "Scores"}) {
      ASSERT_EQ(mkdir((src_ + "/" + folder).c_str(), 0755), 0);
    }
    fs::copy_file(three, src_ + "/Manuals/Book One.pdf");
    fs::copy_file(kData + "/pages-12.pdf", src_ + "/Manuals/nested/deeper/Ünïcödé Ωρα.pdf");
    fs::copy_file(three, src_ + "/-leading dash.PDF");
    fs::copy_file(kData + "/letter.pdf", src_ + "/Scores/letter.pdf");
    WriteFile(src_ + "/notes.txt", "plain notes\n");
    WriteFile(src_ + "/.hidden/.secret", "hidden\n");
    ASSERT_EQ(symlink("Manuals/Book One.pdf", (src_ + "/link to book.pdf").c_str()), 0);
    ASSERT_EQ(symlink("loop", (src_ + "/loop").c_str()), 0);
    for (int i = 0; i < many; ++i) {
      const std::string path = src_ + "/many/f" + std::to_string(i) + ".txt";
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const std::string bytes = std::to_string(i) + "\n";
      ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      close(fd);
    }
  }

  // Starts pdffolder mount -f of the tree and waits until it is mounted.
  void Mount(const std::vector<std::string>& extra = {}) {
    err_path_ = top_ + "/mount.err";
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (descriptor_limit_ > 0) {
        // Soft and hard: the mount raises its soft limit to the hard one.
        const struct rlimit limit = {descriptor_limit_, descriptor_limit_};
        setrlimit(RLIMIT_NOFILE, &limit);
      }
      setenv("XDG_CACHE_HOME", (top_ + "/cache").c_str(), 1);
      const int err_fd = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err_fd, STDERR_FILENO);
      std::vector<std::string> args = {kTool, "mount", src_, point_, "-f"};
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
  }

  void Unmount() {
    if (pid_ > 0) {
      test_mounts::EndMount(pid_);
      pid_ = -1;
      watched_mount = -1;
    }
    if (!point_.empty() && Mounted(point_)) Shell("fusermount3 -u -z " + Quote(point_));
  }

  // Checks that copy holds the tree: every folder, every other file with its
  // bytes, every link with its target, and every PDF file as a folder of
  // exactly its pages. Counts the files compared in *files.
  void ExpectCopyOfTree(const std::string& copy, int* files) {
    *files = 0;
    WalkTree(src_, "", [&](const std::string& relative, const struct stat& st) {
      const std::string here = src_ + "/" + relative;
      const std::string there = copy + "/" + relative;
      SCOPED_TRACE(relative);
      struct stat copied;
      ASSERT_EQ(lstat(there.c_str(), &copied), 0);
      if (S_ISLNK(st.st_mode)) {
        ASSERT_TRUE(S_ISLNK(copied.st_mode));
        EXPECT_EQ(fs::read_symlink(there), fs::read_symlink(here));
      } else if (S_ISDIR(st.st_mode)) {
        EXPECT_TRUE(S_ISDIR(copied.st_mode));
      } else if (IsPdfName(fs::path(relative).filename().string())) {
        const std::vector<std::string>& pages = Pages(here);
        ASSERT_TRUE(S_ISDIR(copied.st_mode));
        size_t listed = 0;
        for (auto page = fs::directory_iterator(there); page != fs::directory_iterator(); ++page) {
          ++listed;
        }
        EXPECT_EQ(listed, pages.size());
        for (size_t page = 0; page < pages.size(); ++page) {
          EXPECT_TRUE(ReadFile(there + "/" + PageName(static_cast<int>(page) + 1)) == pages[page])
              << "page " << page + 1;
          ++*files;
        }
      } else {
        EXPECT_TRUE(ReadFile(there) == ReadFile(here));
        ++*files;
      }
    });
  }

  std::string Path(const std::string& name) const { return point_ + "/" + name; }
  std::string Stderr() const { return ReadFile(err_path_); }

  std::string top_, src_, point_, err_path_;
  pid_t pid_ = -1;
  rlim_t descriptor_limit_ = 0;  // the mount's RLIMIT_NOFILE, when set
};

TEST_F(TreeMountTest, ListingTheTreeShowsEveryKindAsItIs) {
  BuildTree(20);
  WriteFile(src_ + "/x.pdf", "just text, named like a PDF\n");
  Mount();
  std::string listing;
  ASSERT_EQ(Shell("cd " + Quote(point_) + " && ls -A", &listing), 0);
  EXPECT_EQ(listing,
            "-leading dash.PDF\n.hidden\nManuals\nScores\nempty\nlink to book.pdf\nloop\nmany\n"
            "notes.txt\nx.pdf\n");
  struct Case {
    std::string name;
    mode_t type;
  } cases[] = {
      {"Manuals", S_IFDIR},
      {"Manuals/Book One.pdf", S_IFDIR},
      {"-leading dash.PDF", S_IFDIR},
      {"x.pdf", S_IFDIR},
      {"notes.txt", S_IFREG},
      {"link to book.pdf", S_IFLNK},
      {"loop", S_IFLNK},
      {"empty", S_IFDIR},
      {".hidden/.secret", S_IFREG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat shown, real;
    ASSERT_EQ(lstat(Path(c.name).c_str(), &shown), 0);
    ASSERT_EQ(lstat((src_ + "/" + c.name).c_str(), &real), 0);
    EXPECT_EQ(shown.st_mode & S_IFMT, c.type);
    if (c.type != S_IFLNK) {
      EXPECT_EQ(shown.st_mode & 0222, real.st_mode & 0222);
    }
    EXPECT_EQ(shown.st_uid, real.st_uid);
    EXPECT_EQ(shown.st_mtim.tv_sec, real.st_mtim.tv_sec);
    if (c.type != S_IFDIR) {
      EXPECT_EQ(shown.st_size, real.st_size);
    }
  }
  // Links are the kernel's to follow: to a PDF within the tree, a folder;
  // in a loop, ELOOP.
  struct stat st;
  ASSERT_EQ(stat(Path("link to book.pdf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(open(Path("loop").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(ReadFile(Path("notes.txt")), "plain notes\n");
  // Nothing can be written.
  EXPECT_EQ(open(Path("new").c_str(), O_WRONLY | O_CREAT, 0644), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(mkdir(Path("Manuals/new").c_str(), 0755), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(open(Path("notes.txt").c_str(), O_WRONLY), -1);
  EXPECT_EQ(errno, EROFS);
  // Listing every folder, long, but not entering the PDF folders, opens no
  // PDF: the text named x.pdf is no error.
  EXPECT_EQ(Shell("find " + Quote(point_) + " -iname '*.pdf' -ls -prune -o -ls >/dev/null"), 0);
  EXPECT_EQ(Shell("ls -l " + Quote(point_) + " " + Quote(point_ + "/Manuals") + " >/dev/null"), 0);
  EXPECT_EQ(Stderr(), "");
}

TEST_F(TreeMountTest, ProgramsCopyTheTreeAndEveryPageExactly) {
  BuildTree();
  Mount();
  // Files that find sees: the other files, and the pages of each PDF.
  int expected_files = 0;
  WalkTree(src_, "", [&](const std::string& relative, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return;
    expected_files += IsPdfName(fs::path(relative).filename().string())
                          ? static_cast<int>(Pages(src_ + "/" + relative).size())
                          : 1;
  });
  std::string count;
  ASSERT_EQ(Shell("find " + Quote(point_) + " -type f | wc -l", &count), 0);
  EXPECT_EQ(std::stoi(count), expected_files);

  // du -b of a PDF folder: its pages' sizes.
  size_t pages_bytes = 0;
  for (const std::string& page : Pages(src_ + "/Manuals/Book One.pdf")) pages_bytes += page.size();
  std::string du;
  ASSERT_EQ(Shell("du -bs " + Quote(Path("Manuals/Book One.pdf")) + " | cut -f1", &du), 0);
  EXPECT_EQ(std::stoul(du), pages_bytes);

  const std::string out = top_ + "/out";
  const struct {
    const char* program;
    std::string command;
  } kPrograms[] = {
      {"tar", "mkdir -p " + Quote(out) + " && tar -C " + Quote(point_) + " -cf - . | tar -C " +
                  Quote(out) + " -xf -"},
      {"rsync -a", "rsync -a " + Quote(point_ + "/") + " " + Quote(out + "/")},
      {"cp -r", "cp -r " + Quote(point_) + " " + Quote(out)},
  };
  for (const auto& program : kPrograms) {
    SCOPED_TRACE(program.program);
    std::string said;
    ASSERT_EQ(Shell(program.command + " 2>&1", &said), 0) << said;
    int files = 0;
    ExpectCopyOfTree(out, &files);
    EXPECT_EQ(files, expected_files);
    if (std::string(program.program) == "rsync -a") {
      // Again: nothing changed, nothing is copied.
      ASSERT_EQ(Shell("rsync -a --itemize-changes " + Quote(point_ + "/") + " " + Quote(out + "/"),
                      &said),
                0);
      EXPECT_EQ(said, "");
    }
    Shell("chmod -R u+rwX " + Quote(out) + "; rm -rf " + Quote(out));
  }
  EXPECT_EQ(Stderr(), "");
}

// A PDF the mount cannot show as pages (a password, damage, text) is a
// folder holding the file itself under its own name, byte for byte, so that
// a PDF viewer can still open it (and ask for the password); why is said
// once in the log.
TEST_F(TreeMountTest, AnUnreadablePdfIsAFolderHoldingTheFileItself) {
  ASSERT_EQ(mkdir((src_ + "/bad").c_str(), 0755), 0);
  // Cut short: no trailer, no pages.
  WriteFile(src_ + "/bad/damaged.pdf", ReadFile(kData + "/pages-3.pdf").substr(0, 400));
  fs::copy_file(kData + "/user-password.pdf", src_ + "/bad/locked.pdf");
  WriteFile(src_ + "/bad/x.pdf", "just text\n");
  // Settled: a file written within the last seconds may be one being
  // written, whose faults the mount says only once it stays so.
  ASSERT_EQ(Shell("touch -d '2020-01-01' " + Quote(src_) + "/bad/*.pdf"), 0);
  Mount();
  std::string listing;
  ASSERT_EQ(Shell("ls -l " + Quote(Path("bad")) + " | wc -l", &listing), 0);
  EXPECT_EQ(listing, "4\n");
  EXPECT_EQ(Stderr(), "");
  const struct {
    const char* name;
    const char* reason;
  } kCases[] = {
      {"damaged.pdf", "not a readable PDF"},
      {"locked.pdf", "password"},
      {"x.pdf", "not a readable PDF"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string folder = Path(std::string("bad/") + c.name);
    const std::string real = src_ + "/bad/" + c.name;
    // Entered three times, in three ways: one line in the log.
    for (int i = 0; i < 3; ++i) {
      std::string names;
      ASSERT_EQ(Shell("ls -A " + Quote(folder), &names), 0);
      EXPECT_EQ(names, std::string(c.name) + "\n");
      struct stat st, real_st;
      EXPECT_EQ(stat((folder + "/0001.jpg").c_str(), &st), -1);
      EXPECT_EQ(errno, ENOENT);
      ASSERT_EQ(stat((folder + "/" + c.name).c_str(), &st), 0);
      ASSERT_EQ(stat(real.c_str(), &real_st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_size, real_st.st_size);
      EXPECT_EQ(st.st_mode, real_st.st_mode);
      EXPECT_EQ(st.st_mtim.tv_sec, real_st.st_mtim.tv_sec);
      EXPECT_TRUE(ReadFile(folder + "/" + c.name) == ReadFile(real));
    }
  }
  // Copied as it is shown.
  const std::string copy = top_ + "/copy";
  ASSERT_EQ(Shell("cp -r " + Quote(Path("bad")) + " " + Quote(copy)), 0);
  EXPECT_TRUE(ReadFile(copy + "/locked.pdf/locked.pdf") == ReadFile(src_ + "/bad/locked.pdf"));
  const std::string said = Stderr();
  for (const auto& c : kCases) {
    const std::string line = std::string("bad/") + c.name;
    size_t lines = 0;
    std::istringstream text(said);
    std::string one;
    while (std::getline(text, one)) {
      if (one.find(line) != std::string::npos) {
        ++lines;
        EXPECT_THAT(one, HasSubstr(c.reason));
      }
    }
    EXPECT_EQ(lines, 1u) << said;
  }
}

TEST_F(TreeMountTest, ChangesOfTheTreeShowWithoutARemount) {
  const std::string three = kData + "/pages-3.pdf";
  const std::string twelve = kData + "/pages-12.pdf";
  ASSERT_EQ(mkdir((src_ + "/docs").c_str(), 0755), 0);
  fs::copy_file(three, src_ + "/docs/a.pdf");
  Mount();
  ASSERT_TRUE(ReadFile(Path("docs/a.pdf/0001.jpg")) == Pages(three)[0]);
  const int open_page = open(Path("docs/a.pdf/0002.jpg").c_str(), O_RDONLY);
  ASSERT_GE(open_page, 0);

  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1200)); };
  // Added, renamed, removed, and replaced by another PDF.
  fs::copy_file(twelve, src_ + "/docs/b.pdf");
  fs::create_directory(src_ + "/docs/new folder");
  settle();
  std::string listing;
  ASSERT_EQ(Shell("ls " + Quote(Path("docs")), &listing), 0);
  EXPECT_EQ(listing, "a.pdf\nb.pdf\nnew folder\n");
  EXPECT_TRUE(ReadFile(Path("docs/b.pdf/0012.jpg")) == Pages(twelve)[11]);

  fs::rename(src_ + "/docs/b.pdf", src_ + "/docs/c.pdf");
  fs::remove(src_ + "/docs/new folder");
  settle();
  ASSERT_EQ(Shell("ls " + Quote(Path("docs")), &listing), 0);
  EXPECT_EQ(listing, "a.pdf\nc.pdf\n");
  EXPECT_TRUE(ReadFile(Path("docs/c.pdf/0012.jpg")) == Pages(twelve)[11]);

  fs::copy_file(twelve, src_ + "/docs/a.pdf.new");
  fs::rename(src_ + "/docs/a.pdf.new", src_ + "/docs/a.pdf");
  settle();
  ASSERT_EQ(Shell("ls " + Quote(Path("docs/a.pdf")) + " | wc -l", &listing), 0);
  EXPECT_EQ(listing, "12\n");
  EXPECT_TRUE(ReadFile(Path("docs/a.pdf/0001.jpg")) == Pages(twelve)[0]);
  // The page opened before keeps the old version's bytes.
  std::string kept;
  char chunk[65536];
  ssize_t n;
  while ((n = read(open_page, chunk, sizeof(chunk))) > 0)
    kept.append(chunk, static_cast<size_t>(n));
  close(open_page);
  EXPECT_TRUE(kept == Pages(three)[1]);

  fs::remove(src_ + "/docs/c.pdf");
  settle();
  struct stat st;
  EXPECT_EQ(stat(Path("docs/c.pdf").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
}

// A page on its way to the render deadline (200,000 fills) keeps nobody
// waiting who is gone: a reader stopped and continued meanwhile still waits
// for its page, but killed it is answered at once; one still waiting when
// the mount is stopped is told that the mount is gone (not that it was
// interrupted), and the mount ends without waiting either.
TEST_F(TreeMountTest, ARenderNobodyWaitsForKeepsNobodyWaiting) {
  fs::copy_file(kData + "/fills-200k.pdf", src_ + "/slow.pdf");
  Mount({"-o", "prefetch=0", "--no-cache"});
  // Exits with the errno of its open, 0 when it opened the page.
  auto reader = [this] {
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(Path("slow.pdf/0001.jpg").c_str(), O_RDONLY);  // the lookup renders
      _exit(fd >= 0 ? 0 : errno);
    }
    return pid;
  };
  const pid_t killed = reader();
  ASSERT_GT(killed, 0);  // kill(-1) would signal every process of the machine
  std::this_thread::sleep_for(std::chrono::seconds(1));
  kill(killed, SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(killed, SIGCONT);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  int status = 0;
  EXPECT_EQ(waitpid(killed, &status, WNOHANG), 0)
      << "a reader that was stopped and continued was answered: "
      << (WIFEXITED(status) ? std::strerror(WEXITSTATUS(status)) : "killed");
  // The render gives up after a minute; an answer long before that is one
  // that did not wait for it.
  auto since = std::chrono::steady_clock::now();
  kill(killed, SIGKILL);
  waitpid(killed, &status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - since, std::chrono::seconds(20));

  const pid_t waiting = reader();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  since = std::chrono::steady_clock::now();
  ASSERT_GT(pid_, 0);
  kill(pid_, SIGTERM);
  bool ended = false;
  while (!(ended = waitpid(pid_, &status, WNOHANG) == pid_) &&
         std::chrono::steady_clock::now() - since < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - since, std::chrono::seconds(20));
  if (ended) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    pid_ = -1;
    watched_mount = -1;
  }
  Unmount();
  waitpid(waiting, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_THAT(WEXITSTATUS(status), testing::AnyOf(ENOTCONN, EIO))
      << std::strerror(WEXITSTATUS(status));
}

// Each PDF folder's versions tell the page cache which file their pages came
// from: once a PDF of the tree is replaced, the next trim (a later mount's
// first write) takes its old pages, and leaves those of the PDFs still there.
TEST_F(TreeMountTest, PagesOfAReplacedPdfAreTrimmedFirst) {
  ASSERT_EQ(mkdir((src_ + "/docs").c_str(), 0755), 0);
  fs::copy_file(kData + "/pages-3.pdf", src_ + "/docs/a.pdf");
  fs::copy_file(kData + "/letter.pdf", src_ + "/b.pdf");
  fs::copy_file(kData + "/odd-width.pdf", src_ + "/c.pdf");
  auto cached = [this] {
    std::string names;
    Shell("ls " + Quote(top_ + "/cache/pdffolder") +
              " | grep -v '^\\.' | grep -vx CACHEDIR.TAG | sort",
          &names);
    return names;
  };
  Mount({"-o", "prefetch=0"});
  ASSERT_FALSE(ReadFile(Path("b.pdf/0001.jpg")).empty());
  const std::string of_b = cached();
  ASSERT_EQ(std::count(of_b.begin(), of_b.end(), '\n'), 1);
  ASSERT_FALSE(ReadFile(Path("docs/a.pdf/0001.jpg")).empty());
  ASSERT_FALSE(ReadFile(Path("docs/a.pdf/0002.jpg")).empty());
  Unmount();
  fs::copy_file(kData + "/pages-12.pdf", src_ + "/docs/a.new");
  fs::rename(src_ + "/docs/a.new", src_ + "/docs/a.pdf");
  // A write of more than an eighth of the bound is followed by a trim: a
  // bound of seven pages, which holds them all.
  std::uintmax_t smallest = UINTMAX_MAX;
  std::istringstream names(cached());
  for (std::string name; std::getline(names, name);) {
    smallest = std::min(smallest, fs::file_size(top_ + "/cache/pdffolder/" + name));
  }
  Mount({"-o", "prefetch=0,cache_size=" + std::to_string(7 * smallest)});
  ASSERT_FALSE(ReadFile(Path("c.pdf/0001.jpg")).empty());
  Unmount();
  const std::string left = cached();
  EXPECT_EQ(std::count(left.begin(), left.end(), '\n'), 2) << left;
  EXPECT_THAT(left, HasSubstr(of_b));
}

TEST_F(TreeMountTest, AnotherUserReadsOnlyWhatTheTreeLetsThemRead) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv, to read as another user";
  }
  fs::copy_file(kData + "/pages-3.pdf", src_ + "/open.pdf");
  fs::copy_file(kData + "/pages-3.pdf", src_ + "/private.pdf");
  ASSERT_EQ(chmod((src_ + "/private.pdf").c_str(), 0600), 0);
  WriteFile(src_ + "/private.txt", "private\n");
  ASSERT_EQ(chmod((src_ + "/private.txt").c_str(), 0600), 0);
  Mount({"-o", "allow_other"});
  // The owner reads every page first, so that the cache holds them.
  ASSERT_FALSE(ReadFile(Path("private.pdf/0001.jpg")).empty());
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  const struct {
    const char* name;
    bool readable;
  } kCases[] = {
      {"open.pdf/0001.jpg", true},
      {"private.pdf/0001.jpg", false},
      {"private.txt", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string said;
    const int status = Shell(as_nobody + "cat " + Quote(Path(c.name)) + " 2>&1 >/dev/null", &said);
    if (c.readable) {
      EXPECT_EQ(status, 0) << said;
    } else {
      EXPECT_NE(status, 0);
      EXPECT_THAT(said, HasSubstr("Permission denied"));
    }
  }
}

// POSIX ACLs refuse through the mount what they refuse in the tree: a file,
// what lies in a folder, a PDF file's folder and pages, each refused to a
// named user; a group that the owning group's entry refuses, though the
// group bits (the mask) say r; a named entry that the mask leaves only w.
// Those the ACLs let in read (the ACLs are applied, not just refused).
TEST_F(TreeMountTest, AnAclRefusesThroughTheMountWhatItRefusesInTheTree) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 ||
      access("/usr/bin/setfacl", X_OK) != 0) {
    GTEST_SKIP() << "needs root, setpriv and setfacl, to read as users an ACL names";
  }
  WriteFile(src_ + "/probe", "");
  if (Shell("setfacl -m u:65534:--- " + Quote(src_ + "/probe") + " 2>/dev/null") != 0) {
    GTEST_SKIP() << "the file system of " << src_ << " keeps no ACLs";
  }
  constexpr int kGroup = 4242;  // the group the owning group's entry refuses
  const auto make = [&](const std::string& name, mode_t mode, const std::string& acl) {
    const std::string path = src_ + "/" + name;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    ASSERT_EQ(chown(path.c_str(), 0, kGroup), 0);
    ASSERT_EQ(Shell("setfacl -m " + acl + " " + Quote(path)), 0) << name;
  };
  WriteFile(src_ + "/refused.txt", "refused\n");
  make("refused.txt", 0644, "u:65534:---");
  ASSERT_EQ(mkdir((src_ + "/refused").c_str(), 0755), 0);
  WriteFile(src_ + "/refused/inside.txt", "inside\n");
  make("refused", 0755, "u:65534:---");
  fs::copy_file(kData + "/pages-3.pdf", src_ + "/refused.pdf");
  make("refused.pdf", 0644, "u:65534:---");
  WriteFile(src_ + "/group.txt", "group\n");
  make("group.txt", 0600, "u:1:r--");
  fs::copy_file(kData + "/pages-3.pdf", src_ + "/group.pdf");
  make("group.pdf", 0600, "u:1:r--");
  WriteFile(src_ + "/masked.txt", "masked\n");
  make("masked.txt", 0644, "u:65534:rw-,m::-w-");
  fs::copy_file(kData + "/pages-3.pdf", src_ + "/masked.pdf");
  make("masked.pdf", 0644, "u:65534:rwx,m::--x");
  Mount({"-o", "allow_other"});
  const struct {
    const char* path;
    int uid;
    int gid;
    bool reads;
  } kCases[] = {
      {"refused.txt", 65534, 65534, false},
      {"refused.txt", 1, 1, true},
      {"refused/inside.txt", 65534, 65534, false},
      {"refused/inside.txt", 1, 1, true},
      {"refused.pdf/0001.jpg", 65534, 65534, false},
      {"refused.pdf", 65534, 65534, false},
      {"refused.pdf/0001.jpg", 1, 1, true},
      {"group.txt", 65534, kGroup, false},
      {"group.txt", 1, 1, true},
      {"group.pdf/0001.jpg", 65534, kGroup, false},
      {"group.pdf", 65534, kGroup, false},
      {"group.pdf/0001.jpg", 1, 1, true},
      {"masked.txt", 65534, 65534, false},
      {"masked.pdf/0001.jpg", 65534, 65534, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.path) + " as " + std::to_string(c.uid) + ":" +
                 std::to_string(c.gid));
    const std::string as = "setpriv --reuid=" + std::to_string(c.uid) +
                           " --regid=" + std::to_string(c.gid) + " --clear-groups ";
    const std::string path = Path(c.path);
    std::string said;
    const bool folder = IsPdfName(c.path);
    const int status =
        Shell(as + (folder ? "ls " : "cat ") + Quote(path) + " 2>&1 >/dev/null", &said);
    if (c.reads) {
      EXPECT_EQ(status, 0) << said;
    } else {
      EXPECT_NE(status, 0);
      EXPECT_THAT(said, HasSubstr("Permission denied"));
    }
  }
  // The ACLs shown are the tree's, mapped as the modes are: the folder r-x
  // where r, the page r, both with the file's w.
  std::string shown;
  ASSERT_EQ(Shell("getfacl -cp " + Quote(Path("group.pdf")) + " " +
                      Quote(Path("group.pdf/0001.jpg")) + " 2>&1",
                  &shown),
            0);
  EXPECT_EQ(shown,
            "user::rwx\nuser:daemon:r-x\ngroup::---\nmask::r-x\nother::---\n\n"
            "user::rw-\nuser:daemon:r--\ngroup::---\nmask::r--\nother::---\n\n");

  // An ACL changed while mounted holds once the kernel asks again.
  WriteFile(src_ + "/later.txt", "later\n");
  fs::copy_file(kData + "/pages-3.pdf", src_ + "/later.pdf");
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  ASSERT_EQ(Shell(as_nobody + "cat " + Quote(Path("later.txt")) + " >/dev/null"), 0);
  ASSERT_EQ(Shell(as_nobody + "cat " + Quote(Path("later.pdf/0001.jpg")) + " >/dev/null"), 0);
  make("later.txt", 0644, "u:65534:---");
  make("later.pdf", 0644, "u:65534:---");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_NE(Shell(as_nobody + "cat " + Quote(Path("later.txt")) + " 2>/dev/null"), 0);
  EXPECT_NE(Shell(as_nobody + "cat " + Quote(Path("later.pdf/0001.jpg")) + " 2>/dev/null"), 0);
}

// Copies out of the mount, by cp -r, cp -a and rsync -a, are their maker's
// like any others: another user removes their own copy with rm -rf, while
// the mount itself refuses every change.
TEST_F(TreeMountTest, ACopyBelongsToWhoeverMadeIt) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv, to copy as another user";
  }
  ASSERT_EQ(mkdir((src_ + "/Manuals").c_str(), 0755), 0);
  fs::copy_file(kData + "/pages-3.pdf", src_ + "/Manuals/book.pdf");
  ASSERT_EQ(chmod((src_ + "/Manuals/book.pdf").c_str(), 0644), 0);
  Mount({"-o", "allow_other"});
  const std::string home = top_ + "/nobody";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  std::vector<std::string> copiers = {"cp -r", "cp -a"};
  if (Shell("command -v rsync >/dev/null") == 0) copiers.push_back("rsync -a");
  for (const std::string& copier : copiers) {
    SCOPED_TRACE(copier);
    const std::string copy = home + "/copy";
    std::string said;
    // rsync copies what a folder holds when it is named with a "/".
    const std::string from = Path("Manuals") + (copier == "rsync -a" ? "/" : "");
    ASSERT_EQ(Shell(as_nobody + copier + " " + Quote(from) + " " + Quote(copy) + " 2>&1", &said), 0)
        << said;
    struct stat st;
    ASSERT_EQ(stat((copy + "/book.pdf").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 0200, 0200u);
    EXPECT_EQ(Shell(as_nobody + "rm -rf " + Quote(copy) + " 2>&1", &said), 0) << said;
    EXPECT_FALSE(fs::exists(copy));
  }
  // Shown writable, and read-only all the same.
  struct stat folder;
  ASSERT_EQ(stat(Path("Manuals/book.pdf").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0755u);
  EXPECT_EQ(rmdir(Path("Manuals/book.pdf").c_str()), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(open(Path("Manuals/book.pdf/0001.jpg").c_str(), O_WRONLY), -1);
  EXPECT_EQ(errno, EROFS);
}

TEST_F(TreeMountTest, AMountPointInsideTheTreeIsLeftOut) {
  // pdffolder mount . view: the tree does not hold itself again, and again.
  point_ = src_ + "/view";
  ASSERT_EQ(mkdir(point_.c_str(), 0755), 0);
  WriteFile(src_ + "/a.txt", "a\n");
  Mount();
  std::string found;
  ASSERT_EQ(Shell("timeout 20 find " + Quote(point_), &found), 0);
  EXPECT_EQ(found, point_ + "\n" + point_ + "/a.txt\n");
}

TEST_F(TreeMountTest, AllowOtherAlwaysComesWithDefaultPermissions) {
  // The kernel's checks are what keeps a private PDF's pages private: the
  // mount never runs without them.
  Mount({"-o", "allow_other"});
  std::string options;
  Shell("grep " + Quote(point_) + " /proc/self/mounts", &options);
  EXPECT_THAT(options, HasSubstr("default_permissions"));
}

// Other pdffolder mounts in the tree: mounts that could wait on each other,
// each walked by programs that stop at nothing. Every walk runs in a child
// and is given a minute; one that does not end by then is stuck in the
// kernel on requests between the mounts, which only aborting their
// connections ends.
class TreeMountOtherMountsTest : public TreeMountTest {
 protected:
  void TearDown() override {
    for (const std::string& bound : binds_) umount2(bound.c_str(), MNT_DETACH);
    for (const auto& other : others_) {
      kill(other.first, SIGCONT);
      kill(other.first, SIGTERM);
    }
    for (const auto& other : others_) {
      if (!EndsWithin(other.first, 20)) kill(other.first, SIGKILL), EndsWithin(other.first, 5);
      if (Mounted(other.second)) Shell("fusermount3 -u -z " + Quote(other.second));
    }
    TreeMountTest::TearDown();
  }

  // Another pdffolder mount -f of tree on point, beside the fixture's.
  pid_t MountAnother(const std::string& tree, const std::string& point) {
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      setenv("XDG_CACHE_HOME", (top_ + "/cache").c_str(), 1);
      execl(kTool.c_str(), kTool.c_str(), "mount", tree.c_str(), point.c_str(), "-f",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    others_.emplace_back(pid, point);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Mounted(point) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(Mounted(point)) << point;
    return pid;
  }

  // Whether the mount pid (the fixture's or another) ended within seconds;
  // then it is waited for and no longer signalled.
  bool Ended(pid_t pid, int seconds) {
    if (!EndsWithin(pid, seconds)) return false;
    if (pid == pid_) pid_ = -1, watched_mount = -1;
    others_.erase(std::remove_if(others_.begin(), others_.end(),
                                 [pid](const auto& other) { return other.first == pid; }),
                  others_.end());
    return true;
  }

  // Whether pid ended (and was waited for) within seconds.
  static bool EndsWithin(pid_t pid, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Runs script in sh with stdout and stderr in *out. A script that has not
  // ended within a minute fails the test, and the mounts' connections are
  // aborted (as root) so that it ends and the mounts can go.
  void WatchedShell(const std::string& script, std::string* out) {
    const std::string path = top_ + "/walk.out";
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (!EndsWithin(pid, 60)) {
      ADD_FAILURE() << "stuck after a minute: " << script;
      std::vector<std::string> points = {point_};
      for (const auto& other : others_) {
        kill(other.first, SIGCONT);
        points.push_back(other.second);
      }
      for (const std::string& point : points) Abort(point);
      kill(pid, SIGKILL);
      EndsWithin(pid, 10);
    }
    *out = ReadFile(path);
  }

  // Ends every request of the mount on point at once. Its device is found
  // without asking the mount (a stat would wait on it).
  static void Abort(const std::string& point) {
    struct statx found;
    if (statx(AT_FDCWD, point.c_str(), AT_STATX_DONT_SYNC, STATX_INO, &found) != 0) return;
    Shell(
        "mountpoint -q /sys/fs/fuse/connections || mount -t fusectl none /sys/fs/fuse/connections; "
        "echo 1 > /sys/fs/fuse/connections/" +
        std::to_string(found.stx_dev_minor) + "/abort");
    umount2(point.c_str(), MNT_FORCE);
  }

  std::vector<std::pair<pid_t, std::string>> others_;
  std::vector<std::string> binds_;
};

// pdffolder mount TREE TREE/view-a and pdffolder mount TREE TREE/view-b: each
// shows the other as an empty folder, so that view-a/view-b/view-a/... ends
// at once, however deep find and du go, and both unmount after.
TEST_F(TreeMountOtherMountsTest, TwoMountsOfATreeInsideItShowEachOtherEmpty) {
  ASSERT_EQ(mkdir((src_ + "/docs").c_str(), 0755), 0);
  WriteFile(src_ + "/docs/a.txt", "a\n");
  const std::string a = src_ + "/view-a", b = src_ + "/view-b";
  ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
  point_ = a;
  Mount();
  const pid_t other = MountAnother(src_, b);
  std::string out;
  // The path of view-a/view-b/... twenty deep, and each step of it.
  WatchedShell(
      "cd " + Quote(src_) +
          " && find view-a view-b -maxdepth 20 | sort && "
          "du -s view-a view-b | cut -f2 && stat -c '%F %h %a' view-a/view-b view-b/view-a && "
          "ls -A view-a/view-b view-b/view-a && p=. && for i in $(seq 1 20); do "
          "if [ $((i % 2)) = 1 ]; then p=$p/view-a; else p=$p/view-b; fi; "
          "[ -e $p ] && echo $i; done; echo end",
      &out);
  EXPECT_EQ(out,
            "view-a\nview-a/docs\nview-a/docs/a.txt\nview-a/view-b\n"
            "view-b\nview-b/docs\nview-b/docs/a.txt\nview-b/view-a\n"
            "view-a\nview-b\n"
            "directory 2 755\ndirectory 2 755\n"
            "view-a/view-b:\n\nview-b/view-a:\n"
            "1\n2\nend\n");
  // The rest of the tree is there as ever.
  EXPECT_EQ(ReadFile(a + "/docs/a.txt"), "a\n");
  // Both end with fusermount3 -u, nothing holding them.
  std::string said;
  EXPECT_EQ(Shell("fusermount3 -u " + Quote(b) + " 2>&1", &said), 0) << said;
  EXPECT_EQ(Shell("fusermount3 -u " + Quote(a) + " 2>&1", &said), 0) << said;
  EXPECT_TRUE(Ended(other, 20));
  EXPECT_TRUE(Ended(pid_, 20));
  EXPECT_EQ(Stderr(), "");
}

// A mount that answers nothing (stopped) lying in the tree is asked
// nothing: listed, looked up and its status asked again once the kernel
// forgot it, it is an empty folder.
TEST_F(TreeMountOtherMountsTest, AStoppedMountInTheTreeIsAskedNothing) {
  const std::string other_src = top_ + "/other", there = src_ + "/other";
  ASSERT_EQ(mkdir(other_src.c_str(), 0755), 0);
  WriteFile(other_src + "/b.txt", "b\n");
  WriteFile(src_ + "/a.txt", "a\n");
  ASSERT_EQ(mkdir(there.c_str(), 0755), 0);
  const pid_t other = MountAnother(other_src, there);
  Mount();
  ASSERT_EQ(kill(other, SIGSTOP), 0);
  std::string out;
  WatchedShell(
      "cd " + Quote(point_) +
          " && ls -A other && stat -c '%F %h' other && sleep 1.5 && "
          "find . | sort && du -s . >/dev/null && ls -l >/dev/null && stat -c '%F' other && "
          "cat other/b.txt 2>/dev/null; echo end",
      &out);
  EXPECT_EQ(out, "directory 2\n.\n./a.txt\n./other\ndirectory\nend\n");
  // Continued and at once told to end (kill -CONT, kill -TERM), it ends.
  kill(other, SIGCONT);
  kill(other, SIGTERM);
  EXPECT_TRUE(Ended(other, 10));
}

// A signal always ends a mount, also one sent straight after the mount was
// stopped and continued, when the kernel may give it to any of the mount's
// threads: tried a few times, since it is a matter of timing.
TEST_F(TreeMountOtherMountsTest, ASignalEndsAMountJustContinued) {
  const std::string there = top_ + "/other";
  ASSERT_EQ(mkdir(there.c_str(), 0755), 0);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const pid_t other = MountAnother(src_, there);
    ASSERT_EQ(kill(other, SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(other, SIGCONT);
    kill(other, SIGTERM);
    ASSERT_TRUE(Ended(other, 10));
    EXPECT_FALSE(Mounted(there));
  }
}

// As root, the mount bound into its own tree: mount --bind MNT TREE/loop.
TEST_F(TreeMountOtherMountsTest, TheMountBoundIntoItsOwnTreeIsNotEntered) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, for mount --bind";
  WriteFile(src_ + "/a.txt", "a\n");
  const std::string loop = src_ + "/loop";
  ASSERT_EQ(mkdir(loop.c_str(), 0755), 0);
  Mount();
  ASSERT_EQ(Shell("mount --bind " + Quote(point_) + " " + Quote(loop)), 0);
  binds_.push_back(loop);
  std::string out;
  WatchedShell(
      "cd " + Quote(point_) +
          " && find . -maxdepth 20 | sort && du -s . | cut -f2 && "
          "ls -A loop && stat -c '%F %h' loop && { [ -e loop/loop ] || echo no loop/loop; }",
      &out);
  EXPECT_EQ(out, ".\n./a.txt\n./loop\n.\ndirectory 2\nno loop/loop\n");
  std::string said;
  EXPECT_EQ(Shell("umount " + Quote(loop) + " 2>&1", &said), 0) << said;
  binds_.clear();
  EXPECT_EQ(Shell("fusermount3 -u " + Quote(point_) + " 2>&1", &said), 0) << said;
  EXPECT_TRUE(Ended(pid_, 20));
}

// More PDF folders than the mount may open descriptors, walked by find:
// each is listed, and so is each of its pages, with nothing said. Files held
// open through the mount up to the limit: an open answers EMFILE, said once
// in the log, and once they are closed the walk is whole again.
TEST_F(TreeMountTest, MorePdfFoldersThanTheMountMayOpenAreAllListed) {
  constexpr int kFolders = 10;
  constexpr int kPdfs = 1000;
  constexpr int kTexts = 300;
  descriptor_limit_ = 256;
  const std::string pdf = ReadFile(kData + "/letter.pdf");  // one page, 1 KB
  for (int folder = 0; folder < kFolders; ++folder) {
    const std::string path = src_ + "/d" + std::to_string(folder);
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    for (int i = folder; i < kPdfs; i += kFolders) {
      WriteFile(path + "/p" + std::to_string(i) + ".pdf", pdf);
    }
  }
  ASSERT_EQ(mkdir((src_ + "/texts").c_str(), 0755), 0);
  for (int i = 0; i < kTexts; ++i) WriteFile(src_ + "/texts/t" + std::to_string(i), "t\n");
  Mount({"-o", "prefetch=0"});
  // The root, the folders, each PDF folder with its page, the texts.
  const int entries = 1 + kFolders + 2 * kPdfs + 1 + kTexts;
  auto walk = [this](std::string* errors) {
    std::string found;
    Shell("find " + Quote(point_) + " 2>" + Quote(top_ + "/find.err") + " | wc -l", &found);
    *errors = ReadFile(top_ + "/find.err").substr(0, 2000);
    return std::stoi(found);
  };
  std::string errors;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);  // the second with every folder held by the kernel
    EXPECT_EQ(walk(&errors), entries);
    EXPECT_EQ(errors, "");
  }
  std::string listing;
  ASSERT_EQ(Shell("ls " + Quote(Path("d0/p0.pdf")) + " 2>&1", &listing), 0);
  EXPECT_EQ(listing, "0001.jpg\n");
  EXPECT_EQ(Stderr(), "");

  std::vector<int> held;
  int error = 0;
  for (int i = 0; i < kTexts && error == 0; ++i) {
    const int fd = open(Path("texts/t" + std::to_string(i)).c_str(), O_RDONLY);
    if (fd >= 0) held.push_back(fd);
    if (fd < 0) error = errno;
  }
  EXPECT_EQ(error, EMFILE);
  for (const int fd : held) close(fd);
  EXPECT_EQ(walk(&errors), entries);
  EXPECT_EQ(errors, "");
  const std::string said = Stderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_THAT(said, HasSubstr("Too many open files"));
}

// A process sitting in a folder that is then removed from the tree finds it
// gone, as in the tree: an empty listing or ENOENT, never a stale handle,
// whether the mount had listed the folder or not, and below it too.
TEST_F(TreeMountTest, AFolderRemovedUnderAProcessInItIsGone) {
  const struct {
    const char* name;
    const char* top;     // what is removed
    const char* inside;  // where the process sits
    bool listed;         // listed before it goes
  } kCases[] = {
      {"never listed", "a", "a", false},
      {"listed", "b", "b", true},
      {"below a folder removed", "c", "c/sub", false},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(Shell("mkdir -p " + Quote(src_ + "/" + c.inside)), 0);
  }
  Mount();
  // At once, and once the kernel asks again for the folder's status; all
  // cases at the same time.
  std::string all;
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const auto& c = kCases[i];
    all += "(cd " + Quote(Path(c.inside)) + " && " + (c.listed ? "ls . >/dev/null && " : "") +
           "rm -r " + Quote(src_ + "/" + c.top) +
           " && for i in 1 2; do ls .; ls ./x; stat . >/dev/null; sleep 1.2; done) >" +
           Quote(top_ + "/case" + std::to_string(i)) + " 2>&1 & ";
  }
  ASSERT_EQ(Shell(all + "wait"), 0);
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].name);
    const std::string said = ReadFile(top_ + "/case" + std::to_string(i));
    EXPECT_THAT(said, testing::Not(HasSubstr("Stale")));
    std::istringstream lines(said);
    std::string line;
    while (std::getline(lines, line)) EXPECT_THAT(line, HasSubstr("No such file or directory"));
  }
  EXPECT_EQ(Stderr(), "");
}

}  // namespace
}  // namespace pdffolder
