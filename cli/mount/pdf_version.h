// SPDX-License-Identifier: GPL-2.0-or-later
// The versions of the PDF file behind a mount. The file may be replaced or
// rewritten while it is mounted; each version the mount sees (told apart by
// device, inode, size, modification and status change times, mode and owner,
// and by its bytes when only its links changed: see ChangeOf) is a document
// of its own: its own inode numbers, so that the kernel never mixes the pages
// of two versions in its page cache, its own sizes, and its own open
// descriptor, so that its pages render from its own bytes even after the path
// names another file.
//
// A file rewritten in place (cp over it, curl -o, a LaTeX run: the same
// inode) changes under the version's descriptor, which then reads the new
// bytes. So a version checks its file before and after every use of those
// bytes (BeginUse, FinishUse), and a version whose file changed ends: it
// serves what it already has (pages kept or open) and nothing more, and the
// next lookup makes a new version of the file as it is now. A new link to the
// file (or one fewer) changes its status change time as a write does: the
// version keeps a digest of its bytes to tell the two apart without a render.
//
// A version is served to the add-on under location texts of its own (one per
// lane: the add-on renders one page at a time per location text, so lanes
// render in parallel; cli/common/parallel_locations.h), as
// Session::ServedFile. It stays registered while it is
// the current version or the kernel still knows one of its inodes (lookups
// not yet forgotten); then its texts go and its descriptor is closed.
//
// Descriptors. A mount of many files (a folder mount's PDF folders) may enter
// more of them than the process may open: there the versions used least
// lately let their descriptors go beyond a bound (KeepOpen) and open their
// file again when they are used, checked as every status of the file is (the
// same file, ChangeOf, and its bytes against the digest when only its links
// changed); a version whose file changed meanwhile ends. A descriptor in use
// (the add-on reading it, a use between BeginUse and FinishUse) is never let
// go.
//
// Thread-safe: the mount's request threads and read-ahead workers share it.
#ifndef PDFFOLDER_CLI_MOUNT_PDF_VERSION_H_
#define PDFFOLDER_CLI_MOUNT_PDF_VERSION_H_

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/common/addon_session.h"
#include "port/thread_annotations.h"

namespace pdffolder {
namespace cli {

// Inode numbers: 1 is the folder; page p (0-based) of version v (from 1) is
// v * 2^32 + p + 1, so that no two versions share one.
constexpr uint64_t kRootInode = 1;
uint64_t PageInode(uint64_t version, int page);
// False for the folder and for numbers that no page has.
bool SplitInode(uint64_t inode, uint64_t* version, int* page);

// How a file's status now differs from what it was.
enum class FileChange {
  kNone,
  // Its link count, and with it the status change time: a link added or
  // removed, a rename over the file, its removal. These leave the bytes as
  // they were, but a write whose times were put back can come with one: only
  // the bytes can tell (PdfVersion checks them against its digest).
  kLinks,
  // Another file, size, modification time or mode or owner, or a status
  // change time that moved with the link count as it was (a write whose
  // modification time was put back, a change of mode).
  kOther,
};
FileChange ChangeOf(const struct stat& was, const struct stat& now);

class OpenVersions;

class PdfVersion {
 public:
  // fd: the file as opened, with status its fstat. reopen, when given, opens
  // the file again as it is now (a descriptor, or -1 with errno set), so that
  // the version may let its descriptor go, counted in open; without it the
  // version keeps its descriptor.
  PdfVersion(uint64_t id, int fd, const struct stat& status, std::string shown,
             std::vector<std::string> texts, std::string path, std::function<int()> reopen,
             std::shared_ptr<OpenVersions> open);
  ~PdfVersion();
  PdfVersion(const PdfVersion&) = delete;
  PdfVersion& operator=(const PdfVersion&) = delete;

  uint64_t id() const { return id_; }
  const struct stat& status() const { return status_; }
  // The file as the user knows it, for messages.
  const std::string& shown() const { return shown_; }
  // The file's absolute path when the version was made: where the page
  // cache looks whether its pages' file is gone or replaced.
  const std::string& path() const { return path_; }
  // The version's own descriptor of the file, for reading with pread, held
  // while the share is: opened again when the version let it go. Null with
  // errno set when it cannot be had: the file is gone or changed (the
  // version ends), or the process may open no more (EMFILE, ENFILE).
  std::shared_ptr<const Session::Descriptor> Descriptor();
  // The location text of lane (0 to lanes() - 1).
  const std::string& Text(int lane) const { return texts_[static_cast<size_t>(lane)]; }
  // Something of the caller's made from fd, the version's descriptor as
  // Descriptor() gave it, and kept with it (holding a share of it, say)
  // for as long as the version keeps that descriptor: made by make the
  // first time, or again once the descriptor was let go. While one of its
  // shares is held the descriptor counts as in use, so that it is never let
  // go under its user; unused, it goes with the descriptor.
  std::shared_ptr<const void> Attached(const std::shared_ptr<const Session::Descriptor>& fd,
                                       const std::function<std::shared_ptr<const void>()>& make);
  int lanes() const { return static_cast<int>(texts_.size()); }

  // The page count, once the add-on has listed the document; -1 before, -2
  // when it could not. Set once.
  int pages() const;
  void SetPages(int pages);

  // A page's size as first learnt (-1 while unknown). The first size learnt
  // stays: what the kernel heard must never change for an inode. Kept in
  // blocks made as sizes are learnt, so that a version of a million pages
  // holds little more than the pages it served.
  int64_t Size(int page) const;
  void LearnSize(int page, int64_t size);

  // Whether the file still holds the bytes the version was made from;
  // ends the version when it does not. False once ended, and while the
  // file cannot be opened again. The first call digests the file (before
  // anything reads it); a later status that differs only in its links has
  // the bytes digested again and compared, once per such status, unless a
  // use of the bytes is under way (then what was read meanwhile cannot be
  // told, and the version ends).
  bool Intact();
  // Whether now, a status of what the version's path names, is of the file
  // holding the version's bytes. Does not end the version for another file.
  bool Holds(const struct stat& now);
  // Around every use of the file's bytes (the add-on listing or rendering
  // the version's document): Begin is Intact, counting the use, and gives
  // the status it found; Finish, called once for each Begin that succeeded,
  // says whether nothing at all happened to the file meanwhile, and ends the
  // version otherwise. Only then are the bytes read the version's.
  bool BeginUse(struct stat* seen);
  bool FinishUse(const struct stat& seen);
  // The digest of the version's bytes, as the page cache takes it
  // (cache::ContentDigest); empty until Intact first succeeded.
  std::string digest() const;
  // Ends the version: its file changed, or what it promised (a size) cannot
  // be kept. Nothing more is rendered for it.
  void End();
  bool ended() const { return ended_.load(); }

 private:
  friend class OpenVersions;
  // Its descriptor, taken from it unless it is in use or cannot be opened
  // again (then null).
  std::shared_ptr<const Session::Descriptor> TakeIdle();

  const uint64_t id_;
  const struct stat status_;
  const std::string shown_;
  const std::vector<std::string> texts_;
  const std::string path_;
  const std::function<int()> reopen_;
  const std::shared_ptr<OpenVersions> open_;
  std::atomic<bool> ended_{false};
  // One check of the file at a time: a digest of it is taken once.
  mutable std::mutex check_mutex_;
  // Whether the file, whose status fstat of fd gave as now, holds the
  // version's bytes (digested through fd when its links changed).
  // REQUIRES: check_mutex_ held.
  bool Check(int fd, const struct stat& now) REQUIRES(check_mutex_);
  // Ends the version unless the file open as fd holds its bytes as it is
  // now, whose status it leaves in *now.
  void CheckNow(int fd, struct stat* now) REQUIRES(check_mutex_);
  // Intact, and for BeginUse (use) the use counted; the status found in
  // *seen.
  bool CheckedNow(struct stat* seen, bool use);
  std::string digest_ GUARDED_BY(check_mutex_);
  // The last status found to hold the version's bytes.
  struct stat checked_ GUARDED_BY(check_mutex_);
  int uses_ GUARDED_BY(check_mutex_) = 0;
  // The descriptor the uses under way read, held so that it is not let go.
  std::shared_ptr<const Session::Descriptor> in_use_ GUARDED_BY(check_mutex_);
  mutable std::mutex mutex_;
  int pages_ GUARDED_BY(mutex_) = -1;
  // Sizes by page in blocks of kSizeBlock pages (null: none learnt there);
  // a page's bytes never reach 2 GiB (the page cache keeps 256 MiB at most,
  // the add-on far less), and -1 is unknown.
  static constexpr size_t kSizeBlock = 1024;
  std::vector<std::unique_ptr<int32_t[]>> sizes_ GUARDED_BY(mutex_);
  // Null while let go; users keep a share, so that letting it go never
  // closes it under them.
  std::shared_ptr<const Session::Descriptor> fd_ GUARDED_BY(mutex_);
  // What Attached made, from the descriptor attached_to (null: nothing).
  std::shared_ptr<const void> attached_ GUARDED_BY(mutex_);
  const Session::Descriptor* attached_to_ GUARDED_BY(mutex_) = nullptr;
  // Its place among open_'s, kept by open_ under its own lock.
  bool counted_ = false;
  std::list<PdfVersion*>::iterator place_;
};

// The versions that hold a descriptor they can open again, used least
// lately first: beyond the bound the oldest not in use lets its go. Its lock
// is taken before a version's own, never while one is held.
class OpenVersions {
 public:
  explicit OpenVersions(size_t max);
  // The version opened its descriptor again, or used it.
  void Used(PdfVersion* version);
  // The version holds no descriptor any more (it went).
  void Gone(PdfVersion* version);
  void LetGoIdle();

 private:
  const size_t max_;
  std::mutex mutex_;
  std::list<PdfVersion*> order_;
};

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_PDF_VERSION_H_
