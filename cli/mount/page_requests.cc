// SPDX-License-Identifier: GPL-2.0-or-later
#define FUSE_USE_VERSION 31

#include "cli/mount/page_requests.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cli/common/output.h"
#include "cli/mount/acl.h"
#include "vfs/page_name.h"

namespace pdffolder {
namespace cli {

namespace {

std::atomic<struct fuse_session*> served_session{nullptr};

// A signal mask of /proc/PID/status ("SigPnd:\t0000000000000100"); 0 when
// the field is missing.
uint64_t Mask(const char* status, const char* field) {
  const char* at = std::strstr(status, field);
  return at == nullptr ? 0 : std::strtoull(at + std::strlen(field), nullptr, 16);
}

uint64_t Bit(int signal) { return uint64_t{1} << (signal - 1); }

// Whether the process (a thread's id) has been dealt a signal that ends it
// and only waits for its answer to die: SIGKILL pending (the kernel marks
// it on every thread of a process that a signal ends), or a signal that
// dumps core (Ctrl-\), neither blocked, ignored nor handled. A process the
// mount cannot see (/proc mounted with hidepid) is taken for alive.
bool Dying(pid_t pid) {
  if (pid <= 0) return false;
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%d/status", static_cast<int>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[4096];
  const ssize_t n = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  const uint64_t pending = Mask(text, "\nSigPnd:") | Mask(text, "\nShdPnd:");
  if ((pending & Bit(SIGKILL)) != 0) return true;
  // What the other signals do by default: stop, continue, nothing.
  const uint64_t harmless = Bit(SIGSTOP) | Bit(SIGTSTP) | Bit(SIGTTIN) | Bit(SIGTTOU) |
                            Bit(SIGCONT) | Bit(SIGCHLD) | Bit(SIGURG) | Bit(SIGWINCH);
  const uint64_t spared =
      Mask(text, "\nSigBlk:") | Mask(text, "\nSigIgn:") | Mask(text, "\nSigCgt:") | harmless;
  return (pending & ~spared) != 0;
}

// Whether nobody waits for the answer any more: the mount is going, or the
// process that asked is being killed. The kernel tells of an interrupt for
// any signal, also one that the process lives through (Ctrl-Z, a handled
// SIGWINCH): such a process still waits, and gets its page. One that is
// killed is held by the kernel until it is answered: it is let go at once.
Prefetcher::Interrupted Abandoned(fuse_req_t req) {
  return [req] {
    struct fuse_session* session = served_session.load();
    if (session != nullptr && fuse_session_exited(session)) return true;
    return fuse_req_interrupted(req) != 0 && Dying(fuse_req_ctx(req)->pid);
  };
}

// One open page: its bytes, which stay what they are for as long as it is
// open.
struct OpenedPage {
  PageBytes bytes;
};

// An open PDF folder: the version it lists, and the inodes of its dots.
struct OpenedPages {
  std::shared_ptr<PdfVersion> version;
  uint64_t self;
  uint64_t parent;
};

void ShowPage(const PdfVersion& version, int page, int64_t size, struct stat* st) {
  std::memset(st, 0, sizeof(*st));
  FillFromPdf(version.status(), st);
  st->st_ino = PageInode(version.id(), page);
  // Whoever may not read the PDF file may not read its pages (the kernel
  // checks, default_permissions).
  st->st_mode = S_IFREG | ShownPermissions(version.status().st_mode, ShownAs::kPage);
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(std::max<int64_t>(size, 0));
  st->st_blksize = 65536;
  st->st_blocks = static_cast<blkcnt_t>((st->st_size + 511) / 512);
}

// The version of a page inode the kernel may still ask about; null when
// there is none (the answer is then ESTALE).
std::shared_ptr<PdfVersion> VersionOf(MountedFolder* mount, uint64_t ino, int* page) {
  uint64_t id;
  if (!SplitInode(ino, &id, page)) return nullptr;
  return mount->versions().Find(id);
}

}  // namespace

void SetServedSession(struct fuse_session* session) { served_session.store(session); }

void FillFromPdf(const struct stat& pdf, struct stat* st) {
  st->st_atim = pdf.st_atim;
  st->st_mtim = pdf.st_mtim;
  st->st_ctim = pdf.st_ctim;
  st->st_uid = pdf.st_uid;
  st->st_gid = pdf.st_gid;
}

size_t AddListed(fuse_req* req, bool plus, char* at, size_t room, const std::string& name,
                 struct fuse_entry_param& entry, off_t next) {
  return plus ? fuse_add_direntry_plus(req, at, room, name.c_str(), &entry, next)
              : fuse_add_direntry(req, at, room, name.c_str(), &entry.attr, next);
}

void LookupPage(fuse_req_t req, MountedFolder* mount, const CurrentVersion& current,
                const char* name) {
  // A version that ends while its page renders (its file changed) leaves
  // the name to the version after it.
  for (int attempt = 0;; ++attempt) {
    int error = 0;
    const std::shared_ptr<PdfVersion> version = current(&error);
    if (!version) {
      fuse_reply_err(req, error);
      return;
    }
    const int page = PageIndexFromName(name);
    if (page < 0 || page >= mount->Pages(*version)) {
      if (version->ended() && attempt < 3) continue;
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
        if (const PageBytes bytes = mount->Bytes(*version, page, Abandoned(req), &error)) {
          size = static_cast<int64_t>(bytes->size());
        } else if (error == ESTALE && attempt < 3) {
          continue;
        } else if (error != EIO) {
          // Only a page that does not render is listed without its bytes.
          fuse_reply_err(req, error);
          return;
        }
      }
    }
    struct fuse_entry_param entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.ino = PageInode(version->id(), page);
    ShowPage(*version, page, size, &entry.attr);
    entry.attr_timeout = size >= 0 ? kKnownPageSeconds : 0;
    entry.entry_timeout = kEntrySeconds;
    mount->versions().Looked(version->id());
    if (fuse_reply_entry(req, &entry) != 0) mount->versions().Forget(version->id(), 1);
    return;
  }
}

void OpenPages(fuse_req_t req, std::shared_ptr<PdfVersion> version, uint64_t self, uint64_t parent,
               struct fuse_file_info* info) {
  auto* folder = new OpenedPages{std::move(version), self, parent};
  info->fh = reinterpret_cast<uint64_t>(folder);
  if (fuse_reply_open(req, info) != 0) delete folder;
}

void ReadPages(fuse_req_t req, size_t size, off_t offset, struct fuse_file_info* info, bool plus) {
  const OpenedPages& folder = *reinterpret_cast<OpenedPages*>(info->fh);
  const PdfVersion& version = *folder.version;
  const int pages = std::max(version.pages(), 0);
  std::vector<char> buffer(size);
  size_t used = 0;
  // Entry i: ".", "..", then the pages; the offset of an entry is that of
  // the next one. Names and types only, so that nothing asks for a page's
  // status.
  for (int64_t i = offset; i < int64_t{2} + pages; ++i) {
    struct fuse_entry_param entry;
    std::memset(&entry, 0, sizeof(entry));
    std::string name;
    if (i < 2) {
      name = i == 0 ? "." : "..";
      entry.attr.st_ino = i == 0 ? folder.self : folder.parent;
      entry.attr.st_mode = S_IFDIR;
    } else {
      const int page = static_cast<int>(i - 2);
      name = PageEntryName(static_cast<uint32_t>(page) + 1);
      entry.attr.st_ino = PageInode(version.id(), page);
      entry.attr.st_mode = S_IFREG;
    }
    const size_t need = AddListed(req, plus, buffer.data() + used, size - used, name, entry, i + 1);
    if (need > size - used) break;
    used += need;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void ReleasePages(fuse_req_t req, struct fuse_file_info* info) {
  delete reinterpret_cast<OpenedPages*>(info->fh);
  fuse_reply_err(req, 0);
}

void PageStatus(fuse_req_t req, MountedFolder* mount, uint64_t ino, struct fuse_file_info* info) {
  int page;
  const std::shared_ptr<PdfVersion> version = VersionOf(mount, ino, &page);
  if (!version) {
    fuse_reply_err(req, ESTALE);
    return;
  }
  // An open file answers for itself; else the size its version learnt.
  const int64_t size =
      info != nullptr && info->fh != 0
          ? static_cast<int64_t>(reinterpret_cast<OpenedPage*>(info->fh)->bytes->size())
          : mount->KnownSize(*version, page);
  struct stat st;
  ShowPage(*version, page, size, &st);
  fuse_reply_attr(req, &st, size >= 0 ? kKnownPageSeconds : 0);
}

void OpenPage(fuse_req_t req, MountedFolder* mount, uint64_t ino, struct fuse_file_info* info) {
  int page;
  const std::shared_ptr<PdfVersion> version = VersionOf(mount, ino, &page);
  if (!version) {
    fuse_reply_err(req, ESTALE);
    return;
  }
  if (page >= mount->Pages(*version)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  // Before the render, so that the next page renders beside it.
  mount->Reading(*version, page, fuse_req_ctx(req)->pid);
  int error = 0;
  PageBytes bytes = mount->Bytes(*version, page, Abandoned(req), &error);
  if (!bytes) {
    // ESTALE: the kernel looks the name up again, and opens the page of the
    // version that is there now.
    fuse_reply_err(req, error);
    return;
  }
  auto* open = new OpenedPage{std::move(bytes)};
  info->fh = reinterpret_cast<uint64_t>(open);
  // The inode's bytes never change: what the kernel cached stays right.
  info->keep_cache = 1;
  if (fuse_reply_open(req, info) != 0) delete open;
}

void ReadPage(fuse_req_t req, size_t size, off_t offset, struct fuse_file_info* info) {
  const std::string& bytes = *reinterpret_cast<OpenedPage*>(info->fh)->bytes;
  if (offset < 0 || static_cast<uint64_t>(offset) >= bytes.size()) {
    fuse_reply_buf(req, nullptr, 0);
    return;
  }
  const size_t from = static_cast<size_t>(offset);
  fuse_reply_buf(req, bytes.data() + from, std::min(size, bytes.size() - from));
}

void ReleasePage(fuse_req_t req, struct fuse_file_info* info) {
  delete reinterpret_cast<OpenedPage*>(info->fh);
  fuse_reply_err(req, 0);
}

void ForgetPage(MountedFolder* mount, uint64_t ino, uint64_t count) {
  uint64_t id;
  int page;
  if (SplitInode(ino, &id, &page)) mount->versions().Forget(id, count);
}

void WantAcls(struct fuse_conn_info* conn) {
  if ((conn->capable & FUSE_CAP_POSIX_ACL) != 0) {
    conn->want |= FUSE_CAP_POSIX_ACL;
    SetKernelAppliesAcls(true);
    return;
  }
  SetKernelAppliesAcls(false);
  PrintError(
      "this kernel does not apply POSIX ACLs to FUSE file systems: every file is shown as its "
      "owner's alone");
}

int VersionAcl(PdfVersion& version, ShownAs as, const char* attribute, std::string* shown) {
  shown->clear();
  // A PDF file has no default ACL, nor do its folder and pages.
  if (std::strcmp(attribute, kAccessAclName) != 0) return 0;
  const std::shared_ptr<const Session::Descriptor> fd = version.Descriptor();
  if (!fd) return errno == EMFILE || errno == ENFILE ? errno : ESTALE;
  std::string real;
  if (const int error = ReadAcl(fd->fd, attribute, &real)) return error;
  return ShowAcl(real, as, shown);
}

int PageAcl(MountedFolder* mount, uint64_t ino, const char* attribute, std::string* shown) {
  int page;
  const std::shared_ptr<PdfVersion> version = VersionOf(mount, ino, &page);
  if (!version) return ESTALE;
  return VersionAcl(*version, ShownAs::kPage, attribute, shown);
}

void ReplyAttribute(fuse_req_t req, int error, const std::string& value, size_t size) {
  if (error == 0 && value.empty()) error = ENODATA;
  if (error == 0 && size != 0 && size < value.size()) error = ERANGE;
  if (error != 0) {
    fuse_reply_err(req, error);
  } else if (size == 0) {
    fuse_reply_xattr(req, value.size());
  } else {
    fuse_reply_buf(req, value.data(), value.size());
  }
}

void ReplyAttributeNames(fuse_req_t req, int error, const std::string& access,
                         const std::string& default_acl, size_t size) {
  if (error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  std::string names;
  // Each name with its terminating NUL.
  if (!access.empty()) names.append(kAccessAclName, sizeof(kAccessAclName));
  if (!default_acl.empty()) names.append(kDefaultAclName, sizeof(kDefaultAclName));
  if (size == 0) {
    fuse_reply_xattr(req, names.size());
  } else if (size < names.size()) {
    fuse_reply_err(req, ERANGE);
  } else {
    fuse_reply_buf(req, names.data(), names.size());
  }
}

}  // namespace cli
}  // namespace pdffolder
