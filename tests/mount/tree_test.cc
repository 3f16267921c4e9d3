// SPDX-License-Identifier: GPL-2.0-or-later
// The tree behind a folder mount, on a real folder: what each kind of file is
// shown as, that nothing but statuses is read, that nodes follow files moved
// and go when forgotten, and that no symbolic link is walked through.
#include "cli/mount/tree.h"

#include <sys/sysmacros.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/mount/mount_table.h"
#include "tests/host/temp_dir.h"

namespace pdffolder {
namespace cli {
namespace {

TEST(IsPdfNameTest, TheExtensionInAnyCase) {
  const struct {
    const char* name;
    bool pdf;
  } kCases[] = {
      {"book.pdf", true},      {"Book.PDF", true},   {"a.Pdf", true},    {"x.pdf", true},
      {"-dash.pdf", true},     {"sp ace.pdf", true}, {"ü.pdf", true},    {".pdf", false},
      {"book.pdf.txt", false}, {"bookpdf", false},   {"book.pd", false}, {"pdf", false},
      {"book.pdf ", false},    {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsPdfName(c.name), c.pdf);
  }
}

class TreeTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() + "/tree";
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    int error = 0;
    tree_ = Tree::Open(root_, &error);
    ASSERT_TRUE(tree_) << error;
  }
  void Write(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
    const std::string path = root_ + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  // Looks up a path from the root, one name at a time; 0 when any is
  // missing (errno-like code in *error).
  uint64_t Walk(const std::string& path, Tree::Entry* entry = nullptr, int* error = nullptr) {
    uint64_t inode = kTreeRootInode;
    Tree::Entry found;
    size_t start = 0;
    while (start <= path.size()) {
      const size_t slash = path.find('/', start);
      const std::string name =
          path.substr(start, slash == std::string::npos ? slash : slash - start);
      const int result = tree_->Lookup(inode, name, &found);
      if (error != nullptr) *error = result;
      if (result != 0) return 0;
      looked_.push_back(found.inode);
      inode = found.inode;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    if (entry != nullptr) *entry = found;
    return inode;
  }
  void ForgetAll() {
    for (uint64_t inode : looked_) tree_->Forget(inode, 1);
    looked_.clear();
  }

  host::TempDir dir_;
  std::string root_;
  std::unique_ptr<Tree> tree_;
  std::vector<uint64_t> looked_;
};

TEST_F(TreeTest, EachKindIsShownWithItsOwnModes) {
  ASSERT_EQ(mkdir((root_ + "/sub").c_str(), 0775), 0);
  Write("notes.txt", "hello", 0664);
  Write("Book.PDF", "not even a PDF", 0640);
  Write("private.pdf", "x", 0600);
  ASSERT_EQ(symlink("Book.PDF", (root_ + "/link.pdf").c_str()), 0);
  ASSERT_EQ(mkfifo((root_ + "/fifo").c_str(), 0666), 0);
  ASSERT_EQ(mkdir((root_ + "/folder.pdf").c_str(), 0755), 0);
  // Whatever the umask.
  ASSERT_EQ(chmod((root_ + "/sub").c_str(), 0775), 0);
  ASSERT_EQ(chmod((root_ + "/fifo").c_str(), 0666), 0);
  ASSERT_EQ(chmod((root_ + "/folder.pdf").c_str(), 0755), 0);

  const struct {
    const char* name;
    NodeKind kind;
    mode_t mode;
  } kCases[] = {
      {"sub", NodeKind::kFolder, S_IFDIR | 0775},
      {"notes.txt", NodeKind::kFile, S_IFREG | 0664},
      {"Book.PDF", NodeKind::kPdf, S_IFDIR | 0750},
      {"private.pdf", NodeKind::kPdf, S_IFDIR | 0700},
      {"link.pdf", NodeKind::kSymlink, S_IFLNK | 0777},
      {"fifo", NodeKind::kSpecial, S_IFIFO | 0666},
      {"folder.pdf", NodeKind::kFolder, S_IFDIR | 0755},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Tree::Entry entry;
    ASSERT_NE(Walk(c.name, &entry), 0u);
    EXPECT_EQ(entry.kind, c.kind);
    EXPECT_EQ(entry.status.st_mode, c.mode);
    EXPECT_EQ(entry.status.st_ino, entry.inode);
    EXPECT_LT(entry.inode, kTreeInodeLimit);
    struct stat real;
    ASSERT_EQ(lstat((root_ + "/" + c.name).c_str(), &real), 0);
    EXPECT_EQ(entry.status.st_mtim.tv_nsec, real.st_mtim.tv_nsec);
    EXPECT_EQ(entry.status.st_uid, real.st_uid);
    if (c.kind == NodeKind::kPdf) {
      EXPECT_EQ(entry.status.st_size, 0);
      EXPECT_EQ(entry.status.st_nlink, 2u);
    } else {
      EXPECT_EQ(entry.status.st_size, real.st_size);
    }
  }
  std::string target;
  EXPECT_EQ(tree_->ReadLink(Walk("link.pdf"), &target), 0);
  EXPECT_EQ(target, "Book.PDF");
  EXPECT_EQ(tree_->ReadLink(Walk("notes.txt"), &target), EINVAL);

  // A file's bytes are its own; a FIFO is never opened, a folder not as a file.
  int fd = -1;
  ASSERT_EQ(tree_->OpenFile(Walk("notes.txt"), &fd), 0);
  char bytes[16] = {};
  EXPECT_EQ(read(fd, bytes, sizeof(bytes)), 5);
  close(fd);
  EXPECT_EQ(tree_->OpenFile(Walk("fifo"), &fd), EINVAL);
  EXPECT_EQ(tree_->OpenFile(Walk("sub"), &fd), EISDIR);
  // A PDF's node names the file itself, for the caller to serve.
  ASSERT_EQ(tree_->OpenFile(Walk("Book.PDF"), &fd), 0);
  close(fd);
}

TEST_F(TreeTest, MissingNamesAndNonFoldersAsParents) {
  Write("a.txt", "a");
  Write("b.pdf", "b");
  int error = 0;
  EXPECT_EQ(Walk("nothing", nullptr, &error), 0u);
  EXPECT_EQ(error, ENOENT);
  Tree::Entry entry;
  EXPECT_EQ(tree_->Lookup(Walk("a.txt"), "x", &entry), ENOTDIR);
  // The pages of a PDF folder are not the tree's.
  EXPECT_EQ(tree_->Lookup(Walk("b.pdf"), "0001.jpg", &entry), ENOTDIR);
  EXPECT_EQ(tree_->Lookup(kTreeRootInode, "..", &entry), ENOENT);
  EXPECT_EQ(tree_->Lookup(12345, "a.txt", &entry), ESTALE);
}

TEST_F(TreeTest, ListingsShowPdfFilesAsFoldersAndReadNothingElse) {
  Write("one.pdf", "%PDF-");
  Write("two.txt", "2");
  ASSERT_EQ(mkdir((root_ + "/three").c_str(), 0755), 0);
  std::unique_ptr<TreeListing> listing;
  ASSERT_EQ(tree_->OpenFolder(kTreeRootInode, &listing), 0);
  std::set<std::string> names;
  TreeListing::Item item;
  int error = 0;
  std::vector<off_t> offsets;
  while (listing->Next(&item, &error)) {
    names.insert(item.name);
    offsets.push_back(item.next);
    if (item.name == "one.pdf" || item.name == "three") {
      EXPECT_EQ(item.type, DT_DIR);
    } else if (item.name == "two.txt") {
      EXPECT_EQ(item.type, DT_REG);
    }
  }
  EXPECT_EQ(error, 0);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "one.pdf", "two.txt", "three"}));
  // Continued from an offset given: the entries after it, once each.
  listing->Seek(offsets[1]);
  size_t rest = 0;
  while (listing->Next(&item, &error)) ++rest;
  EXPECT_EQ(rest, offsets.size() - 2);
  listing->Seek(0);
  EXPECT_TRUE(listing->Next(&item, &error));
  EXPECT_EQ(tree_->OpenFolder(Walk("one.pdf"), &listing), ENOTDIR);
}

TEST_F(TreeTest, NodesFollowTheirFilesAndGoWhenForgotten) {
  ASSERT_EQ(mkdir((root_ + "/a").c_str(), 0755), 0);
  Write("a/book.pdf", "x");
  const uint64_t folder = Walk("a");
  const uint64_t book = Walk("a/book.pdf");
  EXPECT_EQ(Walk("a/book.pdf"), book);  // the same node, looked up twice
  EXPECT_EQ(tree_->PathOf(book), "a/book.pdf");

  // Moved: the same node where the kernel finds it again, and its path.
  ASSERT_EQ(rename((root_ + "/a").c_str(), (root_ + "/b").c_str()), 0);
  EXPECT_EQ(Walk("b"), folder);
  EXPECT_EQ(tree_->PathOf(book), "b/book.pdf");
  struct stat st;
  EXPECT_EQ(tree_->Stat(book, nullptr, &st), 0);

  // Renamed to a name that is no PDF: another node, of another kind.
  ASSERT_EQ(rename((root_ + "/b/book.pdf").c_str(), (root_ + "/b/book.txt").c_str()), 0);
  EXPECT_EQ(tree_->Stat(book, nullptr, &st), ESTALE);
  Tree::Entry entry;
  EXPECT_NE(Walk("b/book.txt", &entry), book);
  EXPECT_EQ(entry.kind, NodeKind::kFile);

  // Replaced: the old node's file is gone from its place.
  const uint64_t text = entry.inode;
  Write("b/new.txt", "new");
  ASSERT_EQ(rename((root_ + "/b/new.txt").c_str(), (root_ + "/b/book.txt").c_str()), 0);
  int fd = -1;
  EXPECT_EQ(tree_->OpenFile(text, &fd), ESTALE);
  EXPECT_NE(Walk("b/book.txt"), text);

  // Every lookup forgotten: only the root is left, and numbers are used again.
  EXPECT_GT(tree_->Nodes(), 1u);
  uint64_t highest = 0;
  for (uint64_t inode : looked_) highest = std::max(highest, inode);
  ForgetAll();
  EXPECT_EQ(tree_->Nodes(), 1u);
  EXPECT_EQ(tree_->Stat(book, nullptr, &st), ESTALE);
  EXPECT_LE(Walk("b/book.txt"), highest);
  ForgetAll();
  EXPECT_EQ(tree_->Nodes(), 1u);
}

// A folder has one place: the kernel refuses to show one folder under a
// second name while the first is in use. Hard links of a PDF file are
// folders of their own; those of any other file share a node.
TEST_F(TreeTest, HardLinksOfAPdfFileAreFoldersOfTheirOwn) {
  ASSERT_EQ(mkdir((root_ + "/a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root_ + "/b").c_str(), 0755), 0);
  Write("a/book.pdf", "x");
  Write("a/notes.txt", "y");
  ASSERT_EQ(link((root_ + "/a/book.pdf").c_str(), (root_ + "/b/same.pdf").c_str()), 0);
  ASSERT_EQ(link((root_ + "/a/book.pdf").c_str(), (root_ + "/a/again.pdf").c_str()), 0);
  ASSERT_EQ(link((root_ + "/a/notes.txt").c_str(), (root_ + "/b/notes.txt").c_str()), 0);
  const uint64_t book = Walk("a/book.pdf");
  EXPECT_EQ(Walk("a/book.pdf"), book);
  const uint64_t same = Walk("b/same.pdf");
  const uint64_t again = Walk("a/again.pdf");
  EXPECT_NE(same, book);
  EXPECT_NE(again, book);
  EXPECT_NE(again, same);
  EXPECT_EQ(tree_->PathOf(book), "a/book.pdf");
  EXPECT_EQ(tree_->PathOf(same), "b/same.pdf");
  EXPECT_EQ(Walk("a/notes.txt"), Walk("b/notes.txt"));
  ForgetAll();
  EXPECT_EQ(tree_->Nodes(), 1u);
}

TEST_F(TreeTest, APlantedLinkIsNeverWalkedThrough) {
  ASSERT_EQ(mkdir((root_ + "/docs").c_str(), 0755), 0);
  Write("docs/a.txt", "inside");
  const std::string outside = dir_.path() + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  std::ofstream(outside + "/a.txt") << "secret";
  const uint64_t file = Walk("docs/a.txt");
  const uint64_t docs = Walk("docs");

  // The folder is replaced by a link to another one: the folder's node still
  // reads the folder it was (now elsewhere), never the link's target.
  ASSERT_EQ(rename((root_ + "/docs").c_str(), (dir_.path() + "/moved").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (root_ + "/docs").c_str()), 0);
  int fd = -1;
  ASSERT_EQ(tree_->OpenFile(file, &fd), 0);
  char bytes[16] = {};
  EXPECT_EQ(read(fd, bytes, sizeof(bytes)), 6);
  EXPECT_EQ(std::string(bytes), "inside");
  close(fd);
  Tree::Entry entry;
  EXPECT_NE(Walk("docs", &entry), docs);
  EXPECT_EQ(entry.kind, NodeKind::kSymlink);
  EXPECT_EQ(tree_->Lookup(entry.inode, "a.txt", &entry), ENOTDIR);

  // A file replaced by a link to a secret: not opened through the link.
  ASSERT_EQ(mkdir((root_ + "/d").c_str(), 0755), 0);
  Write("d/b.txt", "b");
  const uint64_t b = Walk("d/b.txt");
  ASSERT_EQ(unlink((root_ + "/d/b.txt").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/a.txt").c_str(), (root_ + "/d/b.txt").c_str()), 0);
  EXPECT_EQ(tree_->OpenFile(b, &fd), ESTALE);
  // Nor a FIFO planted under a file's name: refused at once, not waited on.
  ASSERT_EQ(unlink((root_ + "/d/b.txt").c_str()), 0);
  ASSERT_EQ(mkfifo((root_ + "/d/b.txt").c_str(), 0644), 0);
  EXPECT_EQ(tree_->OpenFile(b, &fd), ESTALE);
  ForgetAll();
}

TEST_F(TreeTest, TheHiddenEntryIsNeitherListedNorFound) {
  ASSERT_EQ(mkdir((root_ + "/view").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root_ + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root_ + "/sub/view").c_str(), 0755), 0);
  struct stat st;
  ASSERT_EQ(stat(root_.c_str(), &st), 0);
  tree_->Hide(st.st_dev, st.st_ino, "view");
  Tree::Entry entry;
  EXPECT_EQ(tree_->Lookup(kTreeRootInode, "view", &entry), ENOENT);
  EXPECT_NE(Walk("sub/view"), 0u);  // the same name elsewhere is there
  std::unique_ptr<TreeListing> listing;
  ASSERT_EQ(tree_->OpenFolder(kTreeRootInode, &listing), 0);
  TreeListing::Item item;
  int error = 0;
  std::set<std::string> names;
  while (listing->Next(&item, &error)) names.insert(item.name);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "sub"}));
  ForgetAll();
}

// More folders than the tree may keep open (the kernel may hold tens of
// thousands after a find): each is still listed, stated and looked into, its
// descriptor opened again from its folder when it was let go, and the tree
// holds no more descriptors than it may.
TEST_F(TreeTest, MoreFoldersThanMayStayOpenAreAllWalked) {
  constexpr size_t kOpen = 4;
  int error = 0;
  tree_ = Tree::Open(root_, &error, kOpen);
  ASSERT_TRUE(tree_) << error;
  auto descriptors = [] {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      (void)entry;
      ++count;
    }
    return count;
  };
  const size_t before = descriptors();
  std::string deep;
  for (int level = 0; level < 8; ++level) {
    deep += (level == 0 ? "" : "/") + std::string("d") + std::to_string(level);
    ASSERT_EQ(mkdir((root_ + "/" + deep).c_str(), 0755), 0);
    Write(deep + "/file.txt", std::to_string(level));
  }
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(mkdir((root_ + "/s" + std::to_string(i)).c_str(), 0755), 0);
    Write("s" + std::to_string(i) + "/file.txt", "s");
  }
  std::vector<uint64_t> folders;
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(Walk("s" + std::to_string(i) + "/file.txt"), 0u);
    folders.push_back(looked_[looked_.size() - 2]);
  }
  const uint64_t file = Walk(deep + "/file.txt");
  ASSERT_NE(file, 0u);
  EXPECT_LE(descriptors(), before + kOpen);
  // The deep chain was let go by the listings of the others: opened again.
  for (uint64_t folder : folders) {
    std::unique_ptr<TreeListing> listing;
    ASSERT_EQ(tree_->OpenFolder(folder, &listing), 0);
    std::set<std::string> names;
    TreeListing::Item item;
    while (listing->Next(&item, &error)) names.insert(item.name);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "file.txt"}));
    struct stat st;
    EXPECT_EQ(tree_->Stat(folder, nullptr, &st), 0);
  }
  int fd = -1;
  ASSERT_EQ(tree_->OpenFile(file, &fd), 0);
  char byte = 0;
  EXPECT_EQ(read(fd, &byte, 1), 1);
  EXPECT_EQ(byte, '7');
  close(fd);
  EXPECT_LE(descriptors(), before + kOpen);
  // A folder let go and then replaced by a link is not opened through it.
  ASSERT_EQ(rename((root_ + "/d0").c_str(), (dir_.path() + "/d0").c_str()), 0);
  ASSERT_EQ(symlink((dir_.path() + "/d0").c_str(), (root_ + "/d0").c_str()), 0);
  for (uint64_t folder : folders) {
    std::unique_ptr<TreeListing> listing;
    ASSERT_EQ(tree_->OpenFolder(folder, &listing), 0);
  }
  EXPECT_EQ(tree_->OpenFile(file, &fd), ESTALE);
  ForgetAll();
  EXPECT_EQ(tree_->Nodes(), 1u);
  EXPECT_LE(descriptors(), before);
}

TEST_F(TreeTest, ARootThatIsNoFolderIsRefused) {
  Write("file", "x");
  int error = 0;
  EXPECT_FALSE(Tree::Open(root_ + "/file", &error));
  EXPECT_EQ(error, ENOTDIR);
  EXPECT_FALSE(Tree::Open(root_ + "/missing", &error));
  EXPECT_EQ(error, ENOENT);
}

TEST(PdffolderDevicesTest, TheMountsOfItsTypeInTheTable) {
  // Optional fields before the "-", a blank escaped in a path, a source
  // and a path that only look like the type.
  const std::string table =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "51 22 0:45 / /home/me/view\\040a ro,nosuid,nodev - fuse.pdffolder pdffolder ro,user_id=0\n"
      "52 22 0:45 / /home/me/loop ro shared:7 master:2 - fuse.pdffolder manuals ro\n"
      "53 22 0:46 / /mnt/fuse.pdffolder rw - fuse.sshfs fuse.pdffolder rw\n"
      "54 22 0:47 / /mnt/book ro - fuse.pdffolder pdffolder ro\n"
      "55 22 0:48 / /mnt/plain ro - fuse pdffolder ro\n"
      "cut short\n";
  EXPECT_EQ(PdffolderDevices(table), (std::set<dev_t>{makedev(0, 45), makedev(0, 47)}));
  EXPECT_TRUE(PdffolderDevices("").empty());
}

}  // namespace
}  // namespace cli
}  // namespace pdffolder
