// SPDX-License-Identifier: GPL-2.0-or-later
// The page cache on a folder of its own: what it keeps, what it refuses to
// serve, how it shrinks, and how it steps aside.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cache/cache_test_support.h"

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

class PageCacheTest : public CacheTest {};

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
      {"torn: the header alone",
       [](const std::string& p) { ASSERT_EQ(0, truncate(p.c_str(), 64)); }, false},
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
      {"a folder",
       [](const std::string& p) {
         ASSERT_EQ(0, unlink(p.c_str()));
         ASSERT_EQ(0, mkdir(p.c_str(), 0700));
       },
       false},
      {"a named pipe (a reader must not hang)",
       [](const std::string& p) {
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
      {"a file where a parent folder should be", [&] { WriteFile(temp_.path() + "/file", "x"); },
       [] {}, false},
      {"a folder others may write into",
       [&] {
         ASSERT_EQ(0, mkdir(Dir().c_str(), 0700));
         ASSERT_EQ(0, chmod(Dir().c_str(), 0770));
       },
       [] {}, false},
      {"a folder of another user",
       [&] {
         ASSERT_EQ(0, mkdir(Dir().c_str(), 0700));
         if (geteuid() == 0) {
           ASSERT_EQ(0, chown(Dir().c_str(), 65534, 65534));
         }
       },
       [] {}, geteuid() != 0},
      {"a folder the user may not write into", [] {},
       [&] { ASSERT_EQ(0, chmod(Dir().c_str(), 0500)); }, geteuid() == 0},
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
      expect(worst <= 95,
             std::string(c.what) + ": the file system reached " + std::to_string(worst) + "%");
      expect(usage.bytes <= usage.bound, std::string(c.what) + ": " + std::to_string(usage.bytes) +
                                             " bytes kept, bound " + std::to_string(usage.bound));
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

}  // namespace
}  // namespace cache
}  // namespace pdffolder
