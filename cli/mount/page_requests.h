// SPDX-License-Identifier: GPL-2.0-or-later
// The FUSE requests about a PDF folder and its pages, answered alike for
// pdffolder mount FILE.pdf (cli/mount/callbacks.h: its one folder) and for
// every PDF folder of pdffolder mount DIR (cli/mount/pdf_folders.h): each call
// gets the MountedFolder whose versions and pages it serves and, where it
// needs one, a way to the folder's current version; each answers its
// request.
//
//   LookupPage     a page's entry: its inode of the current version and its
//                  true size, rendering the page when the size is not known
//                  (unless sizes are lazy); a page that does not render is
//                  listed with size 0 for no time (its open fails with EIO)
//   OpenPages      a listing of the version's pages, without attributes
//   PageStatus     a page's status: its open file's size, else the size its
//                  version learnt (0 for no time while unknown)
//   OpenPage       the page's bytes, held by the open file, so that it is its
//                  own file whatever happens to the PDF file
//
// Waiting. A lookup or an open that waits for a render waits until the
// page is there, however often FUSE says the request was interrupted: the
// kernel says so for any signal, also one that its process lives through
// (stopped and continued, a handler with SA_RESTART), and such a process
// still waits in the kernel for its answer. It stops waiting only when
// nobody is left to hear the answer: its process is being killed (the
// kernel holds it until it is answered) or the session served
// (SetServedSession) is ending; it answers ENOTCONN then. Never EINTR.
//
// A page of a version that ended (its file changed) answers ESTALE, and the
// kernel then looks the name up again.
#ifndef PDFFOLDER_CLI_MOUNT_PAGE_REQUESTS_H_
#define PDFFOLDER_CLI_MOUNT_PAGE_REQUESTS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cli/mount/acl.h"
#include "cli/mount/mounted_folder.h"
#include "cli/mount/read_only.h"
#include "cli/mount/versions.h"

struct fuse_conn_info;
struct fuse_file_info;
struct fuse_entry_param;
struct fuse_lowlevel_ops;
struct fuse_req;
struct fuse_session;

namespace pdffolder {
namespace cli {

// How long the kernel keeps a page's name, and a PDF folder's status.
constexpr double kEntrySeconds = 1.0;
// How long it keeps the status of a page whose size is known: for good (a
// page inode belongs to one version, whose sizes never change once learnt).
constexpr double kKnownPageSeconds = 365.0 * 24 * 3600;

// The session being served, so that requests that wait notice when it ends
// (null: none).
void SetServedSession(struct fuse_session* session);

// The PDF file's times, owner and group, as a PDF folder and its pages show
// them.
void FillFromPdf(const struct stat& pdf, struct stat* st);

// Adds entry, named name, to a listing's reply at (room bytes left), with
// the offset of the entry after it: its attributes alone for readdir, all
// of it for readdirplus. The room the entry takes, more than room when it
// does not fit (and then nothing is added).
size_t AddListed(fuse_req* req, bool plus, char* at, size_t room, const std::string& name,
                 fuse_entry_param& entry, off_t next);

// The folder's current version, listed; null with *error set (the errno to
// answer) when there is none.
using CurrentVersion = std::function<std::shared_ptr<PdfVersion>(int* error)>;

void LookupPage(fuse_req* req, MountedFolder* mount, const CurrentVersion& current,
                const char* name);
// opendir of a folder whose pages are those of version (listed); its
// listing shows "." as self and ".." as parent.
void OpenPages(fuse_req* req, std::shared_ptr<PdfVersion> version, uint64_t self, uint64_t parent,
               struct fuse_file_info* info);
// readdir (readdirplus with plus: entries without a node, so that nothing
// asks for a page's status) and releasedir of a folder OpenPages opened.
void ReadPages(fuse_req* req, size_t size, off_t offset, struct fuse_file_info* info, bool plus);
void ReleasePages(fuse_req* req, struct fuse_file_info* info);

// getattr, open (read-only: the caller refused the rest), read, release and
// forget of a page inode.
void PageStatus(fuse_req* req, MountedFolder* mount, uint64_t ino, struct fuse_file_info* info);
void OpenPage(fuse_req* req, MountedFolder* mount, uint64_t ino, struct fuse_file_info* info);
void ReadPage(fuse_req* req, size_t size, off_t offset, struct fuse_file_info* info);
void ReleasePage(fuse_req* req, struct fuse_file_info* info);
void ForgetPage(MountedFolder* mount, uint64_t ino, uint64_t count);

// Extended attributes: a mount shows the POSIX ACLs of what it shows
// (cli/mount/acl.h), and no other attribute.
// From init: asks the kernel to apply the ACLs it is given; where it
// cannot, says so, and every file is shown as its owner's alone.
void WantAcls(struct fuse_conn_info* conn);
// The ACL attribute (as for Tree::ShownAcl) of the version's file, as its
// folder (kPdfFolder) or its pages (kPage) show it; the file is read as it
// is now (ESTALE when the version cannot open it again unchanged).
int VersionAcl(PdfVersion& version, ShownAs as, const char* attribute, std::string* shown);
// The same of a page inode: ESTALE for a version gone.
int PageAcl(MountedFolder* mount, uint64_t ino, const char* attribute, std::string* shown);
// Answers getxattr of size bytes with value (ENODATA when it is empty), or
// error when not 0.
void ReplyAttribute(fuse_req* req, int error, const std::string& value, size_t size);
// Answers listxattr of size bytes with the ACLs that are not empty.
void ReplyAttributeNames(fuse_req* req, int error, const std::string& access,
                         const std::string& default_acl, size_t size);

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_PAGE_REQUESTS_H_
