// The pdffolder tool as a user runs it: every command, its output, and one
// clear line on stderr with exit status 1 for every kind of bad input.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pdffolder {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

const std::string kData = PDFFOLDER_TESTDATA;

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

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the tool with args; stdout goes to a file, or to a terminal (a pty)
// when terminal is set.
Result RunTool(const std::vector<std::string>& args, bool terminal = false) {
  char out_path[] = "/tmp/pdffolder-tool-out-XXXXXX";
  char err_path[] = "/tmp/pdffolder-tool-err-XXXXXX";
  const int out_fd = mkstemp(out_path);
  const int err_fd = mkstemp(err_path);
  int master = -1;
  int slave = -1;
  if (terminal) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return Result();
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(terminal ? slave : out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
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
  if (terminal) {
    close(slave);
    result.out = ReadAll(master);  // ends with EIO once the tool has exited
    close(master);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!terminal) result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  close(out_fd);
  close(err_fd);
  unlink(out_path);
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

TEST(ToolTest, ExtractDrawsAProgressBarOnATerminal) {
  const std::string dir = TempDir();
  const Result r = RunTool({"extract", kData + "/pages-3.pdf", dir, "--jobs", "1"}, true);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\r["));
  EXPECT_THAT(r.out, HasSubstr("3/3 pages"));
  EXPECT_THAT(r.out, HasSubstr("3 pages, "));
  for (const char* name : {"0001.jpg", "0002.jpg", "0003.jpg"}) unlink((dir + "/" + name).c_str());
  rmdir(dir.c_str());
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
    const char* message;
  } kCases[] = {
      {{"ls", kData + "/missing.pdf"}, "No such file or directory"},
      {{"ls", kData}, "is a directory"},
      {{"ls", kData + "/text.txt"}, "not a readable PDF"},
      {{"stat", kData + "/text.txt"}, "not a readable PDF"},
      {{"ls", kData + "/user-password.pdf"}, "password protected"},
      {{"extract", kData + "/user-password.pdf", "/tmp"}, "password protected"},
      {{"ls", kData + "/no-pages.pdf"}, "no pages"},
      {{"stat", three, "0004.jpg"}, "no entry 0004.jpg"},
      {{"cat", three, "1.jpg"}, "no entry 1.jpg"},
      {{"extract", three, "/tmp", "--pages", "4"}, "beyond the last page"},
      {{"extract", three, "/tmp", "--jobs", "0"}, "--jobs"},
      {{"ls"}, "wrong number of arguments"},
      {{"ls", three, "--bogus"}, "unknown option --bogus"},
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
  }
}

TEST(ToolTest, VerboseKeepsPopplersDiagnostics) {
  const Result r = RunTool({"--verbose", "ls", kData + "/text.txt"});
  EXPECT_EQ(1, r.status);
  EXPECT_THAT(r.err, HasSubstr("poppler/"));
  EXPECT_THAT(r.err, HasSubstr("not a readable PDF"));
}

TEST(ToolTest, HelpForEveryCommand) {
  for (const char* command : {"ls", "stat", "cat", "extract"}) {
    SCOPED_TRACE(command);
    const Result r = RunTool({command, "--help"});
    EXPECT_EQ(0, r.status);
    EXPECT_THAT(r.out, StartsWith(std::string("usage: pdffolder ") + command));
  }
  const Result r = RunTool({"--help"});
  EXPECT_EQ(0, r.status);
  EXPECT_THAT(r.out, HasSubstr("extract FILE.pdf"));
}

TEST(ToolTest, VersionShowsTheToolAndTheAddOn) {
  const Result r = RunTool({"--version"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_THAT(r.out, StartsWith("pdffolder "));
  EXPECT_THAT(r.out, HasSubstr("interface type   5: version 1.1.11, accepts from 1.1.11"));
}

}  // namespace
}  // namespace pdffolder
