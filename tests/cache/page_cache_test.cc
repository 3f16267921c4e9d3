// SPDX-License-Identifier: GPL-2.0-or-later
// The page cache on a folder of its own: what it keeps, what it refuses to
// serve, how it shrinks, and how it steps aside.
#include "cli/cache/page_cache.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/temp_dir.h"

// A file system without locks (NFS without its lock daemon), when asked:
// flock is taken from the C library through this definition.
std::atomic<bool> no_locks{false};

extern "C" int flock(int fd, int operation) {
  if (no_locks) {
    errno = ENOLCK;
    return -1;
  }
  static const auto next = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "flock"));
  return next(fd, operation);
}

namespace pdffolder {
namespace cache {
namespace {

constexpr uint32_t kBudget = 2560;
const std::string kBuild = "addon build-id=0123;";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string Bytes(size_t size, char seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
  return bytes;
}

DocumentKey KeyOf(const std::string& text) {
  return KeyForBytes(text.data(), text.size(), kBuild, kBudget);
}

class PageCacheTest : public testing::Test {
 protected:
  std::string Dir() const { return temp_.path() + "/cache"; }

  // document_share 1: one document may fill the cache, as the tests of the
  // bound alone want.
  std::unique_ptr<PageCache> Open(int64_t max_bytes = kDefaultMaxBytes, int document_share = 1) {
    CacheSettings settings;
    settings.dir = Dir();
    settings.max_bytes = max_bytes;
    settings.document_share = document_share;
    return PageCache::Open(settings, [this](const std::string& line) { messages_.push_back(line); });
  }

  std::string PagePath(const DocumentKey& key, uint32_t page) const {
    char number[16];
    std::snprintf(number, sizeof(number), ".%04u", page + 1);
    return Dir() + "/" + key.Hex() + number;
  }

  host::TempDir temp_;
  std::vector<std::string> messages_;
};

TEST_F(PageCacheTest, KeepsPagesOfEachDocumentApart) {
  auto cache = Open();
  ASSERT_TRUE(cache);
  const DocumentKey a = KeyOf("document a");
  const DocumentKey b = KeyOf("document b");
  const std::string page = Bytes(300000, 'a');
  std::string got;
  EXPECT_FALSE(cache->Get(a, 0, &got));
  EXPECT_EQ(-1, cache->Size(a, 0));
  cache->Put(a, 0, page.data(), page.size());
  cache->Put(a, 1, "x", 1);
  cache->Put(a, 2, "", 0);
  EXPECT_EQ(static_cast<int64_t>(page.size()), cache->Size(a, 0));
  ASSERT_TRUE(cache->Get(a, 0, &got));
  EXPECT_EQ(page, got);
  ASSERT_TRUE(cache->Get(a, 1, &got));
  EXPECT_EQ("x", got);
  ASSERT_TRUE(cache->Get(a, 2, &got));
  EXPECT_EQ("", got);
  EXPECT_FALSE(cache->Get(b, 0, &got));
  EXPECT_FALSE(cache->Get(a, 3, &got));
  EXPECT_FALSE(cache->Get(DocumentKey(), 0, &got));

  // Another process (another PageCache) reads what this one wrote.
  auto again = Open();
  ASSERT_TRUE(again->Get(a, 0, &got));
  EXPECT_EQ(page, got);
  const CacheUsage usage = again->Usage();
  EXPECT_TRUE(usage.exists);
  EXPECT_EQ(3, usage.pages);
  EXPECT_EQ(1, usage.documents);
  EXPECT_GT(usage.bytes, static_cast<int64_t>(page.size()));
  EXPECT_TRUE(messages_.empty());
}

TEST_F(PageCacheTest, OffWhenTurnedOffOrBoundToNothing) {
  EXPECT_EQ(nullptr, Open(0));
  CacheSettings settings;
  settings.dir = Dir();
  settings.enabled = false;
  EXPECT_EQ(nullptr, PageCache::Open(settings, nullptr));
  EXPECT_FALSE(std::filesystem::exists(Dir()));
}

// Each part of a PDF file's identity changes its key, and nothing else
// does: the file is rewritten in ways that keep the other parts.
TEST_F(PageCacheTest, KeyChangesWithEveryPartOfTheFilesIdentity) {
  struct Case {
    const char* change;
    size_t size;  // of the PDF file: above 64 MiB it is sampled
    std::function<void(const std::string& path)> apply;
    const char* build;
    uint32_t budget;
  };
  const auto keep_time = [](const std::string& path, const std::function<void()>& change) {
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    change();
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
  };
  const auto rewrite_byte = [keep_time](size_t at) {
    return [keep_time, at](const std::string& path) {
      keep_time(path, [&] {
        const int fd = open(path.c_str(), O_WRONLY);
        ASSERT_EQ(1, pwrite(fd, "#", 1, static_cast<off_t>(at)));
        close(fd);
      });
    };
  };
  const Case cases[] = {
      {"nothing", 5000, [](const std::string&) {}, "", kBudget},
      {"a byte in place, old time kept (whole digest)", 5000, rewrite_byte(2500), "", kBudget},
      {"the last byte in place, old time kept", 3 << 20, rewrite_byte((3 << 20) - 1), "", kBudget},
      {"the first byte in place, old time kept", 3 << 20, rewrite_byte(0), "", kBudget},
      {"a middle byte in place, old time kept (whole digest up to 64 MiB)", 3 << 20,
       rewrite_byte(1500001), "", kBudget},
      {"a sampled middle byte of a larger file, old time kept", (65 << 20) + 5,
       rewrite_byte(((65 << 20) + 5 - 4096) / 65 * 7 + 10), "", kBudget},
      {"the time by one nanosecond", 5000,
       [](const std::string& path) {
         struct stat st;
         ASSERT_EQ(0, stat(path.c_str(), &st));
         struct timespec times[2] = {st.st_atim, st.st_mtim};
         times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
         ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
       },
       "", kBudget},
      {"the size (old time kept)", 5000,
       [keep_time](const std::string& path) {
         keep_time(path, [&] { ASSERT_EQ(0, truncate(path.c_str(), 4999)); });
       },
       "", kBudget},
      {"the inode: same bytes and time copied over it", 5000,
       [](const std::string& path) {
         const std::string copy = path + ".copy";
         std::filesystem::copy_file(path, copy);
         struct stat st;
         ASSERT_EQ(0, stat(path.c_str(), &st));
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(0, utimensat(AT_FDCWD, copy.c_str(), times, 0));
         ASSERT_EQ(0, rename(copy.c_str(), path.c_str()));
       },
       "", kBudget},
      {"the renderer's build", 5000, [](const std::string&) {}, "addon build-id=4567;", kBudget},
      {"the page budget", 5000, [](const std::string&) {}, "", 1280},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    const std::string path = temp_.path() + "/book.pdf";
    WriteFile(path, Bytes(c.size, 'p'));
    int fd = open(path.c_str(), O_RDONLY);
    FileIdentity identity;
    const DocumentKey before = KeyForFile(fd, kBuild, kBudget, &identity);
    close(fd);
    ASSERT_TRUE(before.valid);
    c.apply(path);
    fd = open(path.c_str(), O_RDONLY);
    const DocumentKey after =
        KeyForFile(fd, c.build[0] != '\0' ? c.build : kBuild, c.budget);
    close(fd);
    ASSERT_TRUE(after.valid);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    const bool unchanged = std::string(c.change) == "nothing";
    EXPECT_EQ(unchanged, before == after);
    if (c.build[0] == '\0' && c.budget == kBudget) {
      // What the tool checks before it keeps a page it rendered; bytes
      // rewritten in place with the old time are the one change a status
      // cannot tell.
      const bool status_changes = std::string(c.change).find("in place") == std::string::npos &&
                                  std::string(c.change).find("sampled") == std::string::npos;
      EXPECT_EQ(unchanged || !status_changes, SameFile(identity, st));
    }
    unlink(path.c_str());
  }
  // A file held in memory is its bytes; and nothing is keyed without a build.
  EXPECT_EQ(KeyOf("abc"), KeyOf("abc"));
  EXPECT_FALSE(KeyOf("abc") == KeyOf("abd"));
  EXPECT_FALSE(KeyForBytes("abc", 3, "", kBudget).valid);
}

// A file under a page's name that is not that page, whole, is a miss, and
// the next Put replaces it.
TEST_F(PageCacheTest, DamagedOrForeignFilesAreNeverServedAndGetReplaced) {
  const DocumentKey key = KeyOf("book");
  const DocumentKey other = KeyOf("other");
  const std::string page = Bytes(20000, 'j');
  struct Case {
    const char* damage;
    std::function<void(const std::string& path)> apply;
    bool size_still_known;  // Size reads the header only
  };
  const auto flip = [](off_t at) {
    return [at](const std::string& path) {
      const int fd = open(path.c_str(), O_RDWR);
      char byte;
      ASSERT_EQ(1, pread(fd, &byte, 1, at));
      byte = static_cast<char>(byte ^ 0x20);
      ASSERT_EQ(1, pwrite(fd, &byte, 1, at));
      close(fd);
    };
  };
  const Case cases[] = {
      {"torn: half of it", [](const std::string& p) { ASSERT_EQ(0, truncate(p.c_str(), 10000)); },
       false},
      {"torn: the header alone", [](const std::string& p) { ASSERT_EQ(0, truncate(p.c_str(), 64)); },
       false},
      {"torn: half a header", [](const std::string& p) { ASSERT_EQ(0, truncate(p.c_str(), 20)); },
       false},
      {"empty", [](const std::string& p) { ASSERT_EQ(0, truncate(p.c_str(), 0)); }, false},
      {"longer", [](const std::string& p) { std::ofstream(p, std::ios::app) << "tail"; }, false},
      {"a byte of the picture", flip(64 + 15000), true},
      {"the last byte", flip(64 + 19999), true},
      {"the length field", flip(16), false},
      {"the magic", flip(0), false},
      {"a plain JPEG file", [&](const std::string& p) { WriteFile(p, "\xff\xd8\xff" + page); },
       false},
      {"another document's page under this name",
       [&](const std::string& p) {
         auto cache = Open();
         cache->Put(other, 0, page.data(), page.size());
         ASSERT_EQ(0, rename(PagePath(other, 0).c_str(), p.c_str()));
       },
       false},
      {"another page of this document under this name",
       [&](const std::string& p) {
         auto cache = Open();
         cache->Put(key, 1, page.data(), page.size());
         ASSERT_EQ(0, rename(PagePath(key, 1).c_str(), p.c_str()));
       },
       false},
      {"a folder", [](const std::string& p) {
         ASSERT_EQ(0, unlink(p.c_str()));
         ASSERT_EQ(0, mkdir(p.c_str(), 0700));
       },
       false},
      {"a named pipe (a reader must not hang)", [](const std::string& p) {
         ASSERT_EQ(0, unlink(p.c_str()));
         ASSERT_EQ(0, mkfifo(p.c_str(), 0600));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    std::filesystem::remove_all(Dir());
    auto cache = Open();
    cache->Put(key, 0, page.data(), page.size());
    c.apply(PagePath(key, 0));
    std::string got;
    EXPECT_FALSE(cache->Get(key, 0, &got));
    EXPECT_EQ(c.size_still_known ? static_cast<int64_t>(page.size()) : -1, cache->Size(key, 0));
    if (std::filesystem::is_directory(PagePath(key, 0))) continue;  // not ours to remove
    cache->Put(key, 0, page.data(), page.size());
    ASSERT_TRUE(cache->Get(key, 0, &got));
    EXPECT_EQ(page, got);
    EXPECT_TRUE(messages_.empty());
  }
}

TEST_F(PageCacheTest, PrivateWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    std::filesystem::remove_all(temp_.path() + "/xdg");
    const mode_t old = umask(mask);
    CacheSettings settings;
    settings.dir = temp_.path() + "/xdg/pdffolder";  // its parent is made too
    auto cache = PageCache::Open(settings, nullptr);
    const DocumentKey key = KeyOf("book");
    cache->Put(key, 0, "page", 4);
    umask(old);
    struct stat st;
    ASSERT_EQ(0, stat(settings.dir.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    ASSERT_EQ(0, stat((settings.dir + "/" + key.Hex() + ".0001").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_TRUE(cache->writable());
  }
}

TEST_F(PageCacheTest, ALinkPlantedInTheFolderIsNeverFollowed) {
  auto cache = Open();
  const DocumentKey key = KeyOf("book");
  const std::string target = temp_.path() + "/precious";
  WriteFile(target, "precious");
  ASSERT_EQ(0, symlink(target.c_str(), PagePath(key, 0).c_str()));
  std::string got;
  EXPECT_FALSE(cache->Get(key, 0, &got));
  EXPECT_EQ(-1, cache->Size(key, 0));
  cache->Put(key, 0, "page", 4);
  EXPECT_EQ("precious", ReadFile(target));
  struct stat st;
  ASSERT_EQ(0, lstat(PagePath(key, 0).c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  ASSERT_TRUE(cache->Get(key, 0, &got));
  EXPECT_EQ("page", got);
  // --clear removes a link, not what it points to.
  ASSERT_EQ(0, symlink(target.c_str(), PagePath(key, 1).c_str()));
  std::string error;
  EXPECT_EQ(2, cache->Clear(&error));
  EXPECT_EQ("precious", ReadFile(target));
  EXPECT_EQ(0, cache->Usage().pages);
}

// Each way of being unusable: one message, and every call still answers
// (a miss, or nothing kept).
TEST_F(PageCacheTest, StepsAsideWithOneMessage) {
  struct Case {
    const char* trouble;
    std::function<void()> before;  // before Open
    std::function<void()> after;   // after Open, before the Puts
    bool skip;                     // not here: permissions do not stop root, only root chowns
  };
  rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  const Case cases[] = {
      {"a file where the folder should be", [&] { WriteFile(Dir(), "x"); }, [] {}, false},
      {"a file where a parent folder should be",
       [&] {
         WriteFile(temp_.path() + "/file", "x");
       },
       [] {}, false},
      {"a folder others may write into",
       [&] { ASSERT_EQ(0, mkdir(Dir().c_str(), 0700)); ASSERT_EQ(0, chmod(Dir().c_str(), 0770)); },
       [] {}, false},
      {"a folder of another user",
       [&] {
         ASSERT_EQ(0, mkdir(Dir().c_str(), 0700));
         if (geteuid() == 0) {
           ASSERT_EQ(0, chown(Dir().c_str(), 65534, 65534));
         }
       },
       [] {}, geteuid() != 0},
      {"a folder the user may not write into",
       [] {}, [&] { ASSERT_EQ(0, chmod(Dir().c_str(), 0500)); }, geteuid() == 0},
      {"a write that fails (file size limit, as a full disk)", [] {},
       [&] {
         const rlimit small = {1000, old_limit.rlim_max};
         setrlimit(RLIMIT_FSIZE, &small);
       },
       false},
  };
  signal(SIGXFSZ, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trouble);
    if (c.skip) continue;
    std::filesystem::remove_all(Dir());
    std::filesystem::remove_all(temp_.path() + "/file");
    messages_.clear();
    c.before();
    CacheSettings settings;
    settings.dir = std::string(c.trouble).find("parent") != std::string::npos
                       ? temp_.path() + "/file/cache"
                       : Dir();
    auto cache =
        PageCache::Open(settings, [this](const std::string& line) { messages_.push_back(line); });
    ASSERT_TRUE(cache);
    c.after();
    const DocumentKey key = KeyOf("book");
    const std::string page = Bytes(5000, 'q');
    cache->Put(key, 0, page.data(), page.size());
    cache->Put(key, 1, page.data(), page.size());
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::string got;
    EXPECT_FALSE(cache->Get(key, 0, &got));
    EXPECT_EQ(-1, cache->Size(key, 1));
    EXPECT_FALSE(cache->writable());
    ASSERT_EQ(1u, messages_.size());
    EXPECT_EQ(0u, messages_[0].find(settings.dir + ": ")) << messages_[0];
    if (std::filesystem::is_directory(Dir())) {
      chmod(Dir().c_str(), 0700);
      // Nothing torn or temporary is left behind.
      for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
        if (entry.path().filename() == "CACHEDIR.TAG") continue;
        ADD_FAILURE() << "left behind: " << entry.path();
      }
    }
  }
  signal(SIGXFSZ, SIG_DFL);
}

// Over its bound, the folder keeps the pages read last.
TEST_F(PageCacheTest, ShrinksLeastRecentlyUsedFirst) {
  // Five more than the ten used in a known order: the least recent go.
  constexpr int kPages = 15;
  constexpr int64_t kPageBytes = 10000;
  // Room for ten pages with their headers; trimming leaves nine tenths.
  auto cache = Open(10 * (kPageBytes + 64));
  const DocumentKey key = KeyOf("book");
  const std::string page = Bytes(kPageBytes, 'l');
  for (int i = 0; i < 10; ++i) cache->Put(key, i, page.data(), page.size());
  EXPECT_EQ(10, cache->Usage().pages);
  // Their use in a known order (a clock tick may hold many Puts): page i
  // used at second i, then page 0 read now.
  for (int i = 0; i < 10; ++i) {
    const struct timespec times[2] = {{1000000 + i, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, PagePath(key, i).c_str(), times, 0));
  }
  std::string got;
  ASSERT_TRUE(cache->Get(key, 0, &got));
  for (int i = 10; i < kPages; ++i) cache->Put(key, i, page.data(), page.size());
  cache->Trim();
  const CacheUsage usage = cache->Usage();
  EXPECT_LE(usage.bytes, usage.bound);
  EXPECT_GE(usage.pages, 8);
  EXPECT_TRUE(cache->Get(key, 0, &got)) << "read last, kept";
  EXPECT_TRUE(cache->Get(key, kPages - 1, &got)) << "written last, kept";
  EXPECT_EQ(-1, cache->Size(key, 1)) << "used longest ago, removed";
}

// One document read or listed through holds at most its share (a quarter
// of the bound): it makes room among its own pages, the least recently used
// first, and pushes out no page of another document.
TEST_F(PageCacheTest, OneDocumentKeepsAtMostItsShare) {
  constexpr int64_t kPage = 10000 + 64;
  auto cache = Open(40 * kPage, 4);
  const std::string page = Bytes(10000, 's');
  const DocumentKey other = KeyOf("other");
  for (uint32_t i = 0; i < 6; ++i) cache->Put(other, i, page.data(), page.size());
  const DocumentKey big = KeyOf("a hundred thousand pages");
  std::string got;
  for (uint32_t i = 0; i < 200; ++i) {
    cache->Put(big, i, page.data(), page.size());
    // Page 0 is read as each page is written: in use, it stays.
    if (i > 0) {
      ASSERT_TRUE(cache->Get(big, 0, &got)) << i;
    }
  }
  int64_t held = 0;
  for (uint32_t i = 0; i < 200; ++i) held += cache->Size(big, i) >= 0 ? kPage : 0;
  EXPECT_LE(held, 10 * kPage);
  EXPECT_GE(held, 8 * kPage);
  EXPECT_EQ(10000, cache->Size(big, 199)) << "written last, kept";
  EXPECT_EQ(-1, cache->Size(big, 1)) << "used longest ago, removed";
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(10000, cache->Size(other, i)) << i;
  // Another process, which counts the folder first, keeps to it too.
  cache = Open(40 * kPage, 4);
  for (uint32_t i = 200; i < 230; ++i) cache->Put(big, i, page.data(), page.size());
  EXPECT_LE(cache->Usage().bytes, 16 * kPage);
  EXPECT_EQ(10000, cache->Size(big, 229));
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(10000, cache->Size(other, i)) << i;
}

TEST_F(PageCacheTest, LeftoverTemporaryFilesGoWithAgeOrClear) {
  auto cache = Open();
  const std::string stale = Dir() + "/.tmp.1.2.3";
  const std::string fresh = Dir() + "/.tmp.4.5.6";
  WriteFile(stale, "torn");
  WriteFile(fresh, "being written");
  const struct timespec old_times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, stale.c_str(), old_times, 0));
  WriteFile(Dir() + "/notes.txt", "not ours");
  cache->Trim();
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(fresh));
  std::string error;
  EXPECT_EQ(0, cache->Clear(&error));
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_TRUE(std::filesystem::exists(Dir() + "/notes.txt"));
}

// Threads and processes that put and get the same pages at once: a reader
// gets a whole page or a miss, never a mix.
TEST_F(PageCacheTest, SharedByThreadsAndProcesses) {
  const DocumentKey key = KeyOf("book");
  // Each writer's bytes differ, so that a mix of two would show.
  const auto run = [&](int writer, int rounds, int64_t bound) {
    auto cache = Open(bound);
    const std::string mine = Bytes(40000, static_cast<char>('a' + writer));
    int bad = 0;
    std::string got;
    for (int round = 0; round < rounds; ++round) {
      const uint32_t page = static_cast<uint32_t>(round % 5);
      cache->Put(key, page, mine.data(), mine.size());
      if (cache->Get(key, page, &got)) {
        const char first = got.empty() ? 0 : got[0];
        if (got != Bytes(40000, first)) ++bad;
      }
      const int64_t size = cache->Size(key, page);
      if (size != -1 && size != 40000) ++bad;
    }
    return bad;
  };
  // A bound of three pages makes them trim all the time, too.
  const int64_t bound = 3 * 40064;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = fork();
    if (pid == 0) _exit(run(10 + p, 200, bound) == 0 ? 0 : 1);
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  std::vector<int> bad(4, 0);
  {
    auto shared = Open(bound);
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        const std::string mine = Bytes(40000, static_cast<char>('a' + t));
        std::string got;
        for (int round = 0; round < 200; ++round) {
          const uint32_t page = static_cast<uint32_t>(round % 5);
          shared->Put(key, page, mine.data(), mine.size());
          if (shared->Get(key, page, &got) && got != Bytes(40000, got[0])) ++bad[t];
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int count : bad) EXPECT_EQ(0, count);
  EXPECT_TRUE(messages_.empty());
  auto cache = Open(bound);
  cache->Trim();
  EXPECT_LE(cache->Usage().bytes, bound);
}

// A file system of its own (a tmpfs mounted with options in a mount
// namespace of a child process), where body runs; body's return is its
// failures, one a line. "skip: why" where no such namespace can be had.
std::string OnFileSystemOfItsOwn(const std::string& root, const std::string& options,
                                 const std::function<std::string()>& body) {
  if (mkdir(root.c_str(), 0700) != 0) return std::string("mkdir: ") + std::strerror(errno);
  int fds[2];
  if (pipe(fds) != 0) return "pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string result;
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    bool ok = unshare(CLONE_NEWNS) == 0;
    if (!ok) {
      // Not root: a user namespace of its own, where it is.
      ok = unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
      WriteFile("/proc/self/setgroups", "deny");
      WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
      WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    ok = ok && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("pdffolder-test", root.c_str(), "tmpfs", 0, options.c_str()) == 0;
    result = ok ? body() : std::string("skip: no file system of its own (") +
                               std::strerror(errno) + ")";
    if (write(fds[1], result.data(), result.size()) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) result.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result += "the child died\n";
  return result;
}

#define ON_FILE_SYSTEM_OF_ITS_OWN(root, options, ...)                              \
  do {                                                                              \
    const std::string failures = OnFileSystemOfItsOwn(root, options, __VA_ARGS__); \
    if (failures.rfind("skip: ", 0) == 0) GTEST_SKIP() << failures;            \
    EXPECT_EQ("", failures);                                                   \
  } while (0)

// What df shows: the share of the file system in use, in percent.
double PercentUsed(const std::string& path) {
  struct statvfs fs;
  if (statvfs(path.c_str(), &fs) != 0) return 100;
  const double used = static_cast<double>(fs.f_blocks - fs.f_bfree);
  return 100 * used / (used + static_cast<double>(fs.f_bavail));
}

// On a small file system: never more than a tenth of what it could give the
// cache, never its last 5%, and a cache that finds it full trims itself
// before it steps aside.
TEST_F(PageCacheTest, NeverFillsASmallFileSystem) {
  const std::string root = temp_.path() + "/small";
  ON_FILE_SYSTEM_OF_ITS_OWN(root, "size=4m", [&]() -> std::string {
    std::string failures;
    const auto expect = [&failures](bool ok, const std::string& what) {
      if (!ok) failures += what + "\n";
    };
    const std::string page = Bytes(100000, 'd');
    const std::string ballast = root + "/ballast";
    struct Case {
      const char* what;
      int64_t ballast;  // bytes written beside the cache first
    };
    const Case cases[] = {
        {"an empty file system", 0},
        {"one that is 90% full", 3700000},
        {"one that is 94% full", 3900000},
    };
    for (const Case& c : cases) {
      std::filesystem::remove_all(root + "/cache");
      std::filesystem::remove(ballast);
      if (c.ballast > 0) WriteFile(ballast, std::string(static_cast<size_t>(c.ballast), 'b'));
      CacheSettings settings;
      settings.dir = root + "/cache";
      settings.document_share = 1;
      std::vector<std::string> said;
      auto cache =
          PageCache::Open(settings, [&said](const std::string& line) { said.push_back(line); });
      double worst = 0;
      for (uint32_t i = 0; i < 40; ++i) {
        cache->Put(KeyOf("book"), i, page.data(), page.size());
        worst = std::max(worst, PercentUsed(root));
      }
      const CacheUsage usage = cache->Usage();
      expect(worst <= 95, std::string(c.what) + ": the file system reached " +
                              std::to_string(worst) + "%");
      expect(usage.bytes <= usage.bound, std::string(c.what) + ": " +
                                             std::to_string(usage.bytes) + " bytes kept, bound " +
                                             std::to_string(usage.bound));
      expect(said.size() <= 1, std::string(c.what) + ": more than one message");
    }
    // Pages kept while there was room, then the disk filled by something
    // else: the next process trims them away before it steps aside.
    std::filesystem::remove_all(root + "/cache");
    std::filesystem::remove(ballast);
    CacheSettings settings;
    settings.dir = root + "/cache";
    settings.document_share = 1;
    {
      auto cache = PageCache::Open(settings, nullptr);
      for (uint32_t i = 0; i < 4; ++i) cache->Put(KeyOf("book"), i, page.data(), page.size());
    }
    const int64_t kept = PageCache::Inspect(settings).bytes;
    expect(kept >= 300000, "no pages kept to begin with: " + std::to_string(kept));
    // As full as can be: a write would fail.
    WriteFile(ballast, std::string(4 << 20, 'b'));
    std::vector<std::string> said;
    auto cache =
        PageCache::Open(settings, [&said](const std::string& line) { said.push_back(line); });
    cache->Put(KeyOf("other"), 0, page.data(), page.size());
    expect(PageCache::Inspect(settings).bytes < kept, "nothing trimmed on a full disk");
    expect(said.size() <= 1, "more than one message");
    expect(PercentUsed(root) < 100, "the file system is left full");
    return failures;
  });
}

// A folder of another user's that this one may not look into is named
// once, with the system's word, however XDG_CACHE_HOME spells it.
TEST_F(PageCacheTest, AFolderOfAnotherUserIsNamedOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to be another user";
  ASSERT_EQ(0, chmod(temp_.path().c_str(), 0755));
  const std::string home = temp_.path() + "/home";
  ASSERT_EQ(0, mkdir(home.c_str(), 0700));
  ASSERT_EQ(0, mkdir((home + "/pdffolder").c_str(), 0700));
  for (const std::string& dir : {home + "/pdffolder", home + "//pdffolder/"}) {
    SCOPED_TRACE(dir);
    int said[2];
    ASSERT_EQ(0, pipe(said));
    const pid_t pid = fork();
    if (pid == 0) {
      close(said[0]);
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
      CacheSettings settings;
      settings.dir = dir;
      auto cache = PageCache::Open(settings, [&](const std::string& line) {
        if (write(said[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
      });
      _exit(cache && !cache->writable() ? 0 : 4);
    }
    close(said[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = read(said[0], buffer, sizeof(buffer))) > 0;) message.append(buffer, n);
    close(said[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(dir + ": Permission denied; rendered pages are not kept", message);
  }
}

// The folder of the cache is never one reached through a link that someone
// else could have planted, nor a folder the cache did not make; and the
// cache makes no folder in a folder of another user.
TEST_F(PageCacheTest, NeverUsesOrHarmsAFolderItDidNotMake) {
  const std::string home = temp_.path() + "/home";
  const std::string target = temp_.path() + "/precious";
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool used;               // pages are kept
    const char* said;        // in the one message when not used
    bool root_only;          // only root can make the files of another user
  };
  const auto make_target = [&] {
    ASSERT_EQ(0, mkdir(target.c_str(), 0755));
    WriteFile(target + "/notes.txt", "mine");
    WriteFile(target + "/.tmp.draft", "mine too");
    const struct timespec old_times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (target + "/.tmp.draft").c_str(), old_times, 0));
  };
  const Case cases[] = {
      {"a link as the folder, in a folder others may write into",
       [&] {
         make_target();
         ASSERT_EQ(0, chmod(home.c_str(), 0777));
         ASSERT_EQ(0, symlink(target.c_str(), (home + "/pdffolder").c_str()));
       },
       false, "others may write into", false},
      {"another user's link in a sticky shared folder",
       [&] {
         make_target();
         ASSERT_EQ(0, chmod(home.c_str(), 01777));
         ASSERT_EQ(0, symlink(target.c_str(), (home + "/pdffolder").c_str()));
         ASSERT_EQ(0, lchown((home + "/pdffolder").c_str(), 65534, 65534));
       },
       false, "a link of", true},
      {"the user's own link to a folder of other files",
       [&] {
         make_target();
         ASSERT_EQ(0, symlink(target.c_str(), (home + "/pdffolder").c_str()));
       },
       false, "not the page cache's", false},
      {"a folder of other files", [&] {
         make_target();
         ASSERT_EQ(0, rename(target.c_str(), (home + "/pdffolder").c_str()));
       },
       false, "not the page cache's", false},
      {"a folder others may write into: its owner and mode are named",
       [&] {
         ASSERT_EQ(0, mkdir((home + "/pdffolder").c_str(), 0700));
         ASSERT_EQ(0, chmod((home + "/pdffolder").c_str(), 0777));
       },
       false, "mode 0777", false},
      {"a home of another user (root with that user's HOME)",
       [&] {
         ASSERT_EQ(0, chmod(home.c_str(), 0755));
         ASSERT_EQ(0, chown(home.c_str(), 65534, 65534));
       },
       false, "belongs to", true},
      {"the user's own link to an empty folder (a cache moved to another disk)",
       [&] {
         ASSERT_EQ(0, mkdir(target.c_str(), 0700));
         ASSERT_EQ(0, symlink(target.c_str(), (home + "/pdffolder").c_str()));
       },
       true, "", false},
      {"a folder made by an older pdffolder, without the tag",
       [&] {
         ASSERT_EQ(0, mkdir((home + "/pdffolder").c_str(), 0700));
         WriteFile(home + "/pdffolder/0123456789abcdef0123456789abcdef.0001", "an old page");
       },
       true, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.root_only && geteuid() != 0) continue;
    std::filesystem::remove_all(home);
    std::filesystem::remove_all(target);
    ASSERT_EQ(0, mkdir(home.c_str(), 0700));
    c.plant();
    struct stat before;
    const bool had_target = stat(target.c_str(), &before) == 0;
    std::vector<std::string> said;
    CacheSettings settings;
    settings.dir = home + "/pdffolder";
    // Through the cache's own subfolder when home is another user's.
    if (std::string(c.what).find("HOME") != std::string::npos) settings.dir = home + "/.cache/pdffolder";
    auto cache =
        PageCache::Open(settings, [&said](const std::string& line) { said.push_back(line); });
    cache->Put(KeyOf("book"), 0, "page", 4);
    cache->Trim();
    std::string error;
    const int64_t cleared = cache->Clear(&error);
    std::string got;
    EXPECT_EQ(c.used, cache->Get(KeyOf("book"), 0, &got) || cleared == 1);
    if (!c.used) {
      EXPECT_EQ(-1, cleared);
      ASSERT_EQ(1u, said.size());
      EXPECT_NE(std::string::npos, said[0].find(c.said)) << said[0];
      EXPECT_EQ(said[0].find(settings.dir), said[0].rfind(settings.dir)) << "named twice";
      EXPECT_FALSE(std::filesystem::exists(home + "/.cache"));
    } else {
      EXPECT_TRUE(said.empty());
      EXPECT_TRUE(std::filesystem::exists(settings.dir + "/CACHEDIR.TAG"));
    }
    if (had_target && !c.used) {
      // Not chmod'ed, nothing removed, nothing written.
      struct stat after;
      ASSERT_EQ(0, stat(target.c_str(), &after));
      EXPECT_EQ(before.st_mode, after.st_mode);
      EXPECT_TRUE(std::filesystem::exists(target + "/.tmp.draft"));
      EXPECT_EQ(2, std::distance(std::filesystem::directory_iterator(target),
                                 std::filesystem::directory_iterator()));
    }
    if (std::filesystem::exists(home)) chown(home.c_str(), geteuid(), getegid());
  }
  // A folder that cannot be made says why, in the system's words.
  const std::string root = temp_.path() + "/readonly";
  ON_FILE_SYSTEM_OF_ITS_OWN(root, "size=1m,mode=0755,ro", [&]() -> std::string {
    std::vector<std::string> said;
    CacheSettings settings;
    settings.dir = root + "/xdg/pdffolder";
    auto cache =
        PageCache::Open(settings, [&said](const std::string& line) { said.push_back(line); });
    if (said.size() != 1) return "not one message\n";
    if (said[0].find("cannot make " + root + "/xdg (Read-only file system)") ==
        std::string::npos) {
      return "said: " + said[0] + "\n";
    }
    return "";
  });
}

// What --clear cannot remove, it reports; a folder under a page's name is
// neither removed nor a reason for the cache to step aside.
TEST_F(PageCacheTest, ClearReportsWhatStaysAndForeignEntriesAreSkipped) {
  const DocumentKey key = KeyOf("book");
  auto cache = Open();
  ASSERT_EQ(0, mkdir(PagePath(key, 1).c_str(), 0700));
  for (uint32_t i = 0; i < 3; ++i) cache->Put(key, i, "page", 4);
  EXPECT_TRUE(cache->writable());
  std::string got;
  EXPECT_TRUE(cache->Get(key, 2, &got));
  EXPECT_TRUE(messages_.empty());
  std::string error;
  std::vector<std::string> stays;
  EXPECT_EQ(2, cache->Clear(&error, &stays));
  ASSERT_EQ(1u, stays.size());
  EXPECT_EQ(key.Hex() + ".0002: a folder, not a page; left alone", stays[0]);
  EXPECT_TRUE(std::filesystem::is_directory(PagePath(key, 1)));

  // A cache on a file system that turned read-only keeps its pages.
  const std::string root = temp_.path() + "/turns-readonly";
  ON_FILE_SYSTEM_OF_ITS_OWN(root, "size=1m", [&]() -> std::string {
    CacheSettings settings;
    settings.dir = root + "/cache";
    {
      auto writer = PageCache::Open(settings, nullptr);
      for (uint32_t i = 0; i < 3; ++i) writer->Put(key, i, "page", 4);
    }
    if (mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return std::string("skip: remount: ") + std::strerror(errno);
    }
    auto reader = PageCache::Open(settings, nullptr);
    std::string error;
    std::vector<std::string> stays;
    const int64_t removed = reader->Clear(&error, &stays);
    if (removed != 0 || stays.size() < 3) return "removed " + std::to_string(removed) + "\n";
    if (stays[0].find("Read-only file system") == std::string::npos) return stays[0] + "\n";
    return "";
  });
}

// Where flock fails (NFS without its lock daemon) the cache is trimmed all
// the same.
TEST_F(PageCacheTest, TrimsWithoutLocks) {
  no_locks = true;
  auto cache = Open(5 * (10000 + 64));
  const std::string page = Bytes(10000, 'n');
  for (uint32_t i = 0; i < 20; ++i) cache->Put(KeyOf("book"), i, page.data(), page.size());
  cache->Trim();
  const CacheUsage usage = cache->Usage();
  no_locks = false;
  EXPECT_LE(usage.bytes, usage.bound);
  EXPECT_GE(usage.pages, 3);
}

// Trimming removes first what will never be asked for (pages of a PDF file
// that is gone or was replaced) and what is not a page of the cache's (a
// huge or future-dated file under a page's name), before pages in use.
TEST_F(PageCacheTest, DeadDocumentsAndJunkGoFirst) {
  const std::string page = Bytes(10000, 'z');
  const int64_t kPage = 10000 + 64;
  const std::string a = temp_.path() + "/a.pdf";
  const std::string b = temp_.path() + "/b.pdf";
  WriteFile(a, "%PDF a");
  WriteFile(b, "%PDF b");
  const auto key_of = [](const std::string& path, FileIdentity* identity) {
    const int fd = open(path.c_str(), O_RDONLY);
    const DocumentKey key = KeyForFile(fd, kBuild, kBudget, identity);
    close(fd);
    return key;
  };
  FileIdentity a_id, b_id;
  const DocumentKey a_key = key_of(a, &a_id);
  const DocumentKey b_key = key_of(b, &b_id);
  {
    auto cache = Open(20 * kPage);
    cache->SetSource(b_key, b, b_id);
    for (uint32_t i = 0; i < 5; ++i) cache->Put(b_key, i, page.data(), page.size());
    cache->SetSource(a_key, a, a_id);
    for (uint32_t i = 0; i < 5; ++i) cache->Put(a_key, i, page.data(), page.size());
  }
  // a.pdf replaced (renamed over), b.pdf untouched: a's pages go, however
  // recently used, and with the cache far below its bound.
  WriteFile(a + ".new", "%PDF a, second edition");
  ASSERT_EQ(0, rename((a + ".new").c_str(), a.c_str()));
  {
    auto cache = Open(20 * kPage);
    cache->Trim();
    EXPECT_EQ(-1, cache->Size(a_key, 0));
    EXPECT_EQ(10000, cache->Size(b_key, 4));
  }
  // b.pdf removed: its pages go too.
  ASSERT_EQ(0, unlink(b.c_str()));
  {
    auto cache = Open(20 * kPage);
    cache->Trim();
    EXPECT_EQ(0, cache->Usage().pages);
  }

  // Junk under pages' names: a sparse file of 100 GiB, and a small one
  // dated in the year 2100, push out no page.
  auto cache = Open(10 * kPage);
  const DocumentKey key = KeyOf("book");
  for (uint32_t i = 0; i < 9; ++i) cache->Put(key, i, page.data(), page.size());
  const std::string huge = Dir() + "/" + KeyOf("huge").Hex() + ".0001";
  const int fd = open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_EQ(0, ftruncate(fd, int64_t{100} << 30));
  close(fd);
  const std::string future = Dir() + "/" + KeyOf("future").Hex() + ".0001";
  WriteFile(future, Bytes(kPage, 'f'));
  const struct timespec in_2100[2] = {{4102444800, 0}, {4102444800, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, future.c_str(), in_2100, 0));
  cache->Put(key, 9, page.data(), page.size());
  cache->Trim();
  EXPECT_FALSE(std::filesystem::exists(huge));
  EXPECT_FALSE(std::filesystem::exists(future));
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(10000, cache->Size(key, i)) << i;
}

TEST(CacheSettingsTest, SizesAndSwitches) {
  struct SizeCase {
    const char* text;
    int64_t bytes;  // -1: refused
  };
  const SizeCase sizes[] = {
      {"1073741824", 1073741824}, {"512M", 512 << 20}, {"1G", 1 << 30},
      {"800k", 800 << 10},        {"2GiB", int64_t{2} << 30}, {"3T", int64_t{3} << 40},
      {"100B", 100},              {"0", 0},            {"", -1},
      {"-1G", -1},                {"G", -1},           {"12X", -1},
      {"1GG", -1},                {"nan", -1},         {"9e30", -1},
      // Whole numbers only: no fraction, exponent, base or sign, and no
      // number too large for the unit.
      {"1.5G", -1},               {"0.5", -1},         {"1e-9", -1},
      {"0x10", -1},               {"0x1p30", -1},      {"+5M", -1},
      {" 5M", -1},                {"5 M", -1},         {"9999999T", -1},
      {"99999999999999999999", -1},
  };
  for (const SizeCase& c : sizes) {
    SCOPED_TRACE(c.text);
    int64_t bytes = -1;
    std::string error;
    EXPECT_EQ(c.bytes >= 0, ParseCacheSize(c.text, &bytes, &error));
    if (c.bytes >= 0) {
      EXPECT_EQ(c.bytes, bytes);
    } else {
      EXPECT_NE(std::string::npos, error.find(c.text));
    }
  }
  CacheSettings settings;
  std::string error;
  EXPECT_TRUE(ApplyCacheOption("cache", "off", &settings, &error));
  EXPECT_FALSE(settings.enabled);
  EXPECT_TRUE(ApplyCacheOption("cache", "on", &settings, &error));
  EXPECT_TRUE(settings.enabled);
  EXPECT_FALSE(ApplyCacheOption("cache", "maybe", &settings, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(ApplyCacheOption("cache_size", "2G", &settings, &error));
  EXPECT_EQ(int64_t{2} << 30, settings.max_bytes);
  EXPECT_TRUE(ApplyCacheOption("no-cache", "", &settings, &error));
  EXPECT_FALSE(settings.enabled);
  EXPECT_FALSE(ApplyCacheOption("prefetch", "2", &settings, &error));
  EXPECT_TRUE(error.empty());
}

TEST(CacheSettingsTest, FolderFollowsXdgCacheHomeWhenAbsolute) {
  const char* old_xdg = std::getenv("XDG_CACHE_HOME");
  const std::string saved_xdg = old_xdg != nullptr ? old_xdg : "";
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home != nullptr ? old_home : "";
  setenv("HOME", "/home/reader", 1);
  setenv("XDG_CACHE_HOME", "/var/cache/reader", 1);
  EXPECT_EQ("/var/cache/reader/pdffolder", DefaultCacheDir());
  setenv("XDG_CACHE_HOME", "relative/cache", 1);
  EXPECT_EQ("/home/reader/.cache/pdffolder", DefaultCacheDir());
  setenv("XDG_CACHE_HOME", "", 1);
  EXPECT_EQ("/home/reader/.cache/pdffolder", DefaultCacheDir());
  unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ("/home/reader/.cache/pdffolder", DefaultCacheDir());
  if (old_xdg != nullptr) setenv("XDG_CACHE_HOME", saved_xdg.c_str(), 1);
  if (old_home != nullptr) setenv("HOME", saved_home.c_str(), 1);
}

TEST(RendererBuildTest, NamesTheAddonsBuild) {
  host::TempDir temp;
  // Not loaded: the library file's bytes stand for its build.
  WriteFile(temp.path() + "/a.so", "one build");
  WriteFile(temp.path() + "/b.so", "another build");
  const std::string a = RendererBuild(temp.path() + "/a.so");
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, RendererBuild(temp.path() + "/a.so"));
  EXPECT_NE(a, RendererBuild(temp.path() + "/b.so"));
  EXPECT_EQ("", RendererBuild(temp.path() + "/missing.so"));
  // Loaded: its GNU build-id, and those of the libraries that render.
  void* addon = dlopen(PDFFOLDER_ADDON, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, addon) << dlerror();
  const std::string loaded = RendererBuild(PDFFOLDER_ADDON);
  EXPECT_EQ(0u, loaded.find("addon build-id=")) << loaded;
  EXPECT_NE(std::string::npos, loaded.find("libpoppler.so")) << loaded;
  EXPECT_NE(std::string::npos, loaded.find("libjpeg.so")) << loaded;
  dlclose(addon);
}

}  // namespace
}  // namespace cache
}  // namespace pdffolder
