// SPDX-License-Identifier: GPL-2.0-or-later
// The way to the cache folder and the verdict on it: whose it is, whether
// it is the cache's, and what the cache leaves alone.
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

namespace pdffolder {
namespace cache {
namespace {

// Opens a PageCache on folders laid out in different ways and checks whether it takes them, what
// it says through its message callback, and that foreign files stay untouched. The fixture adds
// nothing to CacheTest, whose temp_ holds the folders and whose Open() collects messages in
// messages_; tests that need another folder or their own callback call PageCache::Open directly.
// Cases with files or ids of another user need root and are passed over without it. The last test
// hands a filled cache to tar.
class CacheFolderTest : public CacheTest {};

// A folder of another user's that this one may not look into is named
// once, with the system's word, however XDG_CACHE_HOME spells it.
TEST_F(CacheFolderTest, AFolderOfAnotherUserIsNamedOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to be another user";
  // The child below runs as user 65534 and must get through the temporary folder, so that the
  // refusal comes from the 0700 of home.
  ASSERT_EQ(0, chmod(temp_.path().c_str(), 0755));
  const std::string home = temp_.path() + "/home";
  ASSERT_EQ(0, mkdir(home.c_str(), 0700));
  ASSERT_EQ(0, mkdir((home + "/pdffolder").c_str(), 0700));
  // Both spellings lead to the same folder. The message has to quote the one it was given, doubled
  // slash and all.
  for (const std::string& dir : {home + "/pdffolder", home + "//pdffolder/"}) {
    SCOPED_TRACE(dir);
    int said[2];
    ASSERT_EQ(0, pipe(said));
    // Only a child gives up root, because the parent still needs it for the second spelling. The
    // pipe carries the message back, as the two share no memory after the fork.
    const pid_t pid = fork();
    if (pid == 0) {
      close(said[0]);
      // The group goes first: once the user id is no longer root's, the process may not change its
      // groups. Exit status 2 means the ids did not change, 3 a short write to the pipe, 4 a cache
      // that is null or writable.
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
      CacheSettings settings;
      settings.dir = dir;
      auto cache = PageCache::Open(settings, [&](const std::string& line) {
        if (write(said[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
      });
      // An unusable folder still gives a cache object, just not a writable one. _exit leaves at
      // once, without the exit handlers and destructors copied from the parent.
      _exit(cache && !cache->writable() ? 0 : 4);
    }
    // With this end left open in the parent, the read loop would never see the end of the pipe and
    // would hang.
    close(said[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = read(said[0], buffer, sizeof(buffer))) > 0;) message.append(buffer, n);
    close(said[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The whole output is compared, so a second message would be appended and fail here.
    EXPECT_EQ(dir + ": Permission denied; rendered pages are not kept", message);
  }
}

// The folder of the cache is never one reached through a link that someone
// else could have planted, nor a folder the cache did not make; and the
// cache makes no folder in a folder of another user.
TEST_F(CacheFolderTest, NeverUsesOrHarmsAFolderItDidNotMake) {
  const std::string home = temp_.path() + "/home";
  const std::string target = temp_.path() + "/precious";
  // One layout and the verdict expected on it. plant runs on a fresh, empty home of mode 0700,
  // with no target folder present.
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool used;         // pages are kept
    const char* said;  // in the one message when not used
    bool root_only;    // only root can make the files of another user
  };
  // Puts exactly two files into target, which the count after the run relies on. The draft has a
  // temporary file's name and a date 1000 seconds after the epoch, so a Trim that wrongly took
  // this folder for the cache's would remove it as a stale leftover.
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
         // Without the sticky bit, anyone who may write into home could swap the link, so even a
         // link of the user's own is refused.
         ASSERT_EQ(0, chmod(home.c_str(), 0777));
         ASSERT_EQ(0, symlink(target.c_str(), (home + "/pdffolder").c_str()));
       },
       false, "others may write into", false},
      {"another user's link in a sticky shared folder",
       [&] {
         make_target();
         // In a sticky folder only an entry's owner, the folder's owner or root can replace it, so
         // here the verdict turns on who owns the link.
         ASSERT_EQ(0, chmod(home.c_str(), 01777));
         ASSERT_EQ(0, symlink(target.c_str(), (home + "/pdffolder").c_str()));
         // lchown changes the link itself; chown would follow it and give target away instead.
         ASSERT_EQ(0, lchown((home + "/pdffolder").c_str(), 65534, 65534));
       },
       false, "a link of", true},
      {"the user's own link to a folder of other files",
       [&] {
         make_target();
         ASSERT_EQ(0, symlink(target.c_str(), (home + "/pdffolder").c_str()));
       },
       false, "not the page cache's", false},
      {"a folder of other files",
       [&] {
         make_target();
         // The rename leaves nothing at target, so had_target is false and the comparison of
         // target at the end of the loop is passed over.
         ASSERT_EQ(0, rename(target.c_str(), (home + "/pdffolder").c_str()));
       },
       false, "not the page cache's", false},
      {"a folder others may write into: its owner and mode are named",
       [&] {
         ASSERT_EQ(0, mkdir((home + "/pdffolder").c_str(), 0700));
         // chmod sets the mode apart from mkdir because the umask takes bits from mkdir's: under
         // 022, 0777 would become 0755.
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
      {"a folder marked by an older pdffolder, with a file of the user's",
       [&] {
         ASSERT_EQ(0, mkdir((home + "/pdffolder").c_str(), 0700));
         // The mark decides: with it, notes.txt does not turn the folder down, as it does in the
         // case of a folder of other files.
         WriteFile(home + "/pdffolder/.pdffolder-cache", "pdffolder page cache 1\nold words\n");
         WriteFile(home + "/pdffolder/notes.txt", "mine");
       },
       true, "", false},
      {"another program's cache folder (its own CACHEDIR.TAG)",
       [&] {
         ASSERT_EQ(0, mkdir((home + "/pdffolder").c_str(), 0700));
         // The signature line is the same for each program that follows the CACHEDIR.TAG
         // convention, so it cannot show that the folder is this cache's.
         WriteFile(home + "/pdffolder/CACHEDIR.TAG",
                   "Signature: 8a477f597d28d172789f06886806bc55\n# made by another program\n");
       },
       false, "not the page cache's", false},
      {"a link as CACHEDIR.TAG, to a file that reads as the cache's",
       [&] {
         CacheSettings elsewhere;
         elsewhere.dir = temp_.path() + "/elsewhere";
         // Opening a cache elsewhere writes a genuine tag, so the content behind the link is right
         // and the link itself is what must be refused.
         ASSERT_TRUE(PageCache::Open(elsewhere, nullptr)->writable());
         ASSERT_EQ(0, mkdir((home + "/pdffolder").c_str(), 0700));
         ASSERT_EQ(0, symlink((elsewhere.dir + "/CACHEDIR.TAG").c_str(),
                              (home + "/pdffolder/CACHEDIR.TAG").c_str()));
       },
       false, "not the page cache's", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Goes on to the next case, where GTEST_SKIP would end the whole test.
    if (c.root_only && geteuid() != 0) continue;
    // remove_all takes away a link and not what it points to, so target needs its own removal.
    std::filesystem::remove_all(home);
    std::filesystem::remove_all(target);
    ASSERT_EQ(0, mkdir(home.c_str(), 0700));
    c.plant();
    struct stat before;
    // Taken after plant and before Open, so that a change of mode made by the cache shows up.
    const bool had_target = stat(target.c_str(), &before) == 0;
    std::vector<std::string> said;
    CacheSettings settings;
    settings.dir = home + "/pdffolder";
    // Through the cache's own subfolder when home is another user's.
    if (std::string(c.what).find("HOME") != std::string::npos)
      settings.dir = home + "/.cache/pdffolder";
    auto cache =
        PageCache::Open(settings, [&said](const std::string& line) { said.push_back(line); });
    // These calls are made on a refused cache too: they must keep nothing and add no second
    // message.
    cache->Put(KeyOf("book"), 0, "page", 4);
    cache->Trim();
    std::string error;
    const int64_t cleared = cache->Clear(&error);
    std::string got;
    // Clear has already run, so a kept page shows as one page removed. A refused folder gives a
    // miss and -1.
    EXPECT_EQ(c.used, cache->Get(KeyOf("book"), 0, &got) || cleared == 1);
    if (!c.used) {
      EXPECT_EQ(-1, cleared);
      ASSERT_EQ(1u, said.size());
      EXPECT_NE(std::string::npos, said[0].find(c.said)) << said[0];
      EXPECT_EQ(said[0].find(settings.dir), said[0].rfind(settings.dir)) << "named twice";
      // For a home of another user, the missing .cache folder must not have been made on the way.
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
      // The two are notes.txt and .tmp.draft; a tag or page written through the link would make it
      // three.
      EXPECT_EQ(2, std::distance(std::filesystem::directory_iterator(target),
                                 std::filesystem::directory_iterator()));
    }
    if (std::filesystem::exists(home)) chown(home.c_str(), geteuid(), getegid());
  }
  // A folder that cannot be made says why, in the system's words.
  const std::string root = temp_.path() + "/readonly";
  // A read-only mount stops root as well, which a folder mode would not. The body runs in a child,
  // so it returns its failures as text instead of using EXPECT.
  ON_FILE_SYSTEM_OF_ITS_OWN(root, "size=1m,mode=0755,ro", [&]() -> std::string {
    std::vector<std::string> said;
    CacheSettings settings;
    settings.dir = root + "/xdg/pdffolder";
    auto cache =
        PageCache::Open(settings, [&said](const std::string& line) { said.push_back(line); });
    if (said.size() != 1) return "not one message\n";
    // The message names xdg, the first folder that is missing, and not the pdffolder below it.
    if (said[0].find("cannot make " + root + "/xdg (Read-only file system)") == std::string::npos) {
      return "said: " + said[0] + "\n";
    }
    return "";
  });
}

// A folder written by an older pdffolder (its mark, its pages in their
// format, a source record) is taken on: marked anew, its pages missed, and
// trimmed as junk once room is needed, before any page of now.
TEST_F(CacheFolderTest, AnOlderBuildsFolderIsTakenOnAndItsPagesMiss) {
  ASSERT_EQ(0, mkdir(Dir().c_str(), 0700));
  WriteFile(Dir() + "/.pdffolder-cache", "pdffolder page cache 1\nold words\n");
  DocumentKey old_key;
  old_key.valid = true;
  old_key.digest[0] = 0xab;
  const std::string old_page = Dir() + "/" + old_key.Hex() + ".0001";
  const std::string page = Bytes(10000, 'o');
  // Header and page make 10064 bytes, as much as a page of now takes up. The replace covers nine
  // bytes and leaves the header's length at 64.
  std::string old_header(64, '\0');
  old_header.replace(0, 9, "pdffpage\x01");  // its magic and format 1
  WriteFile(old_page, old_header + page);
  WriteFile(Dir() + "/." + old_key.Hex() + ".src",
            "pdffolder source 1\n1 2 3 4 5\n" + temp_.path() + "\n");
  // The bound is 100640 bytes, exactly ten pages of 10064. With the old page an eleventh, one has
  // to go, and the checks at the end want it to be the old one.
  auto cache = Open(10 * (10000 + 64));
  ASSERT_TRUE(cache->writable());
  EXPECT_TRUE(messages_.empty());
  EXPECT_TRUE(std::filesystem::exists(Dir() + "/CACHEDIR.TAG"));
  EXPECT_TRUE(std::filesystem::exists(Dir() + "/.pdffolder-cache"))
      << "an older build still finds it";
  std::string got;
  EXPECT_FALSE(cache->Get(old_key, 0, &got));
  EXPECT_EQ(-1, cache->Size(old_key, 0));
  // The old file is counted as a page though it is never served.
  EXPECT_EQ(1, cache->Usage().pages);
  const DocumentKey key = KeyOf("book");
  for (uint32_t i = 0; i < 10; ++i) cache->Put(key, i, page.data(), page.size());
  EXPECT_FALSE(std::filesystem::exists(old_page));
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(10000, cache->Size(key, i)) << i;
}

// The tag is the standard's: tar --exclude-caches keeps the folder and its
// tag, and leaves the pages out.
TEST_F(CacheFolderTest, BackupsLeaveThePagesOut) {
  if (std::system("tar --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tar";
  auto cache = Open();
  const DocumentKey key = KeyOf("book");
  cache->Put(key, 0, "page", 4);
  // Packs the folder under its relative name and lists the archive at once. If popen fails the
  // list is empty, and the first check below fails.
  const auto listed = [&](const std::string& options) {
    const std::string command =
        "tar " + options + " -cf - -C '" + temp_.path() + "' cache | tar -tf -";
    std::string list;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    for (size_t n; pipe != nullptr && (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
      list.append(buffer, n);
    }
    if (pipe != nullptr) pclose(pipe);
    return list;
  };
  const std::string name = key.Hex() + ".0001";
  // Shows that the page is listed without the option, so its absence below is the option's doing.
  EXPECT_NE(std::string::npos, listed("").find(name));
  const std::string excluded = listed("--exclude-caches");
  EXPECT_EQ(std::string::npos, excluded.find(name)) << excluded;
  EXPECT_NE(std::string::npos, excluded.find("cache/CACHEDIR.TAG")) << excluded;
}

}  // namespace
}  // namespace cache
}  // namespace pdffolder
