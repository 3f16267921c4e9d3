#define FUSE_USE_VERSION 31

#include "cli/mount/callbacks.h"

#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "vfs/page_name.h"

namespace pdffolder {
namespace cli {

MountedFolder::MountedFolder(std::unique_ptr<Session> session, std::string pdf_path,
                             int prefetch, bool exact_sizes)
    : session_(std::move(session)),
      pdf_path_(std::move(pdf_path)),
      exact_sizes_(exact_sizes),
      prefetcher_(prefetch, [this](int page) { RenderAhead(page); }) {}

MountedFolder::~MountedFolder() { prefetcher_.Stop(); }

bool MountedFolder::EntryOf(const char* path, host::Location* location) const {
  if (path[0] != '/' || path[1] == '\0' || std::strchr(path + 1, '/') != nullptr) return false;
  *location = host::MakeLocation(pdf_path_, path + 1);
  return true;
}

int64_t MountedFolder::KnownSize(int page, int64_t pdf_time) {
  std::lock_guard<std::mutex> lock(sizes_mutex_);
  if (pdf_time != sizes_time_) return -1;
  const auto known = sizes_.find(page);
  return known == sizes_.end() ? -1 : known->second;
}

void MountedFolder::LearnSize(int page, int64_t size, int64_t pdf_time) {
  std::lock_guard<std::mutex> lock(sizes_mutex_);
  if (pdf_time != sizes_time_) {
    sizes_.clear();
    sizes_time_ = pdf_time;
  }
  sizes_[page] = size;
}

void MountedFolder::Opened(int page, int64_t size) {
  std::lock_guard<std::mutex> lock(open_mutex_);
  OpenFiles& files = open_pages_[page];
  ++files.count;
  files.size = size;
}

void MountedFolder::Released(int page) {
  std::lock_guard<std::mutex> lock(open_mutex_);
  if (--open_pages_[page].count <= 0) open_pages_.erase(page);
}

int64_t MountedFolder::OpenSize(int page) {
  std::lock_guard<std::mutex> lock(open_mutex_);
  const auto open = open_pages_.find(page);
  return open == open_pages_.end() ? -1 : open->second.size;
}

int MountedFolder::OpenPages() {
  std::lock_guard<std::mutex> lock(open_mutex_);
  return static_cast<int>(open_pages_.size());
}

void MountedFolder::RenderAhead(int page) {
  // The reader who opens the page hears of a failure, not the worker that
  // guessed it would be read.
  Session::MuteThisThread();
  const host::Location location =
      host::MakeLocation(pdf_path_, PageEntryName(static_cast<uint32_t>(page) + 1));
  STAT_STRUCTURE status{};
  if (vfs().Exists(location) && vfs().Stat(location, &status) == 0) {
    LearnSize(page, static_cast<int64_t>(status.size), status.modificationTime);
  }
}

namespace {

// One open page: the add-on's handle and the lock that keeps its position
// to one reader at a time (FUSE may read one file from several threads).
struct OpenPage {
  void* handle = nullptr;
  int page = -1;
  std::mutex mutex;
  bool followed GUARDED_BY(mutex) = false;  // read-ahead was asked for
};

MountedFolder* Current() { return static_cast<MountedFolder*>(fuse_get_context()->private_data); }

// The 0-based page of an entry name, by the add-on's own reading; negative
// for a name that is not a page.
int PageOf(const host::Location& location) {
  return PageIndexFromName(location.inner_path.c_str());
}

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
  // A page's size may be unknown (0) now and known a moment later: the
  // kernel must not keep what it heard.
  if (!Current()->exact_sizes()) config->attr_timeout = 0;
  return fuse_get_context()->private_data;
}

int OnGetattr(const char* path, struct stat* st, struct fuse_file_info* info) {
  MountedFolder* mount = Current();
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
  const int page = PageOf(location);
  int64_t size = -1;
  if (mount->exact_sizes()) {
    // Like open: a page being read ahead is not rendered a second time.
    if (page >= 0) mount->prefetcher().WaitFor(page);
    if (mount->vfs().Stat(location, &status) != 0) return -EIO;
    size = static_cast<int64_t>(status.size);
    mount->LearnSize(page, size, status.modificationTime);
  } else {
    // A page has the PDF file's times, which its status gives without a render.
    if (mount->vfs().Stat(mount->Folder(), &status) != 0) return -EIO;
    if (info != nullptr && info->fh != 0) {
      // The kernel asks about an open file (before a read past the size it
      // knows): its handle has the page.
      size = mount->vfs().GetLength(reinterpret_cast<OpenPage*>(info->fh)->handle);
    } else if ((size = mount->OpenSize(page)) < 0) {
      size = mount->KnownSize(page, status.modificationTime);
    }
    if (size < 0) size = 0;
  }
  FillTimes(status, st);
  st->st_mode = S_IFREG | 0444;
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(size);
  st->st_blksize = 65536;
  st->st_blocks = static_cast<blkcnt_t>((size + 511) / 512);
  return 0;
}

int OnReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t,
              struct fuse_file_info*, enum fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOTDIR;
  MountedFolder* mount = Current();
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
  MountedFolder* mount = Current();
  if (std::strcmp(path, "/") == 0) return -EISDIR;
  host::Location location;
  if (!mount->EntryOf(path, &location)) return -ENOENT;
  const int page = PageOf(location);
  if (page < 0 || !mount->vfs().Exists(location)) return -ENOENT;
  mount->prefetcher().WaitFor(page);
  STAT_STRUCTURE pdf_status{};
  if (mount->vfs().Stat(mount->Folder(), &pdf_status) != 0) return -EIO;
  void* handle = mount->vfs().Open(location);
  if (handle == nullptr) return -EIO;
  const int64_t length = mount->vfs().GetLength(handle);
  if (length >= 0) mount->LearnSize(page, length, pdf_status.modificationTime);
  // Nothing to tell the kernel: it keeps no attributes (attr_timeout 0), so
  // fstat, and a read past the size it heard before, ask again. Telling it
  // from here would deadlock: dropping a file's cached pages waits for reads
  // in flight, which wait for this thread.
  auto* open_page = new OpenPage();
  open_page->handle = handle;
  open_page->page = page;
  mount->Opened(page, length);
  info->fh = reinterpret_cast<uint64_t>(open_page);
  return 0;
}

int OnRead(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* info) {
  MountedFolder* mount = Current();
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
  MountedFolder* mount = Current();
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

}  // namespace

const struct fuse_operations& MountOperations() {
  static const struct fuse_operations kOperations = Operations();
  return kOperations;
}

}  // namespace cli
}  // namespace pdffolder
