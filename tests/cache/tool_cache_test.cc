// SPDX-License-Identifier: GPL-2.0-or-later
// The page cache through the tool: what a second run renders, what the cache
// command shows and clears, and a cache that cannot be used. Every run gets
// XDG_CACHE_HOME of this test's own; renders are counted where the counter
// is built (not beside a sanitizer's runtime).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/host/temp_dir.h"

namespace pdffolder {
namespace {

using testing::HasSubstr;

const std::string kData = PDFFOLDER_TESTDATA;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

class ToolCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    cache_home_ = temp_.path() + "/xdg";
    renders_path_ = temp_.path() + "/renders";
    std::ofstream(renders_path_).flush();
  }

  // Runs the tool with args, standard input from stdin_path when given.
  Result Run(const std::vector<std::string>& args, const std::string& stdin_path = "",
             const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const std::string out_path = temp_.path() + "/out";
    const std::string err_path = temp_.path() + "/err";
    const pid_t pid = fork();
    if (pid == 0) {
      const int in = open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY);
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      setenv("XDG_CACHE_HOME", cache_home_.c_str(), 1);
      for (const auto& variable : env) setenv(variable.first.c_str(), variable.second.c_str(), 1);
#ifdef PDFFOLDER_RENDER_COUNTER
      setenv("LD_PRELOAD", PDFFOLDER_RENDER_COUNTER, 1);
      setenv("PDFFOLDER_RENDER_LOG", renders_path_.c_str(), 1);
#endif
      std::vector<std::string> words = {PDFFOLDER_TOOL};
#ifdef PDFFOLDER_EMULATOR
      // A cross-built tool runs under the same emulator as this test.
      words.insert(words.begin(), PDFFOLDER_EMULATOR);
#endif
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(&word[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Result result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadFile(out_path);
    result.err = ReadFile(err_path);
    return result;
  }

  // Renders since the last call; -1 where they are not counted.
  int Renders() {
#ifdef PDFFOLDER_RENDER_COUNTER
    const int count = static_cast<int>(ReadFile(renders_path_).size());
    std::ofstream(renders_path_, std::ios::trunc).flush();
    return count;
#else
    return -1;
#endif
  }

  // The page files kept.
  std::vector<std::string> CachedFiles() {
    std::vector<std::string> names;
    const std::string dir = cache_home_ + "/pdffolder";
    if (!std::filesystem::is_directory(dir)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 33 && name[32] == '.' && std::isdigit(static_cast<unsigned char>(name[33]))) {
        names.push_back(entry.path().string());
      }
    }
    return names;
  }

  host::TempDir temp_;
  std::string cache_home_;
  std::string renders_path_;
};

#ifdef PDFFOLDER_RENDER_COUNTER
#define EXPECT_RENDERS(n) EXPECT_EQ(n, Renders())
#else
#define EXPECT_RENDERS(n) Renders()
#endif

TEST_F(ToolCacheTest, ASecondExtractOrCatRendersNothing) {
  const std::string pdf = kData + "/pages-12.pdf";
  const std::string first = temp_.path() + "/first";
  const std::string second = temp_.path() + "/second";
  Result r = Run({"extract", pdf, first, "--jobs", "2"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_RENDERS(12);
  EXPECT_EQ(12u, CachedFiles().size());
  r = Run({"extract", pdf, second, "--jobs", "2"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_RENDERS(0);
  EXPECT_EQ("", r.err);
  for (int page = 1; page <= 12; ++page) {
    char name[16];
    std::snprintf(name, sizeof(name), "/%04d.jpg", page);
    const std::string bytes = ReadFile(first + name);
    ASSERT_GT(bytes.size(), 2u);
    EXPECT_EQ(bytes, ReadFile(second + name)) << name;
  }
  r = Run({"cat", pdf, "0007.jpg"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_RENDERS(0);
  EXPECT_EQ(ReadFile(first + "/0007.jpg"), r.out);

  // What the cache command shows, and --clear.
  r = Run({"cache"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_THAT(r.out, HasSubstr("folder: " + cache_home_ + "/pdffolder\n"));
  EXPECT_THAT(r.out, HasSubstr("pages: 12\ndocuments: 1\n"));
  EXPECT_THAT(r.out, HasSubstr("bound: "));
  r = Run({"cache", "--clear"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("removed 12 pages from " + cache_home_ + "/pdffolder\n", r.out);
  EXPECT_TRUE(CachedFiles().empty());
  r = Run({"cache"});
  EXPECT_THAT(r.out, HasSubstr("used: 0 bytes\n"));
  EXPECT_THAT(r.out, HasSubstr("pages: 0\ndocuments: 0\n"));

  // --no-cache neither reads nor fills it.
  r = Run({"cat", "--no-cache", pdf, "0007.jpg"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_RENDERS(1);
  EXPECT_TRUE(CachedFiles().empty());
  r = Run({"cat", pdf, "0007.jpg", "--cache-size", "0"});
  EXPECT_RENDERS(1);
  EXPECT_TRUE(CachedFiles().empty());
  r = Run({"cat", pdf, "0007.jpg"});
  EXPECT_RENDERS(1);
  r = Run({"cat", pdf, "0007.jpg"});
  EXPECT_RENDERS(0);
  EXPECT_EQ(ReadFile(first + "/0007.jpg"), r.out);
}

// A PDF from a pipe may be one decrypted for the moment: its pages are kept
// only when the user asks, and then keyed by its bytes.
TEST_F(ToolCacheTest, StandardInputIsKeptOnlyWhenAskedAndKeyedByItsBytes) {
  const std::string pdf = kData + "/pages-3.pdf";
  Result r = Run({"extract", "-", temp_.path() + "/a"}, pdf);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_RENDERS(3);
  EXPECT_TRUE(CachedFiles().empty());
  r = Run({"cat", "-", "0003.jpg"}, pdf);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_RENDERS(1);
  EXPECT_TRUE(CachedFiles().empty());
  r = Run({"extract", "--cache", "-", temp_.path() + "/b"}, pdf);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_RENDERS(3);
  EXPECT_EQ(3u, CachedFiles().size());
  // What was kept is served, with or without --cache.
  r = Run({"extract", "-", temp_.path() + "/c"}, pdf);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_RENDERS(0);
  EXPECT_EQ(ReadFile(temp_.path() + "/a/0002.jpg"), ReadFile(temp_.path() + "/c/0002.jpg"));
  r = Run({"cat", "--cache", "--no-cache", "-", "0003.jpg"}, pdf);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("pdffolder: cat: --cache and --no-cache contradict each other\n", r.err);
  // Another file with other bytes is another document.
  r = Run({"cat", "-", "0001.jpg"}, kData + "/sample.pdf");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_RENDERS(1);
  EXPECT_NE(ReadFile(temp_.path() + "/a/0001.jpg"), r.out);
}

TEST_F(ToolCacheTest, ATornPageIsRenderedAgainNotServed) {
  const std::string pdf = kData + "/pages-3.pdf";
  Result r = Run({"extract", pdf, temp_.path() + "/a"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_RENDERS(3);
  for (const std::string& file : CachedFiles()) {
    if (file.substr(file.size() - 5) == ".0002") {
      ASSERT_EQ(0, truncate(file.c_str(), std::filesystem::file_size(file) / 2));
    }
  }
  r = Run({"extract", pdf, temp_.path() + "/b"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_RENDERS(1);
  EXPECT_EQ(ReadFile(temp_.path() + "/a/0002.jpg"), ReadFile(temp_.path() + "/b/0002.jpg"));
  r = Run({"extract", pdf, temp_.path() + "/c"});
  EXPECT_RENDERS(0);
}

// A cache that cannot be used costs one line on stderr and nothing else.
TEST_F(ToolCacheTest, AnUnusableCacheStepsAsideWithOneLine) {
  std::ofstream(cache_home_) << "a file, not a folder";
  const std::string pdf = kData + "/pages-3.pdf";
  const Result r = Run({"extract", pdf, temp_.path() + "/a", "--jobs", "3"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_THAT(r.out, HasSubstr("3 pages, "));
  EXPECT_EQ(0u, r.err.find("pdffolder: " + cache_home_ + "/pdffolder: ")) << r.err;
  EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
  EXPECT_GT(std::filesystem::file_size(temp_.path() + "/a/0003.jpg"), 2u);
  const Result shown = Run({"cache"});
  EXPECT_EQ(1, shown.status);
}

TEST_F(ToolCacheTest, BadCacheOptionsAreRefused) {
  // Fractions and exponents turned the cache off; hexadecimal was taken.
  for (const char* size : {"lots", "0.5", "1e-9", "0x10", "0x1p30"}) {
    SCOPED_TRACE(size);
    const Result r =
        Run({"extract", kData + "/pages-3.pdf", temp_.path() + "/a", "--cache-size", size});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(std::string("pdffolder: extract: --cache-size: a whole size such as 500M or 2G (K, "
                          "M, G, T) is wanted, not \"") +
                  size + "\"\n",
              r.err);
    EXPECT_FALSE(std::filesystem::exists(temp_.path() + "/a"));
  }
}

// ls -l and stat of a page take its size from the cache, as the mount does.
TEST_F(ToolCacheTest, LsLongAndStatTakeSizesFromTheCache) {
  const std::string pdf = kData + "/pages-12.pdf";
  const std::string pages = temp_.path() + "/pages";
  Result r = Run({"extract", pdf, pages});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_RENDERS(12);
  r = Run({"ls", "-l", pdf});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_RENDERS(0);
  const std::string size5 = std::to_string(std::filesystem::file_size(pages + "/0005.jpg"));
  EXPECT_THAT(r.out, HasSubstr("0005.jpg  " + std::string(10 - size5.size(), ' ') + size5));
  r = Run({"stat", pdf, "0005.jpg"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_RENDERS(0);
  EXPECT_THAT(r.out, HasSubstr("size: " + size5 + "\n"));
  r = Run({"stat", "--no-cache", pdf, "0005.jpg"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_RENDERS(1);
  EXPECT_THAT(r.out, HasSubstr("size: " + size5 + "\n"));
}

TEST_F(ToolCacheTest, LsLongKeepsThePagesItRenders) {
  const std::string pdf = kData + "/pages-12.pdf";
  Result first = Run({"ls", "-l", pdf});
  ASSERT_EQ(0, first.status) << first.err;
  EXPECT_RENDERS(12);
  EXPECT_EQ(12u, CachedFiles().size());
  Result second = Run({"ls", "-l", pdf});
  ASSERT_EQ(0, second.status) << second.err;
  EXPECT_RENDERS(0);
  EXPECT_EQ(first.out, second.out);
  Result uncached = Run({"ls", "-l", "--no-cache", pdf});
  EXPECT_EQ(first.out, uncached.out);
}

// Pages depend on the fonts fontconfig offers: another configuration is
// another key.
TEST_F(ToolCacheTest, AnotherFontConfigurationRendersAnew) {
  const std::string pdf = kData + "/glyphs.pdf";
  const std::string config = temp_.path() + "/fonts.conf";
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" << temp_.path()
                        << "/fontcache</cachedir></fontconfig>\n";
  Result r = Run({"cat", pdf, "0001.jpg"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_RENDERS(1);
  r = Run({"cat", pdf, "0001.jpg"}, "", {{"FONTCONFIG_FILE", config}});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_RENDERS(1);
  r = Run({"cat", pdf, "0001.jpg"}, "", {{"FONTCONFIG_FILE", config}});
  EXPECT_RENDERS(0);
}

// The pages of a version of a PDF file that was replaced go at the next
// process's first write; a folder under a page's name costs that page only,
// and --clear says it stays.
TEST_F(ToolCacheTest, ReplacedVersionsGoAndForeignEntriesAreSkipped) {
  const std::string book = temp_.path() + "/book.pdf";
  std::filesystem::copy_file(kData + "/pages-3.pdf", book);
  Result r = Run({"extract", book, temp_.path() + "/a"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(3u, CachedFiles().size());
  std::filesystem::copy_file(kData + "/pages-12.pdf", book + ".new");
  ASSERT_EQ(0, rename((book + ".new").c_str(), book.c_str()));
  const std::string page_name = [&] {
    r = Run({"cat", book, "0001.jpg"});
    for (const std::string& file : CachedFiles()) return file;
    return std::string();
  }();
  ASSERT_EQ(1u, CachedFiles().size()) << "the first version's pages stayed";
  // A folder under the name of page 2 of the new version.
  std::string folder = page_name;
  folder.replace(folder.size() - 4, 4, "0002");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  r = Run({"extract", book, temp_.path() + "/b"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ(12u, CachedFiles().size());  // eleven pages and the folder
  r = Run({"cache", "--clear"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("removed 11 pages from " + cache_home_ + "/pdffolder\n", r.out);
  EXPECT_THAT(r.err, HasSubstr(folder + ": a folder, not a page; left alone"));
}

// A link planted as the cache folder where others may write is never
// followed: --clear neither removes nor changes anything where it points.
TEST_F(ToolCacheTest, APlantedLinkIsNeitherFollowedNorCleared) {
  const std::string target = temp_.path() + "/precious";
  ASSERT_EQ(0, mkdir(target.c_str(), 0755));
  std::ofstream(target + "/.tmp.draft") << "mine";
  ASSERT_EQ(0, mkdir(cache_home_.c_str(), 0777));
  ASSERT_EQ(0, chmod(cache_home_.c_str(), 0777));
  ASSERT_EQ(0, symlink(target.c_str(), (cache_home_ + "/pdffolder").c_str()));
  Result r = Run({"cat", kData + "/pages-3.pdf", "0001.jpg"});
  EXPECT_EQ(0, r.status);
  EXPECT_THAT(r.err, HasSubstr("others may write into"));
  r = Run({"cache", "--clear"});
  EXPECT_EQ(1, r.status);
  EXPECT_TRUE(std::filesystem::exists(target + "/.tmp.draft"));
  struct stat st;
  ASSERT_EQ(0, stat(target.c_str(), &st));
  EXPECT_EQ(0755u, st.st_mode & 07777);
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(target),
                             std::filesystem::directory_iterator()));
}

}  // namespace
}  // namespace pdffolder
