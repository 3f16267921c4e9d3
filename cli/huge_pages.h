// SPDX-License-Identifier: GPL-2.0-or-later
// Page bitmaps in huge pages, for the commands that render.
//
// poppler draws a page into a bitmap of about 20 MB (US Letter at the page
// budget, store/cache_limits.h) that it allocates and clears itself. In a new process each 4 KiB
// of it is a page fault: some 5,000 for the first page, about half the CPU
// time of `pdffolder cat`. Backed by 2 MiB pages it takes ten. Where the
// kernel gives huge pages only to memory that asks for them
// (transparent_hugepage "madvise", Debian's default), glibc's allocator
// asks for its large blocks when its tunable glibc.malloc.hugetlb is 1; the
// tunables are read as a process starts, so the tool starts itself again,
// once, with it set.
#ifndef PDFFOLDER_CLI_HUGE_PAGES_H_
#define PDFFOLDER_CLI_HUGE_PAGES_H_

namespace pdffolder {
namespace cli {

// Starts the program anew with glibc.malloc.hugetlb=1 added to
// GLIBC_TUNABLES, and does not return, unless huge pages would change
// nothing or cannot be had that way: GLIBC_TUNABLES already says what
// glibc.malloc.hugetlb is (also after the restart, or as the user chose),
// the kernel gives huge pages always or never, the process runs under
// valgrind, or the new start fails (then the environment is as it was).
// Call before anything is read or written.
void RestartWithHugePages(char** argv);

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_HUGE_PAGES_H_
