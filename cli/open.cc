// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/open.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/common/arguments.h"
#include "cli/common/output.h"
#include "cli/open_records.h"

extern char** environ;

namespace pdffolder {
namespace cli {

const char kOpenUsage[] =
    "usage: pdffolder open [--show] [-o OPTIONS] FILE.pdf|DIR...\n"
    "       pdffolder open --list\n"
    "\n"
    "Mounts each FILE.pdf (or folder of PDF files, as pdffolder mount does) in\n"
    "the background on a folder of its own under $XDG_RUNTIME_DIR/pdffolder/,\n"
    "named after the file, and prints that folder. An open of a file that is\n"
    "open already prints its folder again. Such a mount ends by itself after\n"
    "10 minutes without use (-o idle=DURATION: 30m, 2h, 0 for never; never\n"
    "while a file or folder in it is open), when you log out (the runtime\n"
    "folder goes), or by pdffolder close.\n"
    "\n"
    "  --show       also show each folder, through xdg-open (a file manager)\n"
    "  --list       the mounts open: their folder and file, a tab between\n"
    "  -o OPTIONS   the options of pdffolder mount, such as idle=30m,cache=off\n"
    "\n"
    "The desktop's \"Open With\" offers it for PDF files (pdffolder.desktop).\n";

const char kCloseUsage[] =
    "usage: pdffolder close FILE.pdf|DIR|FOLDER...\n"
    "\n"
    "Unmounts what pdffolder open mounted, named by the file (or folder of PDF\n"
    "files) it shows or by its folder under $XDG_RUNTIME_DIR/pdffolder/. A mount\n"
    "that a program still uses (a file open in it, a shell in it) stays.\n";

namespace {

std::string Errno() { return std::strerror(errno); }

// How long an open mount waits unused, unless -o idle= says otherwise.
const char kDefaultIdle[] = "idle=10m";

// Runs argv (argv[0] looked up in PATH unless it holds a "/"), its standard
// output to /dev/null when quiet; returns its exit status (0 at once, without
// waiting, unless wait), 127 when it could not be started (errno set).
int Run(const std::vector<std::string>& args, bool quiet, bool wait = true) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    errno = failed;
    return 127;
  }
  if (!wait) return 0;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A plain unmount, refused while the mount is in use; lazy for a mount whose
// process has ended, which nobody can use. False with errno set.
bool Unmount(const std::string& point, bool lazy) {
  if (geteuid() == 0) return umount2(point.c_str(), UMOUNT_NOFOLLOW | (lazy ? MNT_DETACH : 0)) == 0;
  std::vector<std::string> args = {"fusermount3", "-u", "-q"};
  if (lazy) args.push_back("-z");
  args.insert(args.end(), {"--", point});
  if (Run(args, true) == 0 || !MountedAt(point)) return true;
  errno = EBUSY;
  return false;
}

// Whether the mount at point still answers: a mount whose process ended
// says ENOTCONN.
bool Answers(const std::string& point) {
  struct stat st;
  return stat(point.c_str(), &st) == 0;
}

// The path of the running tool, for the mounts it starts.
std::string ToolPath() {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  return n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string("pdffolder");
}

// Forgets a record whose mount is gone, with its empty folder.
void Forget(const std::string& folder, const Record& record) {
  const std::string point = folder + "/" + record.name;
  if (MountedAt(point)) Unmount(point, /*lazy=*/true);
  rmdir(point.c_str());
  unlink((folder + "/" + kRecords + "/" + record.name).c_str());
}

struct OpenSettings {
  std::string addon_path;
  std::string options;  // for -o
};

// Opens one file: its folder, or null after a line on stderr.
std::optional<std::string> OpenOne(const std::string& folder, const std::string& typed,
                                   const OpenSettings& settings) {
  char real[PATH_MAX];
  struct stat st;
  if (realpath(typed.c_str(), real) == nullptr || stat(real, &st) != 0) {
    PrintError(typed + ": " + Errno());
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    PrintError(typed + ": neither a PDF file nor a folder");
    return std::nullopt;
  }
  const std::string source = real;
  RecordsLock lock(folder);
  std::optional<Record> record;
  for (const Record& known : ReadRecords(folder)) {
    if (known.source != source) continue;
    const std::string point = folder + "/" + known.name;
    if (MountedAt(point) && Answers(point)) return point;  // open already
    // The mount ended (unused, or its process went): a new one, same place.
    if (MountedAt(point)) Unmount(point, /*lazy=*/true);
    record = known;
  }
  bool made = false;
  if (!record) {
    const size_t slash = source.rfind('/');
    const std::string base = source.substr(slash + 1);
    record = Record{FreeName(folder, base.empty() ? std::string("root") : base), source};
    if (symlink(source.c_str(), (folder + "/" + kRecords + "/" + record->name).c_str()) != 0) {
      PrintError("open: " + folder + "/" + kRecords + ": " + Errno());
      return std::nullopt;
    }
    made = true;
  }
  const std::string point = folder + "/" + record->name;
  if (mkdir(point.c_str(), 0700) != 0 && errno != EEXIST) {
    PrintError("open: " + point + ": " + Errno());
    if (made) Forget(folder, *record);
    return std::nullopt;
  }
  // The mount goes to the background once mounted, and says what is wrong
  // before that, under the name typed.
  std::string options = kDefaultIdle;
  if (!settings.options.empty()) options += "," + settings.options;
  std::vector<std::string> args = {ToolPath(), "--addon", settings.addon_path};
  if (Verbose()) args.push_back("--verbose");
  args.insert(args.end(), {"mount", "-o", options, "--", typed, point});
  const int status = Run(args, true);
  if (status != 0) {
    if (status == 127) PrintError("open: " + args[0] + ": " + Errno());
    Forget(folder, *record);
    return std::nullopt;
  }
  return point;
}

int List(const std::string& folder) {
  RecordsLock lock(folder);
  for (const Record& record : ReadRecords(folder)) {
    const std::string point = folder + "/" + record.name;
    if (!MountedAt(point)) {
      Forget(folder, record);
      continue;
    }
    PrintOut("%s\t%s\n", point.c_str(), record.source.c_str());
  }
  return FinishOutput() ? 0 : 1;
}

}  // namespace

std::string MountName(const std::string& base) {
  std::string name;
  for (const char c : base) {
    const unsigned char u = static_cast<unsigned char>(c);
    name += u < 0x20 || u == 0x7f || c == '/' ? '_' : c;
  }
  if (name.empty() || name == "." || name == "..") name = "_" + name;
  // Within NAME_MAX, with room for " (NN)", cut where no UTF-8 character
  // goes on.
  constexpr size_t kMax = 240;
  if (name.size() > kMax) {
    size_t end = kMax;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
  }
  return name;
}

int RunOpen(const std::vector<std::string>& args, const std::string& addon_path_in) {
  std::string addon_path = addon_path_in;
  Arguments arguments;
  const int done = ParseCommand("open", kOpenUsage, args,
                                {{"show", false, 0}, {"list", false, 0}, {"options", true, 'o'}}, 0,
                                static_cast<size_t>(-1), &addon_path, &arguments);
  if (done >= 0) return done;
  const bool list = arguments.flags.count("list") != 0;
  if (list != arguments.operands.empty()) {
    PrintError(list ? "open: --list takes no FILE (see pdffolder open --help)"
                    : "open: missing FILE.pdf (see pdffolder open --help)");
    return 1;
  }
  // Run from the desktop ("Open With"), nobody reads stderr: what goes
  // wrong, ours and the mounts', goes to the messages file instead.
  if (arguments.flags.count("show") != 0 && !isatty(STDERR_FILENO)) {
    const std::string messages = MessagesFile();
    if (KeepMessagesIn(messages, kMessagesBound)) {
      const int fd = open(messages.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        dup2(fd, STDERR_FILENO);
        close(fd);
      }
    }
  }
  const std::optional<std::string> folder = MountsFolder();
  if (!folder) return 1;
  if (list) return List(*folder);
  OpenSettings settings{addon_path, arguments.values.count("options") != 0
                                        ? arguments.values.at("options")
                                        : std::string()};
  int status = 0;
  for (const std::string& typed : arguments.operands) {
    const std::optional<std::string> point = OpenOne(*folder, typed, settings);
    if (!point) {
      status = 1;
      continue;
    }
    PrintOut("%s\n", point->c_str());
    if (!FlushOut()) break;
    if (arguments.flags.count("show") != 0) {
      // Not waited for: without a desktop environment xdg-open runs the file
      // manager itself, for as long as it runs.
      const int shown = Run({"xdg-open", *point}, true, false);
      if (shown == 127) {
        PrintError(*point + ": cannot show it: xdg-open: " + Errno() +
                   " (Debian's xdg-utils has it)");
        status = 1;
      } else if (shown != 0) {
        PrintError(*point + ": xdg-open could not show it (status " + std::to_string(shown) + ")");
        status = 1;
      }
    }
  }
  return FinishOutput() ? status : 1;
}

int RunClose(const std::vector<std::string>& args, const std::string& addon_path_in) {
  std::string addon_path = addon_path_in;
  Arguments arguments;
  const int done = ParseCommand("close", kCloseUsage, args, {}, 1, static_cast<size_t>(-1),
                                &addon_path, &arguments);
  if (done >= 0) return done;
  const std::optional<std::string> folder = MountsFolder();
  if (!folder) return 1;
  int status = 0;
  RecordsLock lock(*folder);
  const std::vector<Record> records = ReadRecords(*folder);
  for (const std::string& typed : arguments.operands) {
    // The file shown, or the folder it is shown in; a file since removed is
    // still named by its path.
    char real[PATH_MAX];
    std::string path;
    if (realpath(typed.c_str(), real) != nullptr) {
      path = real;
    } else {
      char cwd[PATH_MAX];
      path = typed[0] == '/' || getcwd(cwd, sizeof(cwd)) == nullptr
                 ? typed
                 : std::string(cwd) + "/" + typed;
    }
    const Record* found = nullptr;
    for (const Record& record : records) {
      if (record.source == path || *folder + "/" + record.name == path) found = &record;
    }
    if (found == nullptr) {
      PrintError(typed + ": not open (pdffolder open --list shows what is)");
      status = 1;
      continue;
    }
    const std::string point = *folder + "/" + found->name;
    if (MountedAt(point) && !Unmount(point, /*lazy=*/!Answers(point))) {
      PrintError(point + ": " +
                 (errno == EBUSY ? std::string("still in use (a program has a file "
                                               "or folder in it open, or works in "
                                               "it); close that first")
                                 : Errno()));
      status = 1;
      continue;
    }
    Forget(*folder, *found);
  }
  return status;
}

}  // namespace cli
}  // namespace pdffolder
