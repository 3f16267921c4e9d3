// SPDX-License-Identifier: GPL-2.0-or-later
#define FUSE_USE_VERSION 31

#include "cli/mount/callbacks.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "cli/common/output.h"
#include "store/cache_limits.h"
#include "vfs/page_name.h"

namespace pdffolder {
namespace cli {

namespace {

// Renders that run at once: one per core, within the add-on's documents
// (each needs a location text of its own to run beside the others). Each
// text is a document loaded, with a page bitmap of its own: no more of them
// than the cores can keep busy.
int Slots() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, static_cast<int>(kCachedDocuments) - 1);
}

// Read-ahead workers: as many as the slots.
int Workers(int prefetch) { return prefetch == 0 ? 0 : Slots(); }

// The readers followed, by process: enough for the viewers of one person.
constexpr size_t kReadersFollowed = 16;

}  // namespace

MountedFolder::MountedFolder(std::unique_ptr<Session> session, std::string pdf_path,
                             std::string shown, int prefetch, bool lazy_sizes)
    : session_(std::move(session)),
      pdf_path_(std::move(pdf_path)),
      lazy_sizes_(lazy_sizes),
      prefetch_(prefetch),
      listing_depth_(prefetch == 0 ? 0 : std::max(prefetch, Workers(prefetch))),
      versions_(session_.get(), pdf_path_, std::move(shown), Slots()),
      prefetcher_(Workers(prefetch), Slots(), kAddonPageCache,
                  [this](const PageKey& key, int slot, bool ahead) {
                    return Render(key, slot, ahead);
                  }) {}

MountedFolder::~MountedFolder() { prefetcher_.Stop(); }

int MountedFolder::Pages(PdfVersion& version) {
  if (version.pages() == -1) {
    std::optional<std::vector<host::Entry>> entries =
        vfs().GetDirectory(host::MakeLocation(version.Text(0)));
    version.SetPages(entries ? static_cast<int>(entries->size()) : -1);
  }
  return std::max(version.pages(), -1);
}

void MountedFolder::UseCache(std::unique_ptr<cache::PageCache> cache, std::string build) {
  cache_ = std::move(cache);
  build_ = std::move(build);
}

cache::DocumentKey MountedFolder::CacheKey(PdfVersion& version) {
  if (!cache_) return cache::DocumentKey();
  // One key per version, whose file stays open: versions are few, and a
  // version that went is never asked about again.
  std::lock_guard<std::mutex> lock(keys_mutex_);
  auto known = keys_.find(version.id());
  if (known == keys_.end()) {
    CacheEntry entry;
    entry.key = cache::KeyForFile(version.fd(), build_, kPagePixelBudget, &entry.identity);
    known = keys_.emplace(version.id(), entry).first;
  }
  return known->second.key;
}

void MountedFolder::KeepOnDisk(PdfVersion& version, int page, const std::string& bytes) {
  const cache::DocumentKey key = CacheKey(version);
  if (!key.valid) return;
  cache::FileIdentity identity;
  {
    std::lock_guard<std::mutex> lock(keys_mutex_);
    identity = keys_[version.id()].identity;
  }
  // A file written in place since it was keyed may have given other bytes.
  struct stat now;
  if (fstat(version.fd(), &now) != 0 || !cache::SameFile(identity, now)) return;
  cache_->Put(key, static_cast<uint32_t>(page), bytes.data(), bytes.size());
}

int64_t MountedFolder::KnownSize(PdfVersion& version, int page) {
  int64_t size = version.Size(page);
  if (size < 0 && cache_) {
    const cache::DocumentKey key = CacheKey(version);
    if (key.valid && (size = cache_->Size(key, static_cast<uint32_t>(page))) >= 0) {
      version.LearnSize(page, size);
      size = version.Size(page);
    }
  }
  return size;
}

PageBytes MountedFolder::Bytes(const PdfVersion& version, int page) {
  return prefetcher_.Get(PageKey{version.id(), page});
}

PageBytes MountedFolder::Render(const PageKey& key, int slot, bool ahead) {
  // The reader who opens the page hears of a failure, not the worker that
  // guessed it would be read.
  if (ahead) Session::MuteThisThread();
  const std::shared_ptr<PdfVersion> version = versions_.Find(key.version);
  if (!version) return nullptr;
  if (cache_) {
    const cache::DocumentKey document = CacheKey(*version);
    auto kept = std::make_shared<std::string>();
    if (document.valid && cache_->Get(document, static_cast<uint32_t>(key.page), kept.get())) {
      version->LearnSize(key.page, static_cast<int64_t>(kept->size()));
      // A size the kernel heard must stay the page's size.
      if (version->Size(key.page) == static_cast<int64_t>(kept->size())) return kept;
    }
  }
  void* handle = vfs().Open(
      host::MakeLocation(version->Text(slot), PageEntryName(static_cast<uint32_t>(key.page) + 1)));
  if (handle == nullptr) return nullptr;
  const int64_t length = vfs().GetLength(handle);
  auto bytes = std::make_shared<std::string>();
  if (length > 0) {
    bytes->resize(static_cast<size_t>(length));
    size_t done = 0;
    while (done < bytes->size()) {
      const int64_t n =
          vfs().Read(handle, &(*bytes)[done], static_cast<int64_t>(bytes->size() - done));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    bytes->resize(done);
  }
  vfs().Close(handle);
  if (length < 0 || static_cast<int64_t>(bytes->size()) != length) {
    if (!ahead) {
      PrintError(pdf_path_ + ": page " + std::to_string(key.page + 1) + " could not be read whole");
    }
    return nullptr;
  }
  version->LearnSize(key.page, length);
  if (cache_) KeepOnDisk(*version, key.page, *bytes);
  return bytes;
}

void MountedFolder::Listed(PdfVersion& version, int page) {
  int direction = 0;
  {
    std::lock_guard<std::mutex> lock(cursor_mutex_);
    if (listed_.version == version.id() && (page == listed_.page + 1 || page == listed_.page - 1)) {
      direction = page - listed_.page;
    }
    // The first page of a listing starts one.
    if (listed_.version != version.id() && page == 0) direction = 1;
    listed_ = Cursor{version.id(), page};
  }
  if (direction != 0) ReadAhead(version, page, direction, listing_depth_, true);
}

void MountedFolder::Reading(PdfVersion& version, int page, int64_t reader) {
  int direction = 0;
  {
    std::lock_guard<std::mutex> lock(cursor_mutex_);
    auto it = readers_.find(reader);
    if (it == readers_.end() || it->second.version != version.id()) {
      direction = 1;  // a reader starts forwards
    } else if (page == it->second.page + 1 || page == it->second.page - 1) {
      direction = page - it->second.page;
    }
    // A reader who jumps about (a search, a random sample) gets nothing read
    // ahead until it turns a page again.
    if (it == readers_.end()) {
      if (readers_.size() >= kReadersFollowed) readers_.erase(readers_.begin());
      it = readers_.emplace(reader, Cursor()).first;
    }
    it->second = Cursor{version.id(), page};
  }
  if (direction != 0) ReadAhead(version, page, direction, prefetch_, false);
}

void MountedFolder::ReadAhead(PdfVersion& version, int page, int direction, int depth,
                              bool for_sizes) {
  if (depth <= 0) return;
  const int pages = Pages(version);
  std::vector<PageKey> ahead;
  for (int step = 1; step <= depth; ++step) {
    const int next = page + direction * step;
    if (next < 0 || next >= pages) break;
    // A listing needs sizes only: a page whose size is known is not
    // rendered again for it.
    if (for_sizes && KnownSize(version, next) >= 0) continue;
    ahead.push_back(PageKey{version.id(), next});
  }
  // A listing whose next pages are all known leaves the queue to readers.
  if (for_sizes && ahead.empty()) return;
  prefetcher_.Ahead(ahead);
}

namespace {

MountedFolder* Mount(fuse_req_t req) { return static_cast<MountedFolder*>(fuse_req_userdata(req)); }

// One open page: its bytes, which stay what they are for as long as it is
// open.
struct OpenPage {
  PageBytes bytes;
};

// An open folder: the version it lists.
struct OpenFolder {
  std::shared_ptr<PdfVersion> version;
};

void FillTimes(const struct stat& pdf, struct stat* st) {
  st->st_atim = pdf.st_atim;
  st->st_mtim = pdf.st_mtim;
  st->st_ctim = pdf.st_ctim;
  st->st_uid = getuid();
  st->st_gid = getgid();
}

void FolderStatus(const PdfVersion& version, struct stat* st) {
  std::memset(st, 0, sizeof(*st));
  FillTimes(version.status(), st);
  st->st_ino = kRootInode;
  st->st_mode = S_IFDIR | 0555;
  st->st_nlink = 2;
}

void PageStatus(const PdfVersion& version, int page, int64_t size, struct stat* st) {
  std::memset(st, 0, sizeof(*st));
  FillTimes(version.status(), st);
  st->st_ino = PageInode(version.id(), page);
  st->st_mode = S_IFREG | 0444;
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(std::max<int64_t>(size, 0));
  st->st_blksize = 65536;
  st->st_blocks = static_cast<blkcnt_t>((st->st_size + 511) / 512);
}

int FileError() { return errno == ENOENT || errno == ENOTDIR ? ENOENT : EIO; }

void OnInit(void*, struct fuse_conn_info* conn) {
  // Plain readdir: a listing with attributes would render every page.
  conn->want &= ~FUSE_CAP_READDIRPLUS;
}

void OnLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  MountedFolder* mount = Mount(req);
  if (parent != kRootInode) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  const std::shared_ptr<PdfVersion> version = mount->versions().Current();
  if (!version) {
    fuse_reply_err(req, FileError());
    return;
  }
  const int page = PageIndexFromName(name);
  if (page < 0 || page >= mount->Pages(*version)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  int64_t size = mount->KnownSize(*version, page);
  if (!mount->lazy_sizes()) {
    // Before the render, so that the next pages render beside it.
    mount->Listed(*version, page);
    // A page that does not render is listed with size 0, for no time: its
    // open fails (EIO), and nothing a read gives contradicts that size.
    if (size < 0) {
      if (const PageBytes bytes = mount->Bytes(*version, page)) {
        size = static_cast<int64_t>(bytes->size());
      }
    }
  }
  struct fuse_entry_param entry;
  std::memset(&entry, 0, sizeof(entry));
  entry.ino = PageInode(version->id(), page);
  PageStatus(*version, page, size, &entry.attr);
  entry.attr_timeout = size >= 0 ? kKnownPageSeconds : 0;
  entry.entry_timeout = kEntrySeconds;
  mount->versions().Looked(version->id());
  if (fuse_reply_entry(req, &entry) != 0) mount->versions().Forget(version->id(), 1);
}

void OnForget(fuse_req_t req, fuse_ino_t ino, uint64_t count) {
  uint64_t version;
  int page;
  if (SplitInode(ino, &version, &page)) Mount(req)->versions().Forget(version, count);
  fuse_reply_none(req);
}

void OnForgetMulti(fuse_req_t req, size_t count, struct fuse_forget_data* forgets) {
  for (size_t i = 0; i < count; ++i) {
    uint64_t version;
    int page;
    if (SplitInode(forgets[i].ino, &version, &page)) {
      Mount(req)->versions().Forget(version, forgets[i].nlookup);
    }
  }
  fuse_reply_none(req);
}

void OnGetattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* info) {
  MountedFolder* mount = Mount(req);
  struct stat st;
  if (ino == kRootInode) {
    const std::shared_ptr<PdfVersion> version = mount->versions().Current();
    if (!version) {
      fuse_reply_err(req, EIO);
      return;
    }
    FolderStatus(*version, &st);
    fuse_reply_attr(req, &st, kEntrySeconds);
    return;
  }
  uint64_t id;
  int page;
  std::shared_ptr<PdfVersion> version;
  if (!SplitInode(ino, &id, &page) || !(version = mount->versions().Find(id))) {
    fuse_reply_err(req, ESTALE);
    return;
  }
  // An open file answers for itself; else the size its version learnt.
  int64_t size = info != nullptr && info->fh != 0
                     ? static_cast<int64_t>(reinterpret_cast<OpenPage*>(info->fh)->bytes->size())
                     : mount->KnownSize(*version, page);
  PageStatus(*version, page, size, &st);
  fuse_reply_attr(req, &st, size >= 0 ? kKnownPageSeconds : 0);
}

void OnOpendir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* info) {
  MountedFolder* mount = Mount(req);
  if (ino != kRootInode) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  if ((info->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(req, EROFS);
    return;
  }
  std::shared_ptr<PdfVersion> version = mount->versions().Current();
  if (!version || mount->Pages(*version) < 0) {
    fuse_reply_err(req, EIO);
    return;
  }
  auto* folder = new OpenFolder{std::move(version)};
  info->fh = reinterpret_cast<uint64_t>(folder);
  if (fuse_reply_open(req, info) != 0) delete folder;
}

void OnReaddir(fuse_req_t req, fuse_ino_t, size_t size, off_t offset,
               struct fuse_file_info* info) {
  const PdfVersion& version = *reinterpret_cast<OpenFolder*>(info->fh)->version;
  const int pages = std::max(version.pages(), 0);
  std::vector<char> buffer(size);
  size_t used = 0;
  // Entry i: ".", "..", then the pages; the offset of an entry is that of
  // the next one. The type only, so that nothing asks for a page's status.
  for (int64_t i = offset; i < int64_t{2} + pages; ++i) {
    struct stat st;
    std::memset(&st, 0, sizeof(st));
    std::string name;
    if (i < 2) {
      name = i == 0 ? "." : "..";
      st.st_ino = kRootInode;
      st.st_mode = S_IFDIR;
    } else {
      const int page = static_cast<int>(i - 2);
      name = PageEntryName(static_cast<uint32_t>(page) + 1);
      st.st_ino = PageInode(version.id(), page);
      st.st_mode = S_IFREG;
    }
    const size_t need =
        fuse_add_direntry(req, buffer.data() + used, size - used, name.c_str(), &st, i + 1);
    if (need > size - used) break;
    used += need;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void OnReleasedir(fuse_req_t req, fuse_ino_t, struct fuse_file_info* info) {
  delete reinterpret_cast<OpenFolder*>(info->fh);
  fuse_reply_err(req, 0);
}

void OnOpen(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* info) {
  MountedFolder* mount = Mount(req);
  if ((info->flags & O_ACCMODE) != O_RDONLY || (info->flags & O_TRUNC) != 0) {
    fuse_reply_err(req, EROFS);
    return;
  }
  if (ino == kRootInode) {
    fuse_reply_err(req, EISDIR);
    return;
  }
  uint64_t id;
  int page;
  std::shared_ptr<PdfVersion> version;
  if (!SplitInode(ino, &id, &page) || !(version = mount->versions().Find(id))) {
    fuse_reply_err(req, ESTALE);
    return;
  }
  if (page >= mount->Pages(*version)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  // Before the render, so that the next page renders beside it.
  mount->Reading(*version, page, fuse_req_ctx(req)->pid);
  PageBytes bytes = mount->Bytes(*version, page);
  if (!bytes) {
    fuse_reply_err(req, EIO);
    return;
  }
  auto* open_page = new OpenPage{std::move(bytes)};
  info->fh = reinterpret_cast<uint64_t>(open_page);
  // The inode's bytes never change: what the kernel cached stays right.
  info->keep_cache = 1;
  if (fuse_reply_open(req, info) != 0) delete open_page;
}

void OnRead(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, struct fuse_file_info* info) {
  const std::string& bytes = *reinterpret_cast<OpenPage*>(info->fh)->bytes;
  if (offset < 0 || static_cast<uint64_t>(offset) >= bytes.size()) {
    fuse_reply_buf(req, nullptr, 0);
    return;
  }
  const size_t from = static_cast<size_t>(offset);
  fuse_reply_buf(req, bytes.data() + from, std::min(size, bytes.size() - from));
}

void OnRelease(fuse_req_t req, fuse_ino_t, struct fuse_file_info* info) {
  delete reinterpret_cast<OpenPage*>(info->fh);
  fuse_reply_err(req, 0);
}

void OnStatfs(fuse_req_t req, fuse_ino_t) {
  struct statvfs st;
  std::memset(&st, 0, sizeof(st));
  st.f_bsize = 65536;
  st.f_namemax = 255;
  st.f_flag = ST_RDONLY;
  fuse_reply_statfs(req, &st);
}

// Everything that would change the folder.
void ReadOnlySetattr(fuse_req_t req, fuse_ino_t, struct stat*, int, struct fuse_file_info*) {
  fuse_reply_err(req, EROFS);
}
void ReadOnlyMknod(fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) {
  fuse_reply_err(req, EROFS);
}
void ReadOnlyMkdir(fuse_req_t req, fuse_ino_t, const char*, mode_t) { fuse_reply_err(req, EROFS); }
void ReadOnlyName(fuse_req_t req, fuse_ino_t, const char*) { fuse_reply_err(req, EROFS); }
void ReadOnlySymlink(fuse_req_t req, const char*, fuse_ino_t, const char*) {
  fuse_reply_err(req, EROFS);
}
void ReadOnlyRename(fuse_req_t req, fuse_ino_t, const char*, fuse_ino_t, const char*,
                    unsigned int) {
  fuse_reply_err(req, EROFS);
}
void ReadOnlyLink(fuse_req_t req, fuse_ino_t, fuse_ino_t, const char*) {
  fuse_reply_err(req, EROFS);
}
void ReadOnlyWrite(fuse_req_t req, fuse_ino_t, const char*, size_t, off_t,
                   struct fuse_file_info*) {
  fuse_reply_err(req, EROFS);
}
void ReadOnlyCreate(fuse_req_t req, fuse_ino_t, const char*, mode_t, struct fuse_file_info*) {
  fuse_reply_err(req, EROFS);
}
void ReadOnlySetxattr(fuse_req_t req, fuse_ino_t, const char*, const char*, size_t, int) {
  fuse_reply_err(req, EROFS);
}
void ReadOnlyRemovexattr(fuse_req_t req, fuse_ino_t, const char*) { fuse_reply_err(req, EROFS); }

struct fuse_lowlevel_ops Operations() {
  struct fuse_lowlevel_ops ops;
  std::memset(&ops, 0, sizeof(ops));
  ops.init = OnInit;
  ops.lookup = OnLookup;
  ops.forget = OnForget;
  ops.forget_multi = OnForgetMulti;
  ops.getattr = OnGetattr;
  ops.opendir = OnOpendir;
  ops.readdir = OnReaddir;
  ops.releasedir = OnReleasedir;
  ops.open = OnOpen;
  ops.read = OnRead;
  ops.release = OnRelease;
  ops.statfs = OnStatfs;
  ops.setattr = ReadOnlySetattr;
  ops.mknod = ReadOnlyMknod;
  ops.mkdir = ReadOnlyMkdir;
  ops.unlink = ReadOnlyName;
  ops.rmdir = ReadOnlyName;
  ops.symlink = ReadOnlySymlink;
  ops.rename = ReadOnlyRename;
  ops.link = ReadOnlyLink;
  ops.write = ReadOnlyWrite;
  ops.create = ReadOnlyCreate;
  ops.setxattr = ReadOnlySetxattr;
  ops.removexattr = ReadOnlyRemovexattr;
  return ops;
}

}  // namespace

const struct fuse_lowlevel_ops& MountOperations() {
  static const struct fuse_lowlevel_ops kOperations = Operations();
  return kOperations;
}

}  // namespace cli
}  // namespace pdffolder
