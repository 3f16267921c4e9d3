// SPDX-License-Identifier: GPL-2.0-or-later
// pdffolder mount --help, its numbers taken from the constants they name.
#include <string>

#include "cli/cache/cache_settings.h"
#include "cli/mount/mount.h"
#include "cli/mount/prefetch.h"
#include "cli/render/pool.h"

namespace pdffolder {
namespace cli {

namespace {

// The usage text up to the deepest read-ahead, and after it.
constexpr char kUsageHead[] =
    "usage: pdffolder mount FILE.pdf|DIR MOUNTPOINT [-f] [-d] [-s] [-o OPTIONS]\n"
    "                       [--jobs N] [--prefetch K] [--lazy-sizes] [--no-cache]\n"
    "                       [--cache-size SIZE]\n"
    "\n"
    "Mounts FILE.pdf on the empty directory MOUNTPOINT as a read-only folder of\n"
    "JPEG pages 0001.jpg, 0002.jpg, ... that every program can open. Listing the\n"
    "folder renders nothing; the status of a page (ls -l, du, tar, a file manager)\n"
    "gives its true size, rendering it the first time, with the following pages\n"
    "rendered ahead on the other cores. Every size is kept while FILE.pdf is\n"
    "unchanged; a changed FILE.pdf is a new document with pages of its own.\n"
    "\n"
    "Given a folder DIR, mounts the tree below it: every folder, file and link as\n"
    "it is, read-only, and every PDF file (a name ending in .pdf, in any case) as\n"
    "a folder of its pages. Listing a folder opens no PDF; a .pdf that is not a\n"
    "readable PDF fails when entered (EACCES for a password, else EIO). Changes\n"
    "of the tree show within a second.\n"
    "\n"
    "Unmount with fusermount3 -u MOUNTPOINT (or SIGINT/SIGTERM to the mount).\n"
    "\n"
    "  -f                 stay in the foreground (messages on stderr, else syslog)\n"
    "  -d                 also print every FUSE request (implies -f)\n"
    "  -s                 serve one request at a time\n"
    "  -o OPTIONS         mount options, comma-separated: FUSE's, such as\n"
    "                     allow_other, and the tool's below. The mount is always\n"
    "                     read-only, with default_permissions: pages have the\n"
    "                     owner and read bits of FILE.pdf, so that with\n"
    "                     allow_other nobody reads them who cannot read it. It\n"
    "                     is named pdffolder in /proc/mounts, which every user\n"
    "                     reads, unless -o fsname=NAME names it\n"
    "  --jobs N           render at most N pages at once, each in a render process\n"
    "  -o jobs=N          of its own (default: one per core, within a quarter of\n"
    "                     the memory at ";
// Follows the memory budget, so it starts with the blank and unit that belong to that number, and
// it stops after "at most " for the read-ahead limit. The default of 1 for --prefetch is plain
// text here and does not follow any constant.
constexpr char kUsageJobsTail[] =
    " MiB each)\n"
    "  --prefetch K       while a page is read, render the next K pages in the\n"
    "  -o prefetch=K      reading direction, in the background (default 1, 0 turns\n"
    "                     all read-ahead off, at most ";
// Its first character closes the parenthesis opened before the read-ahead limit. It ends inside
// the next open parenthesis, right where the default cache size is put in, so neither end can be
// reworded without the neighbouring piece.
constexpr char kUsageTail[] =
    ")\n"
    "  --lazy-sizes       a page's status renders nothing: size 0 until the page\n"
    "  -o lazy_sizes      has been opened. For browsing only: programs that trust a\n"
    "                     size seen before they open a file store such pages as\n"
    "                     EMPTY FILES (tar, 7z), and du, find -empty and file are\n"
    "                     wrong about them. (--exact-sizes, -o exact_sizes: the\n"
    "                     default, true sizes)\n"
    "  --no-cache         neither use nor fill the page cache on disk, where the\n"
    "  -o cache=off       pages rendered are kept so that a later mount, cat or\n"
    "                     extract of the same file renders nothing (see\n"
    "                     pdffolder cache)\n"
    "  --cache-size SIZE  the page cache's bound, e.g. 500M or 2G (default ";
// The "G" is the unit of the number before it. The sentence runs on past the option column: "at"
// ends one line and "most a tenth" continues on the next, after the -o spelling.
constexpr char kUsageCacheTail[] =
    "G, at\n"
    "  -o cache_size=SIZE most a tenth of the free space; 0 turns it off)\n"
    "  -h, --help         this text and FUSE's own options\n"
    "  -V, --version      the tool's and libfuse's versions\n"
    "\n"
    "In /etc/fstab:  /path/book.pdf /mnt/book fuse.pdffolder ro,noauto,user 0 0\n"
    "or at once:     mount -t fuse.pdffolder /path/book.pdf /mnt/book\n"
    "A folder:       /srv/manuals /mnt/manuals fuse.pdffolder ro,noauto,user 0 0\n";

}  // namespace

// Builds the text on the first call and hands out the same pointer from then on. The string is
// static, so the pointer stays valid after the return and the caller must not free it.
// ShowHelpOrVersion writes it with fputs, not as a printf format, so a percent sign in the text
// would need no doubling.
const char* MountUsage() {
  // The pieces must stay in this order, since each number completes the sentence the piece before
  // it leaves open. The shifts turn bytes into the units printed: 268435456 >> 20 gives 256 for
  // MiB, and 2147483648 >> 30 gives 2 for G. They drop any remainder, so one and a half GiB would
  // read as 1. The read-ahead limit is a plain count and goes in unshifted.
  static const std::string text = kUsageHead + std::to_string(render::kProcessBudget >> 20) +
                                  kUsageJobsTail + std::to_string(kMaxPrefetch) + kUsageTail +
                                  std::to_string(cache::kDefaultMaxBytes >> 30) + kUsageCacheTail;
  return text.c_str();
}

}  // namespace cli
}  // namespace pdffolder
