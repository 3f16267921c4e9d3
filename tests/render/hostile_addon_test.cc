// SPDX-License-Identifier: GPL-2.0-or-later
// The tool renders in render processes: an add-on that crashes, aborts,
// spins, grows or tries what a render process may not do on some pages
// costs those pages alone, each said once; every other page is served.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/host/temp_dir.h"

#include "tests/host/file_text.h"

namespace pdffolder {
namespace {

using testing::HasSubstr;

using test_files::ReadFile;

struct Result {
  int status = -1;
  std::string out, err;
};

class HostileAddonTest : public testing::Test {
 protected:
  Result Run(const std::vector<std::string>& args) {
    const std::string out_path = temp_.path() + "/out";
    const std::string err_path = temp_.path() + "/err";
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(err, 2);
      if (!inherited_.empty()) {
        // A descriptor the tool was started with and does not know of, as a
        // shell or a file manager may leave one open.
        const int file = open(inherited_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, 7);
      }
      setenv("XDG_CACHE_HOME", (temp_.path() + "/xdg").c_str(), 1);
      // The spinning page is ended this soon, not after a minute.
      setenv("PDFFOLDER_RENDER_PROCESS_DEADLINE_MS", "3000", 1);
      std::vector<std::string> words = {PDFFOLDER_TOOL, "--addon", HOSTILE_ADDON};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(&word[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadFile(out_path),
            ReadFile(err_path)};
  }

  host::TempDir temp_;
  std::string inherited_;  // a file open at descriptor 7 for the tool, when set
};

TEST_F(HostileAddonTest, ABadPageCostsItselfAloneAndIsSaidOnce) {
  const std::string pdf = temp_.path() + "/pages.pdf";
  // One page of each kind between good ones.
  const std::vector<std::pair<std::string, std::string>> kinds = {
      // Killed by signal 11 and 6; where a sanitizer reports the crash, by
      // 6 or with its exit status.
      {"crash", "its render process "},
      {"abort", "its render process "},
      {"spin", "still rendering at the time limit of 3 s; its render process was ended"},
      {"write",
       "its render process was killed by signal 31 (Bad system call) (it tried what a render "
       "process may not do)"},
      {"socket",
       "its render process was killed by signal 31 (Bad system call) (it tried what a render "
       "process may not do)"},
      {"exec",
       "its render process was killed by signal 31 (Bad system call) (it tried what a render "
       "process may not do)"},
      {"fail", ""},
      {"grow", ""},
      // Floods the log with lines that command a terminal and forge lines
      // of the tool's.
      {"chatter", "its render process answered out of turn and was ended"},
  };
  std::string words = "ok";
  for (const auto& kind : kinds) words += " " + kind.first + " ok";
  std::ofstream(pdf) << words << "\n";
  unlink("/tmp/pdffolder-hostile-addon-wrote");

  const std::string out = temp_.path() + "/out-pages";
  const Result r = Run({"extract", "--no-cache", "--jobs", "3", pdf, out});
  EXPECT_EQ(1, r.status) << r.err;
  for (size_t i = 0; i < kinds.size(); ++i) {
    const int bad = static_cast<int>(2 + 2 * i);
    const std::string line =
        "pdffolder: " + pdf + ": page " + std::to_string(bad) + " did not render";
    SCOPED_TRACE(kinds[i].first);
    if (kinds[i].first == "grow") {
      // Grown, but it rendered.
      EXPECT_THAT(r.err, testing::Not(HasSubstr(line)));
      continue;
    }
    EXPECT_THAT(r.err, HasSubstr(line + (kinds[i].second.empty() ? "" : ": " + kinds[i].second)));
    // Said once.
    const size_t first = r.err.find(line);
    EXPECT_EQ(std::string::npos, r.err.find(line, first + 1));
  }
  // Every good page is there, with its own bytes.
  for (int page = 1; page <= static_cast<int>(1 + 2 * kinds.size()); page += 2) {
    char name[16];
    std::snprintf(name, sizeof(name), "/%04d.jpg", page);
    std::string expected;
    for (int i = 0; i < 1000; ++i) expected += "page " + std::to_string(page) + " of ok\n";
    EXPECT_TRUE(ReadFile(out + name) == expected) << name;
  }
  EXPECT_THAT(r.out, HasSubstr("11 pages, "));
  EXPECT_THAT(r.out, HasSubstr(", 8 not written"));
  // The flood is cut short, and none of it reaches a terminal as it was.
  EXPECT_EQ(std::string::npos, r.err.find('\033'));
  EXPECT_THAT(r.err, testing::Not(HasSubstr("\npdffolder: forged line")));
  EXPECT_LT(std::count(r.err.begin(), r.err.end(), '\n'), 200) << r.err.substr(0, 400);
  struct stat wrote;
  EXPECT_NE(0, stat("/tmp/pdffolder-hostile-addon-wrote", &wrote))
      << "a render process wrote a file";
}

// One render process carries pages of any size one after another, each
// whole and nothing of the one before: a page far larger than the others
// and the smaller ones after it.
TEST_F(HostileAddonTest, PagesLargeAndSmallFollowEachOtherWhole) {
  const std::string pdf = temp_.path() + "/pages.pdf";
  std::ofstream(pdf) << "ok large ok large ok\n";
  const std::string out = temp_.path() + "/out-pages";
  const Result r = Run({"extract", "--no-cache", "--jobs", "1", pdf, out});
  EXPECT_EQ(0, r.status) << r.err;
  for (int page = 1; page <= 5; ++page) {
    char name[16];
    std::snprintf(name, sizeof(name), "/%04d.jpg", page);
    const std::string line = "page " + std::to_string(page) + " of ok\n";
    std::string expected;
    for (int i = 0; i < (page % 2 == 0 ? 2000000 : 1000); ++i) expected += line;
    EXPECT_TRUE(ReadFile(out + name) == expected) << name;
  }
}

TEST_F(HostileAddonTest, ARenderProcessCannotWriteToTheToolsOutputOrDescriptors) {
  // Taken over, a render process may write to whatever it holds: neither
  // the tool's standard output, which here is the page's own file, nor a
  // descriptor the tool inherited.
  const std::string pdf = temp_.path() + "/pages.pdf";
  std::ofstream(pdf) << "ok scribble ok\n";
  inherited_ = temp_.path() + "/inherited";
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += "page 2 of ok\n";
  for (const char* command : {"cat", "stat"}) {
    SCOPED_TRACE(command);
    const Result r = Run({command, "--no-cache", pdf, "0002.jpg"});
    EXPECT_EQ(0, r.status) << r.err;
    if (std::string(command) == "cat") {
      EXPECT_TRUE(r.out == expected) << r.out.substr(0, 64);
    } else {
      EXPECT_THAT(r.out, testing::Not(HasSubstr("scribbled")));
    }
    EXPECT_EQ("", ReadFile(inherited_));
  }
}

}  // namespace
}  // namespace pdffolder
