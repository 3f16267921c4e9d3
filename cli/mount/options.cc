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

// The options that carry a value: where the value goes, and what precedes
// it in the argument as libfuse hands it over.
enum class Into { kPrefetch, kIdle, kJobs, kCache };
struct Valued {
  int key;
  Into into;
  const char* prefix;
  const char* cache_name;  // for kCache: the name ApplyCacheOption takes
};
constexpr Valued kValued[] = {
    {kKeyPrefetchNext, Into::kPrefetch, "--prefetch", nullptr},
    {kKeyPrefetchJoined, Into::kPrefetch, "--prefetch=", nullptr},
    {kKeyPrefetchOption, Into::kPrefetch, "prefetch=", nullptr},
    {kKeyCacheOption, Into::kCache, "cache=", "cache"},
    {kKeyCacheSizeJoined, Into::kCache, "--cache-size=", "cache-size"},
    {kKeyCacheSizeOption, Into::kCache, "cache_size=", "cache_size"},
    {kKeyIdleOption, Into::kIdle, "idle=", nullptr},
    {kKeyJobsNext, Into::kJobs, "--jobs", nullptr},
    {kKeyJobsJoined, Into::kJobs, "--jobs=", nullptr},
    {kKeyJobsOption, Into::kJobs, "jobs=", nullptr},
};

// Keeps the value of a value option; false for any other key.
bool KeepValue(ParseState* state, const char* arg, int key) {
  for (const Valued& valued : kValued) {
    if (valued.key != key) continue;
    const char* value = arg + std::strlen(valued.prefix);
    switch (valued.into) {
      case Into::kPrefetch:
        *state->prefetch = value;
        break;
      case Into::kIdle:
        *state->idle = value;
        break;
      case Into::kJobs:
        *state->jobs = value;
        break;
      case Into::kCache:
        state->cache->emplace_back(valued.cache_name, value);
        break;
    }
    return true;
  }
  return false;
}

// An argument that is no option of ours: a file or mount point, or an
// option that libfuse or the kernel is to judge (-1: refused, error set).
int OnOther(ParseState* state, const char* arg, int key) {
  if (key == FUSE_OPT_KEY_NONOPT) {
    state->positional->push_back(arg);
    return 0;
  }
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
}

int OnOption(void* data, const char* arg, int key, struct fuse_args* outargs) {
  auto* state = static_cast<ParseState*>(data);
  if (KeepValue(state, arg, key)) return 0;
  switch (key) {
    case FUSE_OPT_KEY_NONOPT:
    case FUSE_OPT_KEY_OPT:
      return OnOther(state, arg, key);
    case kKeyForeground:
      return fuse_opt_add_arg(outargs, "-f");
    case kKeyReadWrite:
      return 0;
    case kKeyNoCache:
      state->cache->emplace_back("no-cache", "");
      return 0;
    case kKeyCacheSizeNext:
      // "--cache-size=SIZE" matches this spelling too: its own comes next.
      if (std::strncmp(arg, "--cache-size=", std::strlen("--cache-size=")) != 0) {
        state->cache->emplace_back("cache-size", arg + std::strlen("--cache-size"));
      }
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

// Adds the mount's own defaults before the user's options, then lets
// libfuse read its command line into cmdline; the mount is read-only.
bool AddDefaults(struct fuse_args* fuse_args, struct fuse_cmdline_opts* cmdline) {
  // Before fuse_parse_cmdline, which names the mount after the program
  // unless told otherwise; the user's own -o fsname= comes later and wins.
  // Every user reads /proc/mounts, and a file's name often says what the
  // document is: the name is the tool's alone unless the user chooses.
  // The kernel checks permissions, as the pages' modes say, always: with
  // allow_other, others must not read pages of a PDF file they cannot
  // read (nothing in libfuse or the kernel turns it off again).
  char* defaults = nullptr;
  bool ok =
      fuse_opt_add_opt(&defaults, "fsname=pdffolder,subtype=pdffolder,default_permissions") == 0 &&
      fuse_opt_insert_arg(fuse_args, 1, "-o") == 0 &&
      fuse_opt_insert_arg(fuse_args, 2, defaults) == 0;
  std::free(defaults);
  return ok && fuse_parse_cmdline(fuse_args, cmdline) == 0 &&
         fuse_opt_add_arg(fuse_args, "-oro") == 0;
}

bool ReadJobs(const std::string& text, int* jobs, std::string* error) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 1 || value > render::kMaxJobs) {
    *error = "-o jobs=" + text + ": a number of render processes from 1 to " +
             std::to_string(render::kMaxJobs);
    return false;
  }
  *jobs = static_cast<int>(value);
  return true;
}

// The values the options carried, read into mount; false with error set.
bool ReadValues(const std::optional<std::string>& prefetch, const std::optional<std::string>& jobs,
                const std::optional<std::string>& idle,
                const std::vector<std::pair<std::string, std::string>>& cache_options,
                MountOptions* mount, std::string* error) {
  if (prefetch && !ReadPrefetch(*prefetch, &mount->prefetch, error)) return false;
  if (jobs && !ReadJobs(*jobs, &mount->jobs, error)) return false;
  if (idle && !ParseDuration(*idle, &mount->idle)) {
    *error = "-o idle=" + *idle + ": a duration such as 600, 90s, 10m or 2h (0 or off: never)";
    return false;
  }
  for (const auto& [name, value] : cache_options) {
    if (!cache::ApplyCacheOption(name, value, &mount->cache, error)) {
      // Named as the user spelt it.
      *error =
          (name == "cache" || name == "cache_size" ? "-o " + name + ": " : "--" + name + ": ") +
          *error;
      return false;
    }
  }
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
  ok = ok && AddDefaults(&fuse_args, &cmdline);
  fuse_set_log_func(nullptr);
  parse_log = nullptr;
  ok = ok && ReadValues(prefetch, jobs, idle, cache_options, mount, error);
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
