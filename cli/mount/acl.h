// SPDX-License-Identifier: GPL-2.0-or-later
// Who may read what a mount shows: the permission bits and the POSIX access
// ACL of each file, derived from those of the file it comes from, for the
// kernel to check (the mount has default_permissions and asks the kernel
// for FUSE's POSIX ACL support, so that the kernel applies the ACLs it is
// given as it does on any file system).
//
// A file of the tree keeps its bits; a PDF file shown as a folder gives
// r-x to whoever may read it (entering the folder is reading the file) and
// nothing to the rest, and a page gives r; both keep the file's w, as an
// archive mounter shows its members' modes, so that a copy is its owner's to
// change and remove (the mount itself answers EROFS to every change). An
// ACL's entries are mapped as the bits of the mode are, so that a user or
// group that an ACL refuses the file is refused its folder and pages too;
// the group bits of a file with an ACL stay, as everywhere, its mask, which
// the kernel checks against the ACL's entries and never grants as the
// group's.
//
// One case needs more than the mapping: Linux consults an ACL only while
// the group bits are not all 0 (else it grants the other bits to everyone
// but the owner and the group, named users and groups included). Where the
// mapping turns group bits that were not 0 into 0 (a PDF file whose class
// may search but not read), what a named entry refused would come back as
// the other bits: the other bits are then 0 too, so the file is its owner's
// alone.
//
// Where the kernel cannot apply ACLs (no FUSE POSIX ACL support), group and
// other bits would grant what ACLs refuse: the mount then shows every file
// as its owner's alone (SetKernelAppliesAcls).
//
// ACLs are handled in Linux's xattr form (linux/posix_acl_xattr.h): a
// little-endian version 2, then entries of a 16-bit tag, 16-bit permissions
// and a 32-bit id. Thread-safe.
#ifndef PDFFOLDER_CLI_MOUNT_ACL_H_
#define PDFFOLDER_CLI_MOUNT_ACL_H_

#include <sys/types.h>

#include <string>

namespace pdffolder {
namespace cli {

constexpr char kAccessAclName[] = "system.posix_acl_access";
constexpr char kDefaultAclName[] = "system.posix_acl_default";

// What a file of the source is shown as.
enum class ShownAs {
  kItself,     // a folder, file or special file of the tree: as it is
  kPdfFolder,  // a PDF file's folder: r-x where r, and its w
  kPage,       // a page of a PDF file: its r and w
};

// The permission bits (of 0777) shown for a file of mode real.
mode_t ShownPermissions(mode_t real, ShownAs as);

// The access ACL shown for one whose real one (xattr form) is real: 0, with
// *shown empty when real is. EIO for one that is not a well-formed ACL
// (nobody but the owner is then let in: the kernel refuses whom it cannot
// check).
int ShowAcl(const std::string& real, ShownAs as, std::string* shown);

// Whether value is a well-formed ACL in xattr form (a default ACL is shown
// as it is: it says what files made in a folder would get, and nothing is
// made in the mount).
bool WellFormedAcl(const std::string& value);

// The extended attribute name (an ACL) of the file open as fd, any kind of
// descriptor (O_PATH too): 0 with *value empty when it has none or the file
// system keeps none, else an errno value.
int ReadAcl(int fd, const char* name, std::string* value);

// Set from the mount's init, before any status is shown: false when the
// kernel cannot apply ACLs (ShownPermissions then keeps the owner's bits
// alone). True until then.
void SetKernelAppliesAcls(bool applies);
bool KernelAppliesAcls();

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_ACL_H_
