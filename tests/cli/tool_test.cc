// SPDX-License-Identifier: GPL-2.0-or-later
// The pdffolder tool as a user runs it: every command, its output, and one
// clear line on stderr with exit status 1 for every kind of bad input.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/cli/cache_home.h"

#include "tests/host/file_text.h"

namespace pdffolder {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

const std::string kData = PDFFOLDER_TESTDATA;

// No pages kept from an earlier run: these tests count on renders happening.
const CacheHome cache_home("pdffolder-tool-cache");

struct Result {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> ErrorLines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
};

std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

using test_files::ReadFile;

struct RunSetup {
  bool terminal = false;              // stdout on a terminal (a pty)
  bool terminal_stderr = false;       // stderr on the same terminal
  std::string stdin_path;             // standard input from this file, else /dev/null
  std::string stdout_path;            // standard output to this file, else a temporary one
  std::string dir;                    // the working directory, else the test's own
  rlim_t file_limit = RLIM_INFINITY;  // the largest file the tool may write
  int signal = 0;                     // sent to the tool after signal_after
  useconds_t signal_after = 0;
  bool signal_ignored = false;  // the tool starts with signal ignored (nohup)
};

// Runs the tool with args as set up; what it wrote to a terminal is in out.
Result RunToolWith(const std::vector<std::string>& args, const RunSetup& setup) {
  char out_path[] = "/tmp/pdffolder-tool-out-XXXXXX";
  char err_path[] = "/tmp/pdffolder-tool-err-XXXXXX";
  const int out_fd = mkstemp(out_path);
  const int err_fd = mkstemp(err_path);
  const bool terminal = setup.terminal || setup.terminal_stderr;
  int master = -1;
  int slave = -1;
  if (terminal) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return Result();
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int in_fd =
        open(setup.stdin_path.empty() ? "/dev/null" : setup.stdin_path.c_str(), O_RDONLY);
    dup2(in_fd, STDIN_FILENO);
    const int to_fd =
        setup.stdout_path.empty() ? out_fd : open(setup.stdout_path.c_str(), O_WRONLY);
    dup2(setup.terminal ? slave : to_fd, STDOUT_FILENO);
    dup2(setup.terminal_stderr ? slave : err_fd, STDERR_FILENO);
    if (!setup.dir.empty() && chdir(setup.dir.c_str()) != 0) _exit(126);
    // As an interactive shell starts a command, whatever this test inherited.
    for (const int watched : {SIGINT, SIGTERM, SIGHUP}) signal(watched, SIG_DFL);
    if (setup.signal_ignored) signal(setup.signal, SIG_IGN);
    if (setup.file_limit != RLIM_INFINITY) {
      // As a shell's ulimit -f leaves it: SIGXFSZ kills unless the tool
      // itself ignores it, so that a write past the limit fails (EFBIG).
      signal(SIGXFSZ, SIG_DFL);
      const struct rlimit limit = {setup.file_limit, setup.file_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    std::string tool = PDFFOLDER_TOOL;
#ifdef PDFFOLDER_EMULATOR
    // A cross-built tool runs under the same emulator as this test.
    std::string emulator = PDFFOLDER_EMULATOR;
    argv.push_back(&emulator[0]);
#endif
    argv.push_back(&tool[0]);
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Result result;
  if (setup.signal != 0) {
    usleep(setup.signal_after);
    kill(pid, setup.signal);
  }
  if (terminal) {
    close(slave);
    result.out = ReadAll(master);  // ends with EIO once the tool has exited
    close(master);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!setup.terminal) result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  close(out_fd);
  close(err_fd);
  unlink(out_path);
  unlink(err_path);
  return result;
}

// Runs the tool with args; stdout goes to a file, or to a terminal (a pty)
// when terminal is set.
Result RunTool(const std::vector<std::string>& args, bool terminal = false) {
  RunSetup setup;
  setup.terminal = terminal;
  return RunToolWith(args, setup);
}

// Runs a bash command line in which $TOOL is the tool, for the shell's own
// pipes and process substitution.
Result RunShell(const std::string& line) {
  std::string tool = PDFFOLDER_TOOL;
#ifdef PDFFOLDER_EMULATOR
  tool = std::string(PDFFOLDER_EMULATOR) + " " + tool;
#endif
  setenv("TOOL", tool.c_str(), 1);
  setenv("DATA", kData.c_str(), 1);
  char err_path[] = "/tmp/pdffolder-tool-err-XXXXXX";
  const int err_fd = mkstemp(err_path);
  close(err_fd);
  Result result;
  setenv("LINE", line.c_str(), 1);
  FILE* pipe = popen(("exec bash -c \"$LINE\" 2>" + std::string(err_path)).c_str(), "r");
  if (pipe == nullptr) return result;
  result.out = ReadAll(fileno(pipe));
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.err = ReadFile(err_path);
  unlink(err_path);
  return result;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string TempDir() {
  char path[] = "/tmp/pdffolder-extract-XXXXXX";
  return mkdtemp(path);
}

// The names in dir, hidden ones too, sorted.
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

void RemoveTree(const std::string& dir) { RunShell("rm -rf -- '" + dir + "'"); }

TEST(ToolTest, LsListsEveryPageWithUnknownSizes) {
  const Result r = RunTool({"ls", kData + "/pages-3.pdf"});
  ASSERT_EQ(0, r.status) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(3u, lines.size());
  EXPECT_THAT(lines[0], StartsWith("0001.jpg"));
  EXPECT_THAT(lines[2], StartsWith("0003.jpg"));
  EXPECT_THAT(lines[1], HasSubstr(" ? "));
  EXPECT_TRUE(r.ErrorLines().empty());
}

TEST(ToolTest, LsLongShowsTheSizeThatCatDelivers) {
  const std::string pdf = kData + "/pages-3.pdf";
  const Result ls = RunTool({"ls", pdf, "--long"});
  ASSERT_EQ(0, ls.status) << ls.err;
  const std::vector<std::string> lines = Lines(ls.out);
  ASSERT_EQ(3u, lines.size());
  const Result cat = RunTool({"cat", pdf, "0002.jpg"});
  ASSERT_EQ(0, cat.status) << cat.err;
  EXPECT_THAT(lines[1], HasSubstr(" " + std::to_string(cat.out.size()) + "  "));
  const Result stat = RunTool({"stat", pdf, "0002.jpg"});
  ASSERT_EQ(0, stat.status) << stat.err;
  EXPECT_THAT(stat.out, HasSubstr("type: file\nsize: " + std::to_string(cat.out.size()) + "\n"));
  ASSERT_GT(cat.out.size(), 2u);
  EXPECT_EQ("\xff\xd8", cat.out.substr(0, 2));
}

TEST(ToolTest, StatOfTheFolderCountsThePages) {
  const Result r = RunTool({"stat", kData + "/sample.pdf"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_THAT(r.out, HasSubstr("type: folder\npages: 5\n"));
}

TEST(ToolTest, ExtractWritesTheChosenPagesAndOneSummary) {
  const std::string pdf = kData + "/pages-12.pdf";
  const std::string dir = TempDir() + "/out";  // made by the tool
  const Result r = RunTool({"extract", pdf, dir, "--pages", "2-4,12", "--jobs", "3"});
  ASSERT_EQ(0, r.status) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(5u, lines.size()) << r.out;  // one per page, then the summary
  EXPECT_THAT(lines[4], testing::MatchesRegex("4 pages, [0-9]+ bytes, [0-9.]+ s, [0-9.]+ pages/s"));
  for (const char* name : {"0002.jpg", "0003.jpg", "0004.jpg", "0012.jpg"}) {
    SCOPED_TRACE(name);
    const Result cat = RunTool({"cat", pdf, name});
    EXPECT_EQ(cat.out, ReadFile(dir + "/" + name));
    EXPECT_EQ(0, unlink((dir + "/" + name).c_str()));
  }
  EXPECT_NE(0, access((dir + "/0001.jpg").c_str(), F_OK));
  EXPECT_EQ(0, rmdir(dir.c_str()));
}

TEST(ToolTest, ExtractDrawsAProgressBarOnAStandardErrorTerminal) {
  const std::string dir = TempDir();
  RunSetup setup;
  setup.terminal = setup.terminal_stderr = true;
  const Result r = RunToolWith({"extract", kData + "/pages-3.pdf", dir, "--jobs", "1"}, setup);
  ASSERT_EQ(0, r.status) << r.out;
  EXPECT_THAT(r.out, HasSubstr("\r["));
  // The pages done, the percentage, the rate, and the time left or taken.
  EXPECT_THAT(r.out,
              testing::ContainsRegex("1/3 pages +33%  [0-9.]+ pages/s  [0-9]+:[0-9]{2} left"));
  EXPECT_THAT(r.out,
              testing::ContainsRegex("3/3 pages  100%  [0-9.]+ pages/s  in [0-9]+:[0-9]{2}"));
  EXPECT_THAT(r.out, HasSubstr("3 pages, "));
  EXPECT_THAT(r.out, testing::Not(HasSubstr(" bytes\r")));  // no per-page lines on a terminal
  // Standard output redirected: the per-page lines and the summary, no bar.
  setup.terminal = false;
  const Result redirected =
      RunToolWith({"extract", kData + "/pages-3.pdf", dir, "--jobs", "1"}, setup);
  ASSERT_EQ(0, redirected.status) << redirected.out;
  EXPECT_EQ(4u, Lines(redirected.out).size()) << redirected.out;
  EXPECT_THAT(redirected.out, testing::Not(HasSubstr("\r")));
  for (const char* name : {"0001.jpg", "0002.jpg", "0003.jpg"}) unlink((dir + "/" + name).c_str());
  rmdir(dir.c_str());
}

TEST(ToolTest, ExtractStopsAtTheFirstFileThatCannotBeWritten) {
  // Page 2 of sizes.pdf is about 82 kB and page 1 about 98 kB: a file size
  // limit between them lets page 2 through and fails page 1 with EFBIG, as a
  // full disk would.
  const std::string dir = TempDir();
  RunSetup setup;
  setup.terminal = setup.terminal_stderr = true;
  setup.file_limit = 90000;
  const Result r = RunToolWith(
      {"extract", kData + "/sizes.pdf", dir, "--pages", "2,1,3-5", "--jobs", "1"}, setup);
  EXPECT_EQ(1, r.status);
  // The bar of page 2 is cleared before the error line.
  EXPECT_THAT(r.out, testing::ContainsRegex("1/5 pages[^\n]*\r +\rpdffolder: " + dir +
                                            "/0001.jpg: File too large\r?\n"));
  EXPECT_THAT(r.out, HasSubstr("1 page, "));
  EXPECT_THAT(r.out, HasSubstr(", 4 not written"));
  EXPECT_EQ(0, unlink((dir + "/0002.jpg").c_str()));
  EXPECT_EQ(0, rmdir(dir.c_str())) << "a partial or later page was left";
}

TEST(ToolTest, ExtractStopsOnAFullFileSystem) {
  // A small tmpfs holds page 2 of sizes.pdf (about 82 kB) and not page 1
  // after it (about 98 kB).
  const std::string dir = TempDir();
  if (geteuid() != 0) {
    rmdir(dir.c_str());
    GTEST_SKIP() << "needs root, to mount a tmpfs of 120 KiB that fills up";
  }
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=120k") != 0) {
    const int error = errno;
    rmdir(dir.c_str());
    GTEST_SKIP() << "cannot mount a tmpfs of 120 KiB here: " << std::strerror(error);
  }
  const Result r =
      RunTool({"extract", kData + "/sizes.pdf", dir + "/out", "--pages", "2,1,3-5", "--jobs", "1"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      std::vector<std::string>{"pdffolder: " + dir + "/out/0001.jpg: No space left on device"},
      r.ErrorLines());
  EXPECT_THAT(r.out, HasSubstr("1 page, "));
  EXPECT_EQ(0, unlink((dir + "/out/0002.jpg").c_str()));
  EXPECT_EQ(0, rmdir((dir + "/out").c_str())) << "a partial or later page was left";
  umount2(dir.c_str(), MNT_DETACH);
  rmdir(dir.c_str());
}

TEST(ToolTest, EveryWriteErrorOnStandardOutputFails) {
  const std::string three = kData + "/pages-3.pdf";
  const std::string dir = TempDir();
  const std::vector<std::vector<std::string>> kCases = {
      {"ls", three},
      {"stat", three},
      {"stat", three, "0001.jpg"},
      {"--help"},
      {"ls", "--help"},
      {"-V"},
      {"cat", three, "0001.jpg"},
      {"extract", three, dir, "--pages", "1"},
      {"mount", "--help"},
      {"mount", "-V"},
      // 98 lines of 42 bytes: the last one fills stdio's buffer of 4096
      // bytes, whose write fails there and leaves nothing for the flush.
      {"ls", dir + "/pages-98.pdf"},
  };
  ASSERT_EQ(0,
            RunShell("qpdf --empty --pages $DATA/pages-10000.pdf 1-98 -- " + dir + "/pages-98.pdf")
                .status);
  for (const auto& args : kCases) {
    SCOPED_TRACE(testing::PrintToString(args));
    RunSetup setup;
    setup.stdout_path = "/dev/full";
    const Result r = RunToolWith(args, setup);
    EXPECT_EQ(1, r.status);
    const std::vector<std::string> lines = r.ErrorLines();
    ASSERT_EQ(1u, lines.size()) << r.err;
    EXPECT_EQ("pdffolder: standard output: No space left on device", lines[0]);
  }
  RemoveTree(dir);
}

TEST(ToolTest, ReadsPipesAndStandardInputLikeAFile) {
  const std::string three = kData + "/pages-3.pdf";
  const Result file = RunTool({"cat", three, "0002.jpg"});
  ASSERT_EQ(0, file.status) << file.err;
  const struct {
    const char* line;
    const char* expected;  // in the output
  } kCases[] = {
      {"$TOOL ls - < $DATA/pages-3.pdf", "0003.jpg"},
      {"cat $DATA/pages-3.pdf | $TOOL ls -", "0003.jpg"},
      {"$TOOL ls <(cat $DATA/pages-3.pdf)", "0003.jpg"},
      {"d=$(mktemp -d) && mkfifo $d/p && (cat $DATA/pages-3.pdf > $d/p &) && $TOOL ls $d/p;"
       " s=$?; rm -r $d; exit $s",
       "0003.jpg"},
      {"cat $DATA/pages-3.pdf | $TOOL stat - 0002.jpg",
       "size: 329256"},  // the size checked against cat below
      {"d=$(mktemp -d) && cat $DATA/pages-12.pdf | $TOOL extract - $d/out --jobs 3 | tail -1;"
       " s=${PIPESTATUS[1]}; rm -r $d; exit $s",
       "12 pages, "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    const Result r = RunShell(c.line);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.expected));
    EXPECT_EQ("", r.err);
  }
  const Result piped = RunShell("cat $DATA/pages-3.pdf | $TOOL cat - 0002.jpg");
  EXPECT_EQ(0, piped.status) << piped.err;
  EXPECT_TRUE(piped.out == file.out) << "the page read from a pipe differs from the file's";
  EXPECT_EQ(329256u, file.out.size()) << "the stat case above wants this size";
}

// A command that renders starts itself again once, with glibc's allocator
// asking for huge pages, before it reads anything: the user's own tunables
// are kept, and one the user set for that allocator is left as it is.
TEST(ToolTest, ARenderingCommandStartsAgainWithHugePagesKeepingTheUsersTunables) {
#ifdef PDFFOLDER_EMULATOR
  GTEST_SKIP() << "an emulated tool cannot start itself again without a binfmt handler";
#endif
  if (ReadFile("/sys/kernel/mm/transparent_hugepage/enabled").find("[madvise]") ==
      std::string::npos) {
    GTEST_SKIP() << "the kernel gives huge pages always or never here";
  }
  const std::string three = kData + "/pages-3.pdf";
  const Result file = RunTool({"cat", three, "0002.jpg"});
  ASSERT_EQ(0, file.status) << file.err;
  const struct {
    const char* before;  // GLIBC_TUNABLES, or unset
    bool added;          // glibc.malloc.hugetlb=1 after it
  } kCases[] = {
      {nullptr, true},
      {"glibc.malloc.tcache_count=7", true},
      {"glibc.malloc.hugetlb=0", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.before == nullptr ? "unset" : c.before);
    int input[2];
    ASSERT_EQ(0, pipe(input));
    char out_path[] = "/tmp/pdffolder-tool-out-XXXXXX";
    const int out_fd = mkstemp(out_path);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(input[0], STDIN_FILENO);
      dup2(out_fd, STDOUT_FILENO);
      close(input[1]);
      if (c.before == nullptr) {
        unsetenv("GLIBC_TUNABLES");
      } else {
        setenv("GLIBC_TUNABLES", c.before, 1);
      }
      execl(PDFFOLDER_TOOL, PDFFOLDER_TOOL, "cat", "-", "0002.jpg", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(input[0]);
    // Blocked reading standard input: every start is behind it.
    const std::string proc = "/proc/" + std::to_string(pid);
    for (int i = 0; i < 1000 && ReadFile(proc + "/wchan").find("pipe_read") == std::string::npos;
         ++i) {
      usleep(10000);
    }
    // One tunable a line: glibc 2.36's ld.so cuts GLIBC_TUNABLES at its
    // colons in place, later ones leave them.
    std::string environment = ReadFile(proc + "/environ");
    std::replace(environment.begin(), environment.end(), '\0', '\n');
    std::replace(environment.begin(), environment.end(), ':', '\n');
    if (c.before != nullptr) {
      EXPECT_THAT(environment, HasSubstr(std::string("\nGLIBC_TUNABLES=") + c.before + "\n"));
    }
    if (c.added) {
      EXPECT_THAT(environment, HasSubstr("glibc.malloc.hugetlb=1\n"));
    } else {
      EXPECT_THAT(environment, Not(HasSubstr("glibc.malloc.hugetlb=1")));
    }
    // A tool that ended early is a failure to report, not a signal.
    const std::string pdf = ReadFile(three);
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(static_cast<ssize_t>(pdf.size()), write(input[1], pdf.data(), pdf.size()));
    signal(SIGPIPE, SIG_DFL);
    close(input[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(0, status);
    EXPECT_TRUE(ReadFile(out_path) == file.out) << "another page than the file's";
    close(out_fd);
    unlink(out_path);
  }
}

TEST(ToolTest, RefusesWhatIsNoPdfFileWithoutReadingIt) {
  char big[] = "/tmp/pdffolder-big-XXXXXX";
  const int fd = mkstemp(big);
  ASSERT_EQ(0, ftruncate(fd, (256 << 20) + 1));  // sparse: no disk used
  close(fd);
  char empty[] = "/tmp/pdffolder-empty-XXXXXX";
  close(mkstemp(empty));
  const struct {
    const char* line;
    std::string message;
  } kCases[] = {
      {"$TOOL ls /dev/zero", "pdffolder: /dev/zero: is a device, not a PDF file"},
      {"$TOOL ls $DATA", "pdffolder: " + kData + ": is a directory, not a PDF file"},
      {"$TOOL ls ", "pdffolder: " + std::string(empty) + ": is empty, not a PDF file"},
      {"$TOOL ls - < /dev/null", "pdffolder: -: is empty, not a PDF file"},
      {"$TOOL ls ", "pdffolder: " + std::string(big) +
                        ": 268435457 bytes: the add-on reads PDF "
                        "files of at most 256 MiB (268435456 bytes)"},
      {"head -c 268435457 /dev/zero | $TOOL ls -",
       "pdffolder: -: more than 256 MiB: the add-on reads PDF files of at most 256 MiB"},
      {"$TOOL extract - < $DATA/pages-3.pdf", "give OUTDIR"},
  };
  for (const auto& c : kCases) {
    std::string line = c.line;
    if (line == "$TOOL ls ") line += c.message.find("empty") != std::string::npos ? empty : big;
    SCOPED_TRACE(line);
    const Result r = RunShell(line);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    const std::vector<std::string> lines = r.ErrorLines();
    ASSERT_EQ(1u, lines.size()) << r.err;
    EXPECT_THAT(lines[0], HasSubstr(c.message));
  }
  unlink(big);
  unlink(empty);
}

TEST(ToolTest, ErrorsNameTheFileAsTyped) {
  RunSetup setup;
  setup.dir = kData;
  const struct {
    std::vector<std::string> args;
    const char* line;
  } kCases[] = {
      {{"ls", "text.txt"}, "pdffolder: text.txt: not a readable PDF"},
      {{"stat", "text.txt"}, "pdffolder: text.txt: not a readable PDF"},
      {{"stat", "./text.txt", "0001.jpg"}, "pdffolder: ./text.txt: not a readable PDF"},
      {{"ls", "missing.pdf"}, "pdffolder: missing.pdf: No such file or directory"},
      {{"ls", "--", "--verbose"}, "pdffolder: --verbose: No such file or directory"},
      {{"stat", "pages-3.pdf", "0004.jpg"},
       "pdffolder: pages-3.pdf: no entry 0004.jpg; the file has 3 pages, 0001.jpg to 0003.jpg"},
      // No file can be made in the folder: said once, naming the folder,
      // whichever of the workers met it.
      {{"extract", "pages-3.pdf", "/proc/self", "--jobs", "3"},
       "pdffolder: /proc/self: cannot write page files there: No such file or directory"},
      // Each worker names the file by a text of its own; the message names
      // the file as typed whichever worker met the page.
      {{"extract", "render-failure.pdf", TempDir(), "--jobs", "3"},
       "pdffolder: render-failure.pdf: page 1 did not render: its page (crop box) is empty, 0 x "
       "792 points"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Result r = RunToolWith(c.args, setup);
    EXPECT_EQ(1, r.status);
    if (c.args[0] == "stat") {
      EXPECT_EQ("", r.out);
    }
    EXPECT_EQ(std::vector<std::string>{c.line}, r.ErrorLines());
  }
}

TEST(ToolTest, DoubleDashEndsTheOptions) {
  // A file named like an option.
  const std::string dir = TempDir();
  ASSERT_EQ(0, symlink((kData + "/pages-3.pdf").c_str(), (dir + "/--long").c_str()));
  RunSetup setup;
  setup.dir = dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"ls", "--", "--long"}, {"ls", "./--long"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Result r = RunToolWith(args, setup);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(3u, Lines(r.out).size());
    EXPECT_THAT(r.out, HasSubstr(" ? "));  // not rendered: --long was no option
  }
  unlink((dir + "/--long").c_str());
  rmdir(dir.c_str());
}

TEST(ToolTest, WithoutACommandWordTwoOperandsMount) {
  // As mount.fuse3 runs the tool: "pdffolder SOURCE MOUNTPOINT -o OPTIONS".
  if (RunTool({"--help"}).out.find("MOUNTPOINT") == std::string::npos) {
    GTEST_SKIP() << "built without FUSE";
  }
  const Result r = RunTool({kData + "/pages-3.pdf", "/nonexistent/mountpoint"});
  EXPECT_EQ(1, r.status);
  EXPECT_THAT(r.err, HasSubstr("/nonexistent/mountpoint"));
  EXPECT_THAT(r.err, testing::Not(HasSubstr("unknown command")));

  // A page name where the mount point goes, and no directory of that name:
  // the command word was forgotten.
  RunSetup in_data;
  in_data.dir = kData;
  const Result forgotten = RunToolWith({"pages-3.pdf", "0003.jpg"}, in_data);
  EXPECT_EQ(1, forgotten.status);
  EXPECT_EQ(std::vector<std::string>{"pdffolder: pages-3.pdf: no command given, and 0003.jpg is "
                                     "no directory to mount on; to read that page: pdffolder cat "
                                     "pages-3.pdf 0003.jpg > page.jpg (see pdffolder --help)"},
            forgotten.ErrorLines());

  // After "--" a file may begin with "-" (not "-o dd.pdf" to the mount).
  const std::string dir = TempDir();
  ASSERT_EQ(0, symlink((kData + "/pages-3.pdf").c_str(), (dir + "/-odd.pdf").c_str()));
  RunSetup setup;
  setup.dir = dir;
  const Result dashed = RunToolWith({"--", "-odd.pdf", "/nonexistent/mountpoint"}, setup);
  EXPECT_EQ(1, dashed.status);
  EXPECT_THAT(dashed.err, HasSubstr("/nonexistent/mountpoint")) << dashed.err;
  unlink((dir + "/-odd.pdf").c_str());
  rmdir(dir.c_str());
}

TEST(ToolTest, ExtractInterruptedAtAnyMomentLeavesOnlyWholePages) {
  const std::string pdf = kData + "/pages-12.pdf";
  const std::string reference = TempDir();
  const auto start = std::chrono::steady_clock::now();
  const Result full = RunTool({"extract", pdf, reference, "--jobs", "2"});
  ASSERT_EQ(0, full.status) << full.err;
  const auto full_run = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<useconds_t> moment(0, static_cast<useconds_t>(full_run.count()));
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGINT, SIGINT}) {
    RunSetup setup;
    setup.signal = signal;
    setup.signal_after = moment(random);
    SCOPED_TRACE(std::string(strsignal(signal)) + " after " + std::to_string(setup.signal_after) +
                 " us");
    const std::string dir = TempDir();
    const Result r = RunToolWith({"extract", pdf, dir, "--jobs", "2"}, setup);
    const std::vector<std::string> names = ListDir(dir);
    for (const std::string& name : names) {
      // No temporary file is left, and no page is cut short.
      EXPECT_THAT(name, testing::MatchesRegex("[0-9]{4}\\.jpg"));
      EXPECT_TRUE(ReadFile(dir + "/" + name) == ReadFile(reference + "/" + name))
          << name << " differs from the whole page";
    }
    if (r.status == 0) {  // done before the signal came
      EXPECT_EQ(12u, names.size());
    } else {
      EXPECT_EQ(128 + signal, r.status) << r.err;
      EXPECT_EQ("", r.err);
      // The summary counts the pages written, as do the lines before it;
      // before the pages' work begins there is nothing to tell.
      const std::vector<std::string> lines = Lines(r.out);
      if (lines.empty()) {
        EXPECT_TRUE(names.empty());
      } else {
        EXPECT_EQ(names.size() + 1, lines.size()) << r.out;
        // A signal after the last page finds the summary printed already.
        EXPECT_THAT(lines.back(),
                    testing::MatchesRegex(std::to_string(names.size()) + " pages?, .*" +
                                          (names.size() < 12 ? ", interrupted" : "")));
      }
    }
    RemoveTree(dir);
  }

  // Started to ignore SIGHUP, as nohup starts it, the tool keeps ignoring it.
  RunSetup nohup;
  nohup.signal = SIGHUP;
  nohup.signal_ignored = true;
  nohup.signal_after = static_cast<useconds_t>(full_run.count() / 2);
  const std::string dir = TempDir();
  const Result r = RunToolWith({"extract", pdf, dir, "--jobs", "2"}, nohup);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(12u, ListDir(dir).size());
  RemoveTree(dir);
  RemoveTree(reference);
}

TEST(ToolTest, ExtractReplacesWhatHasAPagesNameAndNeverWritesThroughALink) {
  const std::string pdf = kData + "/pages-3.pdf";
  const std::string dir = TempDir();
  const std::string out = dir + "/out";
  ASSERT_EQ(0, mkdir(out.c_str(), 0777));
  { std::ofstream(dir + "/target") << "not a page"; }
  { std::ofstream(out + "/0001.jpg") << "an old page"; }
  ASSERT_EQ(0, symlink((dir + "/target").c_str(), (out + "/0002.jpg").c_str()));
  ASSERT_EQ(0, mkdir((out + "/0003.jpg").c_str(), 0777));
  const Result r = RunTool({"extract", pdf, out, "--jobs", "2"});
  EXPECT_EQ(1, r.status);
  // The directory fails its page alone.
  EXPECT_EQ(std::vector<std::string>{"pdffolder: " + out + "/0003.jpg: Is a directory"},
            r.ErrorLines());
  ASSERT_FALSE(Lines(r.out).empty());
  EXPECT_THAT(Lines(r.out).back(), StartsWith("2 pages, "));
  EXPECT_THAT(Lines(r.out).back(), EndsWith(", 1 not written"));
  EXPECT_EQ("not a page", ReadFile(dir + "/target"));
  for (const char* name : {"0001.jpg", "0002.jpg"}) {
    SCOPED_TRACE(name);
    struct stat st;
    ASSERT_EQ(0, lstat((out + "/" + name).c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(RunTool({"cat", pdf, name}).out == ReadFile(out + "/" + name));
  }
  EXPECT_EQ((std::vector<std::string>{"0001.jpg", "0002.jpg", "0003.jpg"}), ListDir(out));

  // A closed standard output stops the work, and leaves no temporary file;
  // then extract ends as ls does, quietly by SIGPIPE (141 in the shell).
  const Result closed = RunShell("$TOOL extract $DATA/pages-12.pdf " + dir +
                                 "/piped --jobs 1 | true; exit ${PIPESTATUS[0]}");
  EXPECT_EQ(141, closed.status);
  EXPECT_EQ("", closed.err);
  const Result listed =
      RunShell("$TOOL ls $DATA/pages-10000.pdf | head -1 >/dev/null; exit ${PIPESTATUS[0]}");
  EXPECT_EQ(141, listed.status);
  EXPECT_EQ("", listed.err);
  const std::vector<std::string> piped = ListDir(dir + "/piped");
  EXPECT_LT(piped.size(), 12u);
  for (const std::string& name : piped) EXPECT_THAT(name, testing::MatchesRegex("[0-9]{4}\\.jpg"));
  RemoveTree(dir);
}

// Workers finish pages in any order; the lines name them in the order asked,
// a page that failed leaving no line and holding up none.
TEST(ToolTest, ExtractLinesComeInTheOrderAsked) {
  const struct {
    const char* pdf;
    const char* pages;
    std::vector<std::string> names;
  } kCases[] = {
      {"pages-12.pdf",
       "12,1-11",
       {"0012.jpg", "0001.jpg", "0002.jpg", "0003.jpg", "0004.jpg", "0005.jpg", "0006.jpg",
        "0007.jpg", "0008.jpg", "0009.jpg", "0010.jpg", "0011.jpg"}},
      {"render-failure.pdf", "1-", {"0002.jpg", "0003.jpg", "0004.jpg"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pdf);
    const std::string dir = TempDir();
    const Result r = RunTool(
        {"extract", kData + "/" + c.pdf, dir, "--jobs", "3", "--pages", c.pages, "--no-cache"});
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    lines.pop_back();  // the summary
    std::vector<std::string> named;
    for (const std::string& line : lines) {
      const size_t slash = line.rfind('/');
      named.push_back(line.substr(slash + 1, line.find(' ', slash) - slash - 1));
    }
    EXPECT_EQ(c.names, named) << r.out;
    RemoveTree(dir);
  }
}

TEST(ToolTest, LsHumanReadableShowsSizesAsLsDoes) {
  const std::string pdf = kData + "/pages-3.pdf";
  const std::string dir = TempDir();
  ASSERT_EQ(0, RunTool({"extract", pdf, dir}).status);
  // coreutils' ls -lh on the very page files.
  const Result ls = RunShell("cd " + dir + " && ls -lh --time-style=+ 0001.jpg 0002.jpg 0003.jpg");
  ASSERT_EQ(0, ls.status) << ls.err;
  std::vector<std::string> expected;
  for (const std::string& line : Lines(ls.out)) {
    std::istringstream fields(line);
    std::string mode, links, owner, group, size, name;
    fields >> mode >> links >> owner >> group >> size >> name;
    expected.push_back(name + " " + size);
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{"ls", "-lh", pdf},
                                               {"ls", "-hl", pdf},
                                               {"ls", pdf, "--long", "--human-readable"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Result r = RunTool(args);
    ASSERT_EQ(0, r.status) << r.err;
    std::vector<std::string> shown;
    for (const std::string& line : Lines(r.out)) {
      std::istringstream fields(line);
      std::string name, size;
      fields >> name >> size;
      shown.push_back(name + " " + size);
    }
    EXPECT_EQ(expected, shown);
  }
  RemoveTree(dir);
}

TEST(ToolTest, CatRefusesATerminal) {
  const Result r = RunTool({"cat", kData + "/pages-3.pdf", "0001.jpg"}, true);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  ASSERT_EQ(1u, r.ErrorLines().size()) << r.err;
  EXPECT_THAT(r.err, HasSubstr("terminal"));
}

TEST(ToolTest, BadInputGivesOneLineAndStatusOne) {
  const std::string three = kData + "/pages-3.pdf";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } kCases[] = {
      {{"ls", kData + "/missing.pdf"}, "No such file or directory"},
      {{"ls", kData}, "is a directory"},
      {{"ls", kData + "/text.txt"}, "not a readable PDF"},
      {{"stat", kData + "/text.txt"}, "not a readable PDF"},
      {{"ls", kData + "/user-password.pdf"}, "password protected"},
      // The way on reads the file from a pipe with the command that was typed.
      {{"extract", kData + "/user-password.pdf", "/tmp"}, "pdffolder extract - /tmp"},
      {{"stat", kData + "/user-password.pdf", "0002.jpg"}, "pdffolder stat - 0002.jpg"},
      {{"ls", kData + "/no-pages.pdf"}, "no pages"},
      {{"stat", three, "0004.jpg"}, "no entry 0004.jpg"},
      {{"cat", three, "1.jpg"}, "no entry 1.jpg; did you mean 0001.jpg?"},
      {{"stat", three, "3"}, "no entry 3; did you mean 0003.jpg?"},
      {{"stat", three, "4"}, "no entry 4; the file has 3 pages, 0001.jpg to 0003.jpg"},
      {{"stat", three, "0003.jpeg"}, "no entry 0003.jpeg; did you mean 0003.jpg?"},
      {{"cat", three, "page3.jpg"}, "no entry page3.jpg; did you mean 0003.jpg?"},
      {{"stat", three, "0003.JPG"}, "no entry 0003.JPG; did you mean 0003.jpg?"},
      {{"stat", three, "0000.jpg"}, "no entry 0000.jpg; pages count from 1, the first is 0001.jpg"},
      {{"stat", three, "cover.jpg"}, "no entry cover.jpg; the pages are 0001.jpg to 0003.jpg"},
      {{"cat", three}, "cat: missing ENTRY, a page entry such as 0001.jpg"},
      {{"lst", three}, "unknown command \"lst\"; did you mean ls?"},
      {{"extarct", three}, "did you mean extract?"},
      {{"ls", "-odd-name.pdf"},
       "ls: unknown option -o; a file whose name begins with \"-\" comes after \"--\": "
       "pdffolder ls -- -odd-name.pdf"},
      {{three},
       "unknown command \"" + three + "\"; the command comes first, as in pdffolder ls " + three},
      {{"ls", "-h"}, "ls: missing FILE.pdf"},
      {{"extract", three, "/tmp", "--pages", "4"}, "beyond the last page"},
      {{"extract", three, "/tmp", "--jobs", "0"}, "--jobs"},
      {{"ls"}, "ls: missing FILE.pdf"},
      {{"cat", three, "0001.jpg", "0002.jpg"}, "cat: too many arguments"},
      {{"ls", three, "--long=yes"}, "--long takes no value"},
      {{"extract", three, "/tmp", "--jobs"}, "--jobs needs a value"},
      {{"--addon"}, "--addon needs a value"},
      {{"--bogus", "ls", three}, "unknown option --bogus (see pdffolder --help)"},
      {{"--verbose=1", "ls", three}, "--verbose takes no value (see pdffolder --help)"},
      // The refused option inside a word of several, after a long one.
      {{"--verbose", "-xh", "ls", three}, "unknown option -x (see pdffolder --help)"},
      {{"ls", three, "--bogus"}, "unknown option --bogus (see pdffolder ls --help)"},
      {{"ls", "-x", three}, "unknown option -x (see pdffolder ls --help)"},
      {{"frobnicate", three}, "unknown command"},
      {{"--addon", "/nonexistent/libpdffolder.so", "ls", three}, "cannot load the add-on"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Result r = RunTool(c.args);
    EXPECT_EQ(1, r.status);
    const std::vector<std::string> lines = r.ErrorLines();
    ASSERT_EQ(1u, lines.size()) << r.err;
    EXPECT_THAT(lines[0], StartsWith("pdffolder: "));
    EXPECT_THAT(lines[0], HasSubstr(c.message));
    if (c.message.rfind("no entry 4;", 0) == 0) {
      EXPECT_THAT(lines[0], EndsWith(c.message));  // no page to suggest
    }
  }
}

TEST(ToolTest, PopplersDiagnosticsOnlyWithVerbose) {
  const std::string damaged = kData + "/damaged.pdf";
  const Result quiet = RunTool({"ls", damaged});
  EXPECT_EQ(0, quiet.status);
  EXPECT_EQ("", quiet.err);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--verbose", "ls", damaged}, {"ls", damaged, "--verbose"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Result r = RunTool(args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(quiet.out, r.out);
    ASSERT_FALSE(r.ErrorLines().empty());
    for (const std::string& line : r.ErrorLines()) EXPECT_THAT(line, StartsWith("poppler/"));
  }
}

TEST(ToolTest, HelpForEveryCommand) {
  for (const std::string command : {"ls", "stat", "cat", "extract"}) {
    for (const std::string help : {"--help", "-h"}) {
      if (command == "ls" && help == "-h") continue;  // sizes, as in ls(1)
      SCOPED_TRACE(command + " " + help);
      const Result r = RunTool({command, help});
      EXPECT_EQ(0, r.status);
      EXPECT_THAT(r.out, StartsWith("usage: pdffolder " + command));
      EXPECT_EQ(r.out, RunTool({help, command}).out);
    }
  }
  for (const char* help : {"--help", "-h"}) {
    const Result r = RunTool({help});
    EXPECT_EQ(0, r.status);
    EXPECT_THAT(r.out, HasSubstr("extract FILE.pdf"));
    if (r.out.find("\n  mount ") != std::string::npos) {  // built with FUSE
      EXPECT_THAT(r.out, HasSubstr("mount FILE.pdf|DIR MOUNTPOINT"));
    }
  }
}

TEST(ToolTest, VersionShowsTheToolAndTheAddOn) {
  for (const char* version : {"--version", "-V"}) {
    SCOPED_TRACE(version);
    const Result r = RunTool({version});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_THAT(r.out, StartsWith("pdffolder "));
    EXPECT_THAT(r.out, HasSubstr("interface type   5: version 1.1.11, accepts from 1.1.11"));
  }
}

}  // namespace
}  // namespace pdffolder
