// pdffolder mount FILE.pdf MOUNTPOINT: every FUSE request becomes a request to
// the add-on, loaded through the stand-in host exactly as for the other
// commands.
//
//   readdir   GetDirectory, answered without attributes: listing renders nothing
//   getattr   Stat of the folder or of the entry (an entry's Stat renders it,
//             because its size is the size of the finished JPEG file)
//   open      Open: one add-on handle per open file
//   read      Seek + Read on that handle, one reader of a handle at a time
//   release   Close
//   anything that writes: EROFS (the file system is also mounted "ro")
//
// A name that is not a page of the document answers ENOENT; an add-on that
// fails to open or render an existing page answers EIO, and its own message
// goes to stderr (syslog when the mount runs in the background).

#define FUSE_USE_VERSION 31

#include "cli/mount.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cli/commands.h"
#include "cli/mount_prefetch.h"
#include "cli/session.h"
#include "host/hosted_addon.h"
#include "host/location.h"
#include "host/posix_services.h"

namespace pdffolder {
namespace cli {

const char kMountUsage[] =
    "usage: pdffolder mount FILE.pdf MOUNTPOINT [-f] [-o OPTIONS] [--prefetch K]\n"
    "\n"
    "Mounts FILE.pdf on the empty directory MOUNTPOINT as a read-only folder of\n"
    "JPEG pages 0001.jpg, 0002.jpg, ... that every program can open. Listing the\n"
    "folder renders nothing; the status or the contents of a page render it.\n"
    "Unmount with fusermount3 -u MOUNTPOINT (or SIGINT/SIGTERM to the mount).\n"
    "\n"
    "  -f            stay in the foreground (messages on stderr, else syslog)\n"
    "  -o OPTIONS    FUSE mount options, such as allow_other\n"
    "  --prefetch K  while a page is read, render the next K pages in the\n"
    "                background (default 1, 0 turns it off, at most 6)\n";

namespace {

// Whether messages go to stderr or to syslog; set once before any thread.
bool log_to_syslog = false;
// Set on the read-ahead worker: the reader who opens the page hears of a
// failure, not the worker that guessed it would be read.
thread_local bool quiet_thread = false;

void Report(const std::string& text) {
  if (log_to_syslog) {
    syslog(LOG_ERR, "%s", text.c_str());
  } else {
    PrintError(text);
  }
}

// The local file system; the add-on's level-3 and higher messages are reported.
class MountServices : public host::PosixServices {
 public:
  MountServices() : PosixServices(nullptr) {}
  void Log(int32_t level, const char* text) override {
    if (level < 3 || quiet_thread) return;
    Report(text != nullptr ? text : "");
    ++messages_;
  }
  int messages() const { return messages_.load(); }

 private:
  std::atomic<int> messages_{0};
};

// One open page: the add-on's handle and the lock that keeps its position
// to one reader at a time (FUSE may read one file from several threads).
struct OpenPage {
  void* handle = nullptr;
  int page = -1;
  std::mutex mutex;
  bool followed = false;  // read-ahead was asked for; guarded by mutex
};

class Mount {
 public:
  Mount(std::string pdf_path, int prefetch)
      : pdf_path_(std::move(pdf_path)),
        prefetcher_(prefetch, [this](int page) { RenderAhead(page); }) {}
  ~Mount() {
    // The worker uses the instance: it stops first.
    StopPrefetch();
  }

  bool Load(const std::string& addon_path) {
    std::string error;
    hosted_ = host::HostedAddon::Load(addon_path, &services_, &error);
    if (!hosted_) PrintError(error + " (use --addon PATH)");
    return hosted_ != nullptr;
  }

  host::VfsInstance& vfs() { return hosted_->vfs(); }
  int messages() const { return services_.messages(); }
  Prefetcher& prefetcher() { return prefetcher_; }
  void StopPrefetch() { prefetcher_.Stop(); }

  host::Location Folder() const { return host::MakeLocation(pdf_path_); }
  // False when path is not directly inside the folder.
  bool EntryOf(const char* path, host::Location* location) const {
    if (path[0] != '/' || path[1] == '\0' || std::strchr(path + 1, '/') != nullptr) return false;
    *location = host::MakeLocation(pdf_path_, path + 1);
    return true;
  }

  void Opened(int page) {
    std::lock_guard<std::mutex> lock(open_mutex_);
    ++open_pages_[page];
  }
  void Released(int page) {
    std::lock_guard<std::mutex> lock(open_mutex_);
    if (--open_pages_[page] <= 0) open_pages_.erase(page);
  }
  int OpenPages() {
    std::lock_guard<std::mutex> lock(open_mutex_);
    return static_cast<int>(open_pages_.size());
  }

 private:
  void RenderAhead(int page) {
    quiet_thread = true;
    char name[32];
    std::snprintf(name, sizeof(name), "%04u.jpg", static_cast<unsigned>(page + 1));
    const host::Location location = host::MakeLocation(pdf_path_, name);
    STAT_STRUCTURE status{};
    if (vfs().Exists(location)) vfs().Stat(location, &status);
  }

  const std::string pdf_path_;
  MountServices services_;
  std::unique_ptr<host::HostedAddon> hosted_;
  Prefetcher prefetcher_;
  std::mutex open_mutex_;
  std::map<int, int> open_pages_;  // page -> open files; guarded by open_mutex_
};

// The 0-based page of a page entry name as the add-on lists it ("%04u.jpg"
// from 1), or -1. Whether the page exists is the add-on's to say.
int PageOfName(const std::string& name) {
  unsigned number = 0;
  char tail = 0;
  if (std::sscanf(name.c_str(), "%u.jp%c", &number, &tail) != 2 || tail != 'g' || number == 0 ||
      number > INT_MAX) {
    return -1;
  }
  char canonical[32];
  std::snprintf(canonical, sizeof(canonical), "%04u.jpg", number);
  return name == canonical ? static_cast<int>(number - 1) : -1;
}

Mount* Current() { return static_cast<Mount*>(fuse_get_context()->private_data); }

void FillTimes(const STAT_STRUCTURE& status, struct stat* st) {
  st->st_atim.tv_sec = status.timeA;
  st->st_mtim.tv_sec = status.modificationTime;
  st->st_ctim.tv_sec = status.timeB;
  st->st_uid = getuid();
  st->st_gid = getgid();
}

void* OnInit(struct fuse_conn_info* conn, struct fuse_config* config) {
  // Plain readdir: a listing with attributes would stat, and so render,
  // every page.
  conn->want &= ~FUSE_CAP_READDIRPLUS;
  config->use_ino = 0;
  return fuse_get_context()->private_data;
}

int OnGetattr(const char* path, struct stat* st, struct fuse_file_info*) {
  Mount* mount = Current();
  std::memset(st, 0, sizeof(*st));
  STAT_STRUCTURE status{};
  if (std::strcmp(path, "/") == 0) {
    if (mount->vfs().Stat(mount->Folder(), &status) != 0) return -EIO;
    FillTimes(status, st);
    st->st_mode = S_IFDIR | 0555;
    st->st_nlink = 2;
    return 0;
  }
  host::Location location;
  if (!mount->EntryOf(path, &location) || !mount->vfs().Exists(location)) return -ENOENT;
  // Like open: a page being read ahead is not rendered a second time.
  mount->prefetcher().WaitFor(PageOfName(location.inner_path));
  if (mount->vfs().Stat(location, &status) != 0) return -EIO;
  FillTimes(status, st);
  st->st_mode = S_IFREG | 0444;
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(status.size);
  st->st_blksize = 65536;
  st->st_blocks = static_cast<blkcnt_t>((status.size + 511) / 512);
  return 0;
}

int OnReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t,
              struct fuse_file_info*, enum fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOTDIR;
  Mount* mount = Current();
  std::optional<std::vector<host::Entry>> entries = mount->vfs().GetDirectory(mount->Folder());
  if (!entries) return -EIO;
  // The type only, so that nothing asks for the status of a page.
  struct stat type;
  std::memset(&type, 0, sizeof(type));
  type.st_mode = S_IFDIR;
  fill(buffer, ".", &type, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", &type, 0, static_cast<fuse_fill_dir_flags>(0));
  type.st_mode = S_IFREG;
  for (const host::Entry& entry : *entries) {
    if (fill(buffer, entry.name.c_str(), &type, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) {
      break;
    }
  }
  return 0;
}

int OnOpen(const char* path, struct fuse_file_info* info) {
  if ((info->flags & O_ACCMODE) != O_RDONLY || (info->flags & O_TRUNC) != 0) return -EROFS;
  Mount* mount = Current();
  if (std::strcmp(path, "/") == 0) return -EISDIR;
  host::Location location;
  if (!mount->EntryOf(path, &location)) return -ENOENT;
  const int page = PageOfName(location.inner_path);
  if (page < 0 || !mount->vfs().Exists(location)) return -ENOENT;
  mount->prefetcher().WaitFor(page);
  void* handle = mount->vfs().Open(location);
  if (handle == nullptr) return -EIO;
  auto* open_page = new OpenPage();
  open_page->handle = handle;
  open_page->page = page;
  mount->Opened(page);
  info->fh = reinterpret_cast<uint64_t>(open_page);
  return 0;
}

int OnRead(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* info) {
  Mount* mount = Current();
  auto* open_page = reinterpret_cast<OpenPage*>(info->fh);
  bool follow = false;
  size_t done = 0;
  {
    std::lock_guard<std::mutex> lock(open_page->mutex);
    follow = !open_page->followed;
    open_page->followed = true;
    // A seek past the end is refused: there is nothing to read there.
    if (mount->vfs().Seek(open_page->handle, offset, 0) == offset) {
      while (done < size) {
        const int64_t n = mount->vfs().Read(open_page->handle, buffer + done,
                                            static_cast<int64_t>(size - done));
        if (n < 0) return done > 0 ? static_cast<int>(done) : -EIO;
        if (n == 0) break;
        done += static_cast<size_t>(n);
      }
    }
  }
  if (follow) mount->prefetcher().Follow(open_page->page, mount->OpenPages());
  return static_cast<int>(done);
}

int OnRelease(const char*, struct fuse_file_info* info) {
  Mount* mount = Current();
  auto* open_page = reinterpret_cast<OpenPage*>(info->fh);
  mount->vfs().Close(open_page->handle);
  mount->Released(open_page->page);
  delete open_page;
  return 0;
}

int OnOpendir(const char* path, struct fuse_file_info* info) {
  if (std::strcmp(path, "/") != 0) return -ENOTDIR;
  if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  return 0;
}

int OnStatfs(const char*, struct statvfs* st) {
  std::memset(st, 0, sizeof(*st));
  st->f_bsize = 65536;
  st->f_namemax = 255;
  st->f_flag = ST_RDONLY;
  return 0;
}

// Everything that would change the folder.
int ReadOnly2(const char*, const char*) { return -EROFS; }
int ReadOnly2Flags(const char*, const char*, unsigned int) { return -EROFS; }
int ReadOnlyPath(const char*) { return -EROFS; }
int ReadOnlyMode(const char*, mode_t) { return -EROFS; }
int ReadOnlyNode(const char*, mode_t, dev_t) { return -EROFS; }
int ReadOnlyCreate(const char*, mode_t, struct fuse_file_info*) { return -EROFS; }
int ReadOnlyChmod(const char*, mode_t, struct fuse_file_info*) { return -EROFS; }
int ReadOnlyChown(const char*, uid_t, gid_t, struct fuse_file_info*) { return -EROFS; }
int ReadOnlyTruncate(const char*, off_t, struct fuse_file_info*) { return -EROFS; }
int ReadOnlyUtimens(const char*, const struct timespec*, struct fuse_file_info*) {
  return -EROFS;
}
int ReadOnlyWrite(const char*, const char*, size_t, off_t, struct fuse_file_info*) {
  return -EROFS;
}
int ReadOnlySetxattr(const char*, const char*, const char*, size_t, int) { return -EROFS; }
int ReadOnlyRemovexattr(const char*, const char*) { return -EROFS; }

struct fuse_operations Operations() {
  struct fuse_operations ops;
  std::memset(&ops, 0, sizeof(ops));
  ops.init = OnInit;
  ops.getattr = OnGetattr;
  ops.readdir = OnReaddir;
  ops.opendir = OnOpendir;
  ops.open = OnOpen;
  ops.read = OnRead;
  ops.release = OnRelease;
  ops.statfs = OnStatfs;
  ops.mknod = ReadOnlyNode;
  ops.mkdir = ReadOnlyMode;
  ops.unlink = ReadOnlyPath;
  ops.rmdir = ReadOnlyPath;
  ops.symlink = ReadOnly2;
  ops.rename = ReadOnly2Flags;
  ops.link = ReadOnly2;
  ops.chmod = ReadOnlyChmod;
  ops.chown = ReadOnlyChown;
  ops.truncate = ReadOnlyTruncate;
  ops.write = ReadOnlyWrite;
  ops.setxattr = ReadOnlySetxattr;
  ops.removexattr = ReadOnlyRemovexattr;
  ops.create = ReadOnlyCreate;
  ops.utimens = ReadOnlyUtimens;
  return ops;
}

// Runs action with stderr caught, so that libfuse's and fusermount3's own
// words can be folded into the tool's one line. Returns what was written.
std::string CatchStderr(const std::function<void()>& action) {
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int sink = memfd_create("pdffolder-stderr", MFD_CLOEXEC);
  if (saved < 0 || sink < 0) {
    if (saved >= 0) close(saved);
    if (sink >= 0) close(sink);
    action();
    return "";
  }
  dup2(sink, STDERR_FILENO);
  action();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  char chunk[1024];
  ssize_t n;
  lseek(sink, 0, SEEK_SET);
  while ((n = read(sink, chunk, sizeof(chunk))) > 0) text.append(chunk, static_cast<size_t>(n));
  close(sink);
  return text;
}

// The last non-empty line of text, without a leading "fuse: ".
std::string LastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const size_t newline = text.rfind('\n');
  if (newline != std::string::npos) text = text.substr(newline + 1);
  if (text.rfind("fuse: ", 0) == 0) text = text.substr(6);
  return text;
}

bool CheckMountPoint(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    PrintError(path + ": " + std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    PrintError(path + ": not a directory (the mount point must be an empty directory)");
    return false;
  }
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    PrintError(path + ": " + std::strerror(errno));
    return false;
  }
  bool empty = true;
  while (struct dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(dir);
  if (!empty) PrintError(path + ": not empty (the mount point must be an empty directory)");
  return empty;
}

bool CheckFuseDevice() {
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  if (errno == ENOENT || errno == ENODEV || errno == ENXIO) {
    PrintError("cannot mount: /dev/fuse is missing (FUSE is not available here)");
  } else {
    PrintError(std::string("cannot mount: /dev/fuse: ") + std::strerror(errno));
  }
  return false;
}

std::string Absolute(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  return path;
}

}  // namespace

int RunMount(const std::vector<std::string>& args, const std::string& addon_path) {
  Options options;
  std::string error;
  // -f and -o are FUSE's own spellings; ParseOptions knows them as long names.
  std::vector<std::string> spelled;
  for (const std::string& arg : args) {
    if (arg == "-f") {
      spelled.push_back("--foreground");
    } else if (arg == "-o") {
      spelled.push_back("--options");
    } else if (arg.rfind("-o", 0) == 0 && arg.size() > 2 && arg[2] != '-') {
      spelled.push_back("--options=" + arg.substr(2));
    } else {
      spelled.push_back(arg);
    }
  }
  if (!ParseOptions(spelled, {"--options", "--prefetch"}, {"--foreground"}, &options, &error)) {
    PrintError(error);
    return 1;
  }
  if (options.positional.size() != 2) {
    PrintError("mount needs FILE.pdf and MOUNTPOINT (see pdffolder mount --help)");
    return 1;
  }
  int prefetch = 1;
  if (options.values.count("--prefetch") != 0) {
    const std::string& text = options.values["--prefetch"];
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 0 || value > kMaxPrefetch) {
      PrintError("--prefetch takes a number from 0 to " + std::to_string(kMaxPrefetch) +
                 " (the add-on keeps " + std::to_string(kAddonPageCache) + " pages)");
      return 1;
    }
    prefetch = static_cast<int>(value);
  }
  const bool foreground = options.flags.count("--foreground") != 0;
  const std::string pdf_path = Absolute(options.positional[0]);
  const std::string mount_point = Absolute(options.positional[1]);

  if (!CheckInputFile(options.positional[0])) return 1;
  if (!CheckMountPoint(options.positional[1])) return 1;
  if (!CheckFuseDevice()) return 1;

  auto owned_mount = std::make_unique<Mount>(pdf_path, prefetch);
  Mount& mount = *owned_mount;
  if (!mount.Load(addon_path)) return 1;
  // The add-on names what is wrong with the file, if anything, on stderr.
  if (!mount.vfs().DirectoryExists(mount.Folder())) {
    if (mount.messages() == 0) PrintError(options.positional[0] + ": cannot be shown as a folder");
    return 1;
  }

  std::string mount_options = "ro,default_permissions,fsname=pdffolder,subtype=pdffolder";
  if (options.values.count("--options") != 0) mount_options += "," + options.values["--options"];
  std::vector<std::string> fuse_argv = {"pdffolder", "-o", mount_options};
  std::vector<char*> fuse_argp;
  for (std::string& arg : fuse_argv) fuse_argp.push_back(&arg[0]);
  struct fuse_args fuse_args = FUSE_ARGS_INIT(static_cast<int>(fuse_argp.size()), fuse_argp.data());
  const struct fuse_operations ops = Operations();

  struct fuse* fuse = nullptr;
  std::string said = CatchStderr([&] { fuse = fuse_new(&fuse_args, &ops, sizeof(ops), &mount); });
  if (fuse == nullptr) {
    fuse_opt_free_args(&fuse_args);
    PrintError("cannot mount: " + (said.empty() ? std::string("bad options") : LastLine(said)));
    return 1;
  }
  int mounted = -1;
  said = CatchStderr([&] { mounted = fuse_mount(fuse, mount_point.c_str()); });
  if (mounted != 0) {
    fuse_destroy(fuse);
    fuse_opt_free_args(&fuse_args);
    PrintError("cannot mount on " + options.positional[1] + ": " +
               (said.empty() ? std::string("mount refused") : LastLine(said)));
    return 1;
  }

  if (!foreground) {
    log_to_syslog = true;
    openlog("pdffolder", LOG_PID, LOG_DAEMON);
    if (fuse_daemonize(0) != 0) {
      fuse_unmount(fuse);
      fuse_destroy(fuse);
      fuse_opt_free_args(&fuse_args);
      return 1;
    }
  }
  struct fuse_session* session = fuse_get_session(fuse);
  int status = 0;
  if (fuse_set_signal_handlers(session) != 0) {
    Report("cannot handle signals; not serving " + mount_point);
    status = 1;
  } else {
    mount.prefetcher().Start();
    // SIGINT, SIGTERM, SIGHUP and fusermount3 -u end the loop; it answers
    // the signal's number then, which is a clean end too.
    if (fuse_loop_mt(fuse, 0) < 0) status = 1;
    fuse_remove_signal_handlers(session);
  }
  fuse_unmount(fuse);
  mount.StopPrefetch();
  fuse_destroy(fuse);
  fuse_opt_free_args(&fuse_args);
  if (!foreground) {
    // The background process is a fork: the tool's stderr filter thread
    // stayed behind in the parent, so nothing after this may wait for it.
    owned_mount.reset();
    closelog();
    std::exit(status);
  }
  return status;
}

}  // namespace cli
}  // namespace pdffolder
