// SPDX-License-Identifier: GPL-2.0-or-later
// The page cache through the tool: what a second run renders, what the cache
// command shows and clears, and a cache that cannot be used. Every run gets
// XDG_CACHE_HOME of this test's own; renders are counted where the counter
// is built (not beside a sanitizer's runtime).
#ifdef PDFFOLDER_TEST_FUSE
#define FUSE_USE_VERSION 31
#include <fuse_lowlevel.h>
#endif

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/host/file_text.h"
#include "tests/host/temp_dir.h"

namespace pdffolder {
namespace {

using testing::HasSubstr;

const std::string kData = PDFFOLDER_TESTDATA;

using test_files::ReadFile;

struct Result {
  int status = -1;  // kNoAnswer: killed after its time
  std::string out;
  std::string err;
};

constexpr int kNoAnswer = -2;

// A PDF file of pages pages, all one blank page object named again and
// again, padded to a length that makes the count plausible: a file of a
// hundred thousand pages in a moment.
void WriteManyPages(const std::string& path, int pages) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  const auto object = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += "3 0 R ";
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  const std::string padding = "%" + std::string(1022, ' ') + "\n";
  while (pdf.size() < static_cast<size_t>(pages) * 64 + 4096) pdf += padding;
  const size_t xref = pdf.size();
  pdf += "xref\n0 4\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof(line), "%010zu 00000 n \n", offset);
    pdf += line;
  }
  // A /Size of at least the page count, as poppler wants.
  pdf += "trailer\n<< /Size " + std::to_string(pages + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  std::ofstream(path, std::ios::binary) << pdf;
}

#ifdef PDFFOLDER_TEST_FUSE
// A share of one file, share.pdf, served by a process of its own, which
// the test stops as a server that went away: whoever asks it anything then
// waits, as on an NFS server that no longer answers.
class Share {
 public:
  Share(const std::string& dir, std::string bytes) : dir_(dir) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      Serve(std::move(bytes), ready[1]);
      _exit(0);
    }
    close(ready[1]);
    char answer = 0;
    ok_ = pid_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
  }
  ~Share() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    if (umount2(dir_.c_str(), MNT_DETACH) != 0) {
      const std::string command = "fusermount3 -u -z '" + dir_ + "' 2>/dev/null";
      if (std::system(command.c_str()) != 0) {
        // Nothing more to do: the mount of a dead server goes with the test's folder.
      }
    }
  }
  bool ok() const { return ok_; }
  void Stop() { kill(pid_, SIGSTOP); }

 private:
  static std::string& Bytes() {
    static std::string bytes;
    return bytes;
  }
  static void Attributes(fuse_ino_t ino, struct stat* st) {
    std::memset(st, 0, sizeof(*st));
    st->st_ino = ino;
    st->st_mode = ino == FUSE_ROOT_ID ? S_IFDIR | 0755 : S_IFREG | 0644;
    st->st_nlink = ino == FUSE_ROOT_ID ? 2 : 1;
    st->st_size = ino == FUSE_ROOT_ID ? 0 : static_cast<off_t>(Bytes().size());
    st->st_mtime = 1700000000;
  }
  static void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    if (parent != FUSE_ROOT_ID || std::strcmp(name, "share.pdf") != 0) {
      fuse_reply_err(req, ENOENT);
      return;
    }
    // Nothing kept by the kernel: every stat asks the server.
    struct fuse_entry_param entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.ino = 2;
    Attributes(2, &entry.attr);
    fuse_reply_entry(req, &entry);
  }
  static void Getattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info*) {
    struct stat st;
    Attributes(ino, &st);
    fuse_reply_attr(req, &st, 0);
  }
  static void Open(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* info) {
    if (ino == FUSE_ROOT_ID) {
      fuse_reply_err(req, EISDIR);
      return;
    }
    fuse_reply_open(req, info);
  }
  static void Read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, struct fuse_file_info*) {
    const std::string& bytes = Bytes();
    const size_t from = std::min(bytes.size(), static_cast<size_t>(offset));
    fuse_reply_buf(req, bytes.data() + from, std::min(size, bytes.size() - from));
  }
  void Serve(std::string bytes, int ready) {
    Bytes() = std::move(bytes);
    struct fuse_lowlevel_ops ops;
    std::memset(&ops, 0, sizeof(ops));
    ops.lookup = Lookup;
    ops.getattr = Getattr;
    ops.open = Open;
    ops.read = Read;
    char name[] = "share";
    char* argv[] = {name, nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(1, argv);
    struct fuse_session* session = fuse_session_new(&args, &ops, sizeof(ops), nullptr);
    const bool mounted = session != nullptr && fuse_session_mount(session, dir_.c_str()) == 0;
    if (write(ready, mounted ? "y" : "n", 1) != 1 || !mounted) _exit(1);
    close(ready);
    fuse_session_loop(session);
  }

  const std::string dir_;
  pid_t pid_ = -1;
  bool ok_ = false;
};
#endif

class ToolCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    cache_home_ = temp_.path() + "/xdg";
    renders_path_ = temp_.path() + "/renders";
    std::ofstream(renders_path_).flush();
  }

  // Runs the tool with args, standard input from stdin_path when given.
  // A run not done within seconds (0: no limit) is killed, and answers
  // kNoAnswer.
  Result Run(const std::vector<std::string>& args, const std::string& stdin_path = "",
             const std::vector<std::pair<std::string, std::string>>& env = {}, int seconds = 0) {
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
    bool answered = true;
    if (seconds > 0) {
      struct timespec start, now;
      clock_gettime(CLOCK_MONOTONIC, &start);
      while (waitpid(pid, &status, WNOHANG) == 0) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= seconds) {
          answered = false;
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          break;
        }
        usleep(10000);
      }
    } else {
      waitpid(pid, &status, 0);
    }
    Result result;
    result.status = !answered           ? kNoAnswer
                    : WIFEXITED(status) ? WEXITSTATUS(status)
                                        : 128 + WTERMSIG(status);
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
      if (name.size() > 33 && name[32] == '.' &&
          std::isdigit(static_cast<unsigned char>(name[33]))) {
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

// The pages of a version of a PDF file that was replaced stay while there
// is room (a write under the bound trims nothing; the cache's own test has
// them go first when a trim runs); a folder under a page's name costs that
// page only, and --clear says it stays.
TEST_F(ToolCacheTest, ReplacedVersionsWaitForATrimAndForeignEntriesAreSkipped) {
  const std::string book = temp_.path() + "/book.pdf";
  std::filesystem::copy_file(kData + "/pages-3.pdf", book);
  Result r = Run({"extract", book, temp_.path() + "/a"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(3u, CachedFiles().size());
  std::filesystem::copy_file(kData + "/pages-12.pdf", book + ".new");
  ASSERT_EQ(0, rename((book + ".new").c_str(), book.c_str()));
  const std::vector<std::string> before = CachedFiles();
  r = Run({"cat", book, "0001.jpg"});
  const std::string page_name = [&] {
    for (const std::string& file : CachedFiles()) {
      if (std::find(before.begin(), before.end(), file) == before.end()) return file;
    }
    return std::string();
  }();
  ASSERT_EQ(4u, CachedFiles().size()) << "a write under the bound trimmed";
  // A folder under the name of page 2 of the new version.
  std::string folder = page_name;
  folder.replace(folder.size() - 4, 4, "0002");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  r = Run({"extract", book, temp_.path() + "/b"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ(15u, CachedFiles().size());  // 3 + 11 pages and the folder
  r = Run({"cache", "--clear"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("removed 14 pages from " + cache_home_ + "/pdffolder\n", r.out);
  EXPECT_THAT(r.err, HasSubstr(folder + ": a folder, not a page; left alone"));
}

// A document read through (ls -l of a mount renders every page) keeps at
// most its share of the cache, a quarter of the bound, and pushes out no
// page of another.
TEST_F(ToolCacheTest, AHundredThousandPagesTakeAtMostTheirShare) {
  const std::string other = kData + "/pages-3.pdf";
  Result r = Run({"extract", other, temp_.path() + "/other", "--cache-size", "4M"});
  ASSERT_EQ(0, r.status) << r.err;
  const std::vector<std::string> kept = CachedFiles();
  ASSERT_EQ(3u, kept.size());
  const std::string big = temp_.path() + "/big.pdf";
  WriteManyPages(big, 100000);
  r = Run({"stat", big});
  ASSERT_EQ(0, r.status) << r.err;
  ASSERT_THAT(r.out, HasSubstr("pages: 100000\n"));
  r = Run({"extract", big, temp_.path() + "/big", "--pages", "1-40", "--cache-size", "4M"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  int64_t held = 0;
  size_t pages = 0;
  for (const std::string& file : CachedFiles()) {
    if (std::find(kept.begin(), kept.end(), file) != kept.end()) continue;
    held += static_cast<int64_t>(std::filesystem::file_size(file));
    ++pages;
  }
  EXPECT_LE(held, int64_t{1} << 20) << pages << " pages";
  EXPECT_GE(pages, 4u);
  for (const std::string& file : kept) EXPECT_TRUE(std::filesystem::exists(file)) << file;
}

#ifdef PDFFOLDER_TEST_FUSE
// A share that stopped answering, whose PDF file's pages the cache keeps,
// holds up no command on another file: a write trims nothing while there is
// room, and a trim asks about the share without waiting for it.
TEST_F(ToolCacheTest, AShareThatStopsAnsweringHoldsUpNoOtherFile) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse is not accessible";
  const std::string dir = temp_.path() + "/share";
  ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
  const std::string pdf = kData + "/pages-3.pdf";
  Share share(dir, ReadFile(pdf));
  if (!share.ok()) GTEST_SKIP() << "no FUSE mount can be made here";
  Result r = Run({"cat", dir + "/share.pdf", "0001.jpg"}, "", {}, 30);
  ASSERT_EQ(0, r.status) << r.err;
  const size_t page = r.out.size();
  ASSERT_EQ(1u, CachedFiles().size());
  share.Stop();
  struct Case {
    const char* what;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"a first write under the bound", {}},
      // An eighth of the bound written: a trim follows the write.
      {"a write and a trim", {"--cache-size", std::to_string(6 * page)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A document of its own each time, far from its share.
    const std::string local = temp_.path() + "/local-" + std::to_string(&c - cases) + ".pdf";
    std::filesystem::copy_file(pdf, local);
    std::vector<std::string> args = {"cat", local, "0002.jpg"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // LeakSanitizer stops every thread before a process ends, which the
    // thread asking about the stopped share never does: the leak check is
    // left out here (other tests run it).
    const char* asan = getenv("ASAN_OPTIONS");
    r = Run(args, "", {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}}, 5);
    ASSERT_NE(kNoAnswer, r.status) << "no answer within 5 s";
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_GT(r.out.size(), 2u);
  }
  // The share's page stays: a file that does not answer counts as there.
  EXPECT_EQ(3u, CachedFiles().size());
}
#endif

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
