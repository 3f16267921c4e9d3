// SPDX-License-Identifier: GPL-2.0-or-later
#define FUSE_USE_VERSION 31

#include "cli/mount/options.h"

#include <fuse.h>
#include <fuse_lowlevel.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "cli/mount/idle.h"
#include "cli/mount/mount.h"
#include "cli/mount/prefetch.h"
#include "cli/render/pool.h"

namespace pdffolder {
namespace cli {

namespace {

// The usage text up to the deepest read-ahead, and after it.
constexpr char kUsageHead[] =
    "usage: pdffolder mount FILE.pdf|DIR MOUNTPOINT [-f] [-d] [-s] [-o OPTIONS]\n"
    "                       [--jobs N] [--prefetch K] [--lazy-sizes] [--no-cache]\n"
    "                       [--cache-size SIZE]\n"
    "\n"
    "Mounts FILE.pdf on the empty directory MOUNTPOINT as a read-only folder of\n"
    "JPEG pages 0001.jpg, 0002.jpg, ... that every program can open. Listing the\n"
    "folder renders nothing; the status of a page (ls -l, du, tar, a file manager)\n"
    "gives its true size, rendering it the first time, with the following pages\n"
    "rendered ahead on the other cores. Every size is kept while FILE.pdf is\n"
    "unchanged; a changed FILE.pdf is a new document with pages of its own.\n"
    "\n"
    "Given a folder DIR, mounts the tree below it: every folder, file and link as\n"
    "it is, read-only, and every PDF file (a name ending in .pdf, in any case) as\n"
    "a folder of its pages. Listing a folder opens no PDF; a .pdf that is not a\n"
    "readable PDF fails when entered (EACCES for a password, else EIO). Changes\n"
    "of the tree show within a second.\n"
    "\n"
    "Unmount with fusermount3 -u MOUNTPOINT (or SIGINT/SIGTERM to the mount).\n"
    "\n"
    "  -f                 stay in the foreground (messages on stderr, else syslog)\n"
    "  -d                 also print every FUSE request (implies -f)\n"
    "  -s                 serve one request at a time\n"
    "  -o OPTIONS         mount options, comma-separated: FUSE's, such as\n"
    "                     allow_other, and the tool's below. The mount is always\n"
    "                     read-only, with default_permissions: pages have the\n"
    "                     owner and read bits of FILE.pdf, so that with\n"
    "                     allow_other nobody reads them who cannot read it. It\n"
    "                     is named pdffolder in /proc/mounts, which every user\n"
    "                     reads, unless -o fsname=NAME names it\n"
    "  --jobs N           render at most N pages at once, each in a render process\n"
    "  -o jobs=N          of its own (default: one per core, within a quarter of\n"
    "                     the memory at ";
constexpr char kUsageJobsTail[] =
    " MiB each)\n"
    "  --prefetch K       while a page is read, render the next K pages in the\n"
    "  -o prefetch=K      reading direction, in the background (default 1, 0 turns\n"
    "                     all read-ahead off, at most ";
constexpr char kUsageTail[] =
    ")\n"
    "  --lazy-sizes       a page's status renders nothing: size 0 until the page\n"
    "  -o lazy_sizes      has been opened. For browsing only: programs that trust a\n"
    "                     size seen before they open a file store such pages as\n"
    "                     EMPTY FILES (tar, 7z), and du, find -empty and file are\n"
    "                     wrong about them. (--exact-sizes, -o exact_sizes: the\n"
    "                     default, true sizes)\n"
    "  --no-cache         neither use nor fill the page cache on disk, where the\n"
    "  -o cache=off       pages rendered are kept so that a later mount, cat or\n"
    "                     extract of the same file renders nothing (see\n"
    "                     pdffolder cache)\n"
    "  --cache-size SIZE  the page cache's bound, e.g. 500M or 2G (default ";
constexpr char kUsageCacheTail[] =
    "G, at\n"
    "  -o cache_size=SIZE most a tenth of the free space; 0 turns it off)\n"
    "  -h, --help         this text and FUSE's own options\n"
    "  -V, --version      the tool's and libfuse's versions\n"
    "\n"
    "In /etc/fstab:  /path/book.pdf /mnt/book fuse.pdffolder ro,noauto,user 0 0\n"
    "or at once:     mount -t fuse.pdffolder /path/book.pdf /mnt/book\n"
    "A folder:       /srv/manuals /mnt/manuals fuse.pdffolder ro,noauto,user 0 0\n";

}  // namespace

const char* MountUsage() {
  static const std::string text = kUsageHead + std::to_string(render::kProcessBudget >> 20) +
                                  kUsageJobsTail + std::to_string(kMaxPrefetch) + kUsageTail +
                                  std::to_string(cache::kDefaultMaxBytes >> 30) + kUsageCacheTail;
  return text.c_str();
}

namespace {

enum Key {
  kKeyForeground,
  kKeyReadWrite,
  kKeyPrefetchNext,
  kKeyPrefetchJoined,
  kKeyPrefetchOption,
  kKeyNoCache,
  kKeyCacheOption,
  kKeyCacheSizeNext,
  kKeyCacheSizeJoined,
  kKeyCacheSizeOption,
  kKeyIdleOption,
  kKeyJobsNext,
  kKeyJobsJoined,
  kKeyJobsOption,
};

// What fuse_opt_parse fills in by offset, so a plain struct: what the
// handler collects is reached through its pointers.
struct ParseState {
  int lazy_sizes;
  std::optional<std::string>* prefetch;
  std::optional<std::string>* idle;
  std::optional<std::string>* jobs;
  // The cache's options in their order: (name as ApplyCacheOption takes
  // it, value).
  std::vector<std::pair<std::string, std::string>>* cache;
  std::vector<std::string>* positional;
  std::string* error;
};

#define PDFFOLDER_OPT(spelling, member, value) \
  { spelling, offsetof(ParseState, member), value }

const struct fuse_opt kOptions[] = {
    // "--prefetch K" reaches the handler as "--prefetch" and K run together,
    // and "--prefetch=K" matches both spellings: the second one, later, wins.
    FUSE_OPT_KEY("--prefetch ", kKeyPrefetchNext),
    FUSE_OPT_KEY("--prefetch=", kKeyPrefetchJoined),
    FUSE_OPT_KEY("prefetch=", kKeyPrefetchOption),
    FUSE_OPT_KEY("--no-cache", kKeyNoCache),
    FUSE_OPT_KEY("cache=", kKeyCacheOption),
    FUSE_OPT_KEY("--cache-size ", kKeyCacheSizeNext),
    FUSE_OPT_KEY("--cache-size=", kKeyCacheSizeJoined),
    FUSE_OPT_KEY("cache_size=", kKeyCacheSizeOption),
    FUSE_OPT_KEY("idle=", kKeyIdleOption),
    FUSE_OPT_KEY("--jobs ", kKeyJobsNext),
    FUSE_OPT_KEY("--jobs=", kKeyJobsJoined),
    FUSE_OPT_KEY("jobs=", kKeyJobsOption),
    // The last of the two spellings wins.
    PDFFOLDER_OPT("--lazy-sizes", lazy_sizes, 1),
    PDFFOLDER_OPT("lazy_sizes", lazy_sizes, 1),
    PDFFOLDER_OPT("--exact-sizes", lazy_sizes, 0),
    PDFFOLDER_OPT("exact_sizes", lazy_sizes, 0),
    FUSE_OPT_KEY("--foreground", kKeyForeground),
    // The mount is read-only whatever mount(8) or the user asks.
    FUSE_OPT_KEY("rw", kKeyReadWrite),
    // For fuse_parse_cmdline, after this parse.
    FUSE_OPT_KEY("-h", FUSE_OPT_KEY_KEEP),
    FUSE_OPT_KEY("--help", FUSE_OPT_KEY_KEEP),
    FUSE_OPT_KEY("-V", FUSE_OPT_KEY_KEEP),
    FUSE_OPT_KEY("--version", FUSE_OPT_KEY_KEEP),
    FUSE_OPT_KEY("-f", FUSE_OPT_KEY_KEEP),
    FUSE_OPT_KEY("-d", FUSE_OPT_KEY_KEEP),
    FUSE_OPT_KEY("-s", FUSE_OPT_KEY_KEEP),
    FUSE_OPT_END,
};

#undef PDFFOLDER_OPT

int OnOption(void* data, const char* arg, int key, struct fuse_args* outargs) {
  auto* state = static_cast<ParseState*>(data);
  switch (key) {
    case FUSE_OPT_KEY_NONOPT:
      state->positional->push_back(arg);
      return 0;
    case FUSE_OPT_KEY_OPT:
      if (std::strcmp(arg, "-") == 0) {
        // The mount serves the file for as long as it stays mounted.
        *state->error = "mount: standard input cannot be mounted; give a file";
        return -1;
      }
      // An option of the command line that nobody knows; one inside -o
      // (no dash) is libfuse's or the kernel's to judge.
      if (arg[0] == '-') {
        *state->error = std::string("unknown option ") + arg + " (see pdffolder mount --help)";
        return -1;
      }
      return 1;
    case kKeyForeground:
      return fuse_opt_add_arg(outargs, "-f");
    case kKeyReadWrite:
      return 0;
    case kKeyPrefetchNext:
      *state->prefetch = arg + std::strlen("--prefetch");
      return 0;
    case kKeyPrefetchJoined:
      *state->prefetch = arg + std::strlen("--prefetch=");
      return 0;
    case kKeyPrefetchOption:
      *state->prefetch = arg + std::strlen("prefetch=");
      return 0;
    case kKeyNoCache:
      state->cache->emplace_back("no-cache", "");
      return 0;
    case kKeyCacheOption:
      state->cache->emplace_back("cache", arg + std::strlen("cache="));
      return 0;
    case kKeyCacheSizeNext:
      // "--cache-size=SIZE" matches this spelling too: its own comes next.
      if (std::strncmp(arg, "--cache-size=", std::strlen("--cache-size=")) != 0) {
        state->cache->emplace_back("cache-size", arg + std::strlen("--cache-size"));
      }
      return 0;
    case kKeyCacheSizeJoined:
      state->cache->emplace_back("cache-size", arg + std::strlen("--cache-size="));
      return 0;
    case kKeyCacheSizeOption:
      state->cache->emplace_back("cache_size", arg + std::strlen("cache_size="));
      return 0;
    case kKeyIdleOption:
      *state->idle = arg + std::strlen("idle=");
      return 0;
    case kKeyJobsNext:
      *state->jobs = arg + std::strlen("--jobs");
      return 0;
    case kKeyJobsJoined:
      *state->jobs = arg + std::strlen("--jobs=");
      return 0;
    case kKeyJobsOption:
      *state->jobs = arg + std::strlen("jobs=");
      return 0;
  }
  return 1;
}

// libfuse's parsers report through its log; their words become the error.
std::string* parse_log = nullptr;

void CatchLog(enum fuse_log_level, const char* format, va_list ap) {
  char text[1024];
  std::vsnprintf(text, sizeof(text), format, ap);
  if (parse_log == nullptr || !parse_log->empty()) return;
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  if (line.rfind("fuse: ", 0) == 0) line = line.substr(6);
  *parse_log = line;
}

bool ReadPrefetch(const std::string& text, int* prefetch, std::string* error) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 0 || value > kMaxPrefetch) {
    *error = "--prefetch takes a number from 0 to " + std::to_string(kMaxPrefetch) +
             " (the add-on keeps " + std::to_string(kAddonPageCache) + " pages)";
    return false;
  }
  *prefetch = static_cast<int>(value);
  return true;
}

}  // namespace

std::string Absolute(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  return path;
}

bool ParseMountOptions(const std::vector<std::string>& args, MountOptions* mount,
                       std::string* error) {
  std::vector<std::string> argv_strings = {"pdffolder"};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_strings) argv.push_back(&arg[0]);
  struct fuse_args fuse_args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());

  std::vector<std::string> positional;
  std::string said;
  std::optional<std::string> prefetch;
  std::optional<std::string> idle;
  std::optional<std::string> jobs;
  std::vector<std::pair<std::string, std::string>> cache_options;
  ParseState state{0, &prefetch, &idle, &jobs, &cache_options, &positional, error};
  error->clear();
  parse_log = &said;
  fuse_set_log_func(CatchLog);
  struct fuse_cmdline_opts cmdline;
  std::memset(&cmdline, 0, sizeof(cmdline));
  bool ok = fuse_opt_parse(&fuse_args, &state, kOptions, OnOption) == 0;
  if (ok && positional.size() > 2) {
    *error = "unexpected argument " + positional[2] +
             " (mount takes FILE.pdf and MOUNTPOINT; see pdffolder mount --help)";
    ok = false;
  }
  if (ok) {
    // Before fuse_parse_cmdline, which names the mount after the program
    // unless told otherwise; the user's own -o fsname= comes later and wins.
    // Every user reads /proc/mounts, and a file's name often says what the
    // document is: the name is the tool's alone unless the user chooses.
    // The kernel checks permissions, as the pages' modes say, always: with
    // allow_other, others must not read pages of a PDF file they cannot
    // read (nothing in libfuse or the kernel turns it off again).
    char* defaults = nullptr;
    ok = fuse_opt_add_opt(&defaults, "fsname=pdffolder,subtype=pdffolder,default_permissions") ==
             0 &&
         fuse_opt_insert_arg(&fuse_args, 1, "-o") == 0 &&
         fuse_opt_insert_arg(&fuse_args, 2, defaults) == 0;
    std::free(defaults);
    ok = ok && fuse_parse_cmdline(&fuse_args, &cmdline) == 0 &&
         fuse_opt_add_arg(&fuse_args, "-oro") == 0;
  }
  fuse_set_log_func(nullptr);
  parse_log = nullptr;
  if (ok && prefetch) ok = ReadPrefetch(*prefetch, &mount->prefetch, error);
  if (ok && jobs) {
    char* end = nullptr;
    const long value = std::strtol(jobs->c_str(), &end, 10);
    if (jobs->empty() || *end != '\0' || value < 1 || value > render::kMaxJobs) {
      *error = "-o jobs=" + *jobs + ": a number of render processes from 1 to " +
               std::to_string(render::kMaxJobs);
      ok = false;
    } else {
      mount->jobs = static_cast<int>(value);
    }
  }
  if (ok && idle && !ParseDuration(*idle, &mount->idle)) {
    *error = "-o idle=" + *idle + ": a duration such as 600, 90s, 10m or 2h (0 or off: never)";
    ok = false;
  }
  for (size_t i = 0; ok && i < cache_options.size(); ++i) {
    const auto& [name, value] = cache_options[i];
    if (!cache::ApplyCacheOption(name, value, &mount->cache, error)) {
      // Named as the user spelt it.
      *error =
          (name == "cache" || name == "cache_size" ? "-o " + name + ": " : "--" + name + ": ") +
          *error;
      ok = false;
    }
  }
  if (!ok && error->empty()) error->assign(said.empty() ? "cannot read the options" : said);
  if (ok) {
    mount->help = cmdline.show_help != 0;
    mount->version = cmdline.show_version != 0;
    mount->foreground = cmdline.foreground != 0;
    mount->debug = cmdline.debug != 0;
    mount->single_thread = cmdline.singlethread != 0;
    mount->clone_fd = cmdline.clone_fd != 0;
    mount->lazy_sizes = state.lazy_sizes != 0;
    if (positional.size() != 2 && !mount->help && !mount->version) {
      *error = "mount needs FILE.pdf and MOUNTPOINT (see pdffolder mount --help)";
      ok = false;
    }
  }
  if (ok) {
    if (positional.size() > 0) mount->pdf = positional[0];
    if (positional.size() > 1) mount->mount_point = positional[1];
    mount->fuse_args.assign(fuse_args.argv, fuse_args.argv + fuse_args.argc);
  }
  std::free(cmdline.mountpoint);
  fuse_opt_free_args(&fuse_args);
  return ok;
}

}  // namespace cli
}  // namespace pdffolder
