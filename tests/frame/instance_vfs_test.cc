// SPDX-License-Identifier: GPL-2.0-or-later
// The VfsFunctions table: every entry's default, that every entry reaches its
// own operation with the host's arguments, what each answers when its
// operation throws, and the listing records handed to the host.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frame/boundary.h"
#include "frame/host_dir.h"
#include "tests/frame/frame_test_util.h"

namespace pdffolder {
namespace frame_test {
namespace {

using orvex::addon::VFSUrl;
using orvex::vfs::CacheStatus;
using orvex::vfs::DirectoryEntry;
using orvex::vfs::FileStatus;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Calls a file-system instance through its function table as the host would, then checks the
// answer, the arguments the operation saw and the host memory that was written. kEntries describes
// the calls once, and three tests run the same rows against a plain instance, one that answers and
// one that throws. Each run gets a fresh HostCall filled with known bytes, so a stray write shows.
// The listing tests follow entries into host records and back through FreeDirectory, and the last
// tests replace the allocator. An instance must be built first, as its constructor fills the
// table.
constexpr size_t kGuard = 16;
// Neither zero nor a character of the test paths, so a byte that was written can be told from one
// that was not.
constexpr char kUntouched = '\xAB';

// Made-up addresses that are only passed along and compared, not dereferenced. Distinct values
// reveal arguments that were swapped on the way.
void* const kHandle = reinterpret_cast<void*>(0x5eed);
void* const kHostArgument = reinterpret_cast<void*>(0xa26);
// Deliberately not null: a frame that cleared the out pointer on failure would go unnoticed if the
// pointer started as null.
HostDirEntry* const kNoEntries = reinterpret_cast<HostDirEntry*>(0xdead);
// Negative, so it cannot be mistaken for the count of a real listing, not even an empty one.
constexpr int32_t kNoCount = -77;

// Turns a pointer into the integer form in which arguments and answers are compared, so one vector
// type can hold handles, sizes and flags together.
int64_t P(const void* pointer) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(pointer)); }

// What the host passes to one call, with every record and out parameter in a
// recognisable state.
struct HostCall {
  // Two calls built from the same arguments hold the same bytes in stat and cache, so a second,
  // unused HostCall can serve as the reference for what must not change.
  HostCall(VfsFunctions* functions, VfsInstanceRecord* vfs) : f(functions), v(vfs) {
    url = location.Record();
    url.reserved0 = "host's";
    // Fills the reserved slots with 1 to 7. If they were left zero, a copy that skipped them could
    // still pass the byte comparison of the locations.
    for (size_t i = 0; i < 7; ++i) url.reserved1[i] = reinterpret_cast<const void*>(i + 1);
    url2 = location2.Record();
    // Sets the padding as well as the fields, which makes a later memcmp of the whole record
    // meaningful. The two records get different patterns.
    std::memset(&stat, 0x5A, sizeof(stat));
    std::memset(&cache, 0x3C, sizeof(cache));
    std::memset(root, kUntouched, sizeof(root));
  }

  // Looks at the whole array, including the guard bytes behind the part that the frame may write.
  bool RootUntouched() const {
    for (char c : root) {
      if (c != kUntouched) return false;
    }
    return true;
  }

  VfsFunctions* f;
  VfsInstanceRecord* v;
  host::Location location = host::MakeLocation("/data/book one.pdf", "0002.jpg");
  host::Location location2 = host::MakeLocation("/data/other.pdf");
  VFSURL url{};
  VFSURL url2{};
  STAT_STRUCTURE stat{};
  VFS_CACHE_STATUS_DATA cache{};
  uint8_t buffer[16] = {};
  HostDirEntry* entries = kNoEntries;
  int32_t count = kNoCount;
  // The frame is entitled to the first ORVEX_ROOT_PATH_SIZE bytes only. The kGuard bytes behind
  // them catch a write past that end.
  char root[ORVEX_ROOT_PATH_SIZE + kGuard];
};

// An instance whose every operation records its name and arguments, then
// answers a value of its own or throws.
class ScriptedInstance : public CInstanceVFS {
 public:
  // The two throwing modes differ in what they throw: a std::exception, and a bare const char*
  // that only a catch-all handler can stop.
  enum class Mode { kAnswer, kThrowStd, kThrowOther };
  // Keeps the bytes next to the pointer, because the record passed to an operation may be gone
  // once the call returns. The pointer is only compared afterwards.
  struct SeenUrl {
    bool owner;
    const VFSURL* record;
    VFSURL bytes;
  };

  using CInstanceVFS::CInstanceVFS;

  // Where the type allows it, an operation answers 100 plus its place in the table: Read, the
  // third entry, gives 103, and Stat, at byte 112 = 14 * 8, gives 114. An entry wired to its
  // neighbour therefore returns the wrong number. Open and OpenWithFlag use 0x101 and 0x102, as
  // they return pointers.
  void* Open(const VFSUrl& url) override {
    Note("Open", {}, {&url});
    return reinterpret_cast<void*>(0x101);
  }
  void* OpenWithFlag(const VFSUrl& url, uint32_t flags) override {
    Note("OpenWithFlag", {flags}, {&url});
    return reinterpret_cast<void*>(0x102);
  }
  int64_t Read(void* handle, uint8_t* buffer, int64_t size) override {
    Note("Read", {P(handle), P(buffer), size});
    return 103;
  }
  int64_t ReservedA(void* handle, const uint8_t* buffer, int64_t size) override {
    Note("ReservedA", {P(handle), P(buffer), size});
    return 104;
  }
  int64_t Seek(void* handle, int64_t offset, int32_t whence) override {
    Note("Seek", {P(handle), offset, whence});
    return 105;
  }
  int32_t ReservedB(void* handle, int64_t size) override {
    Note("ReservedB", {P(handle), size});
    return 106;
  }
  int64_t GetLength(void* handle) override {
    Note("GetLength", {P(handle)});
    return 107;
  }
  int64_t GetPosition(void* handle) override {
    Note("GetPosition", {P(handle)});
    return 108;
  }
  int32_t ReservedC(void* handle) override {
    Note("ReservedC", {P(handle)});
    return 109;
  }
  int32_t ReservedD(void* handle, int32_t value) override {
    Note("ReservedD", {P(handle), value});
    return 110;
  }
  int32_t GetCacheStatus(void* handle, CacheStatus& status) override {
    // IsOwner tells whether the wrapper holds a copy. The rows expect false here, because the
    // operation has to write into the host's own record.
    Note("GetCacheStatus", {P(handle), P(status.GetCStructure()), status.IsOwner()});
    return 111;
  }
  int32_t ReservedE(void* handle, int32_t value) override {
    Note("ReservedE", {P(handle), value});
    return 112;
  }
  int32_t ReservedF(void* handle) override {
    Note("ReservedF", {P(handle)});
    return 113;
  }
  int32_t Stat(const VFSUrl& url, FileStatus& status) override {
    Note("Stat", {P(status.GetCStructure()), status.IsOwner()}, {&url});
    // Comes after Note, so in the throwing modes it is not reached and the host's record keeps its
    // pattern.
    status.SetSize(4242);
    return 114;
  }
  // A bool cannot carry a distinct number, so for this entry and the other yes-or-no operations it
  // is the recorded name that shows which one was reached.
  bool Close(void* handle) override {
    Note("Close", {P(handle)});
    return true;
  }
  bool Exists(const VFSUrl& url) override {
    Note("Exists", {}, {&url});
    return true;
  }
  void ReservedG(void* handle) override { Note("ReservedG", {P(handle)}); }
  void ReservedH() override { Note("ReservedH", {}); }
  int32_t LocationOpA(const VFSUrl& url) override {
    Note("LocationOpA", {}, {&url});
    return 119;
  }
  int32_t LocationPairOp(const VFSUrl& url, const VFSUrl& url2) override {
    Note("LocationPairOp", {}, {&url, &url2});
    return 120;
  }
  bool DirectoryExists(const VFSUrl& url) override {
    Note("DirectoryExists", {}, {&url});
    return true;
  }
  int32_t LocationOpB(const VFSUrl& url) override {
    Note("LocationOpB", {}, {&url});
    return 122;
  }
  int32_t LocationOpC(const VFSUrl& url) override {
    Note("LocationOpC", {}, {&url});
    return 123;
  }
  bool GetDirectory(const VFSUrl& url, std::vector<DirectoryEntry>& entries,
                    void* hostArgument) override {
    // Also records that the vector arrives empty, so an operation can rely on starting from
    // nothing.
    Note("GetDirectory", {P(hostArgument), entries.empty()}, {&url});
    // Filled even when list_answer is false, which lets a test show that the frame drops the
    // entries of a refused listing.
    entries = listing;
    return list_answer;
  }
  bool ListWithRootPath(const VFSUrl& url, std::vector<DirectoryEntry>& entries,
                        std::string& rootPath) override {
    Note("ListWithRootPath", {entries.empty(), rootPath.empty()}, {&url});
    entries = listing;
    rootPath = root_path;
    return list_answer;
  }

  Mode mode = Mode::kAnswer;
  std::vector<DirectoryEntry> listing;
  std::string root_path;
  bool list_answer = true;

  std::vector<std::string> calls;
  // Keyed by operation name and overwritten by each call, so unlike calls and urls it need not be
  // cleared between rows.
  std::map<std::string, std::vector<int64_t>> args;
  std::vector<SeenUrl> urls;

 private:
  // Shared by all the operations. It records first and throws last, so a failing call is still
  // noted, while whatever the operation would do after Note does not happen.
  void Note(const char* name, std::vector<int64_t> seen,
            std::vector<const VFSUrl*> seen_urls = {}) {
    calls.push_back(name);
    args[name] = std::move(seen);
    for (const VFSUrl* url : seen_urls) {
      // Takes the ownership flag, the address and a copy of the bytes while the location is still
      // valid.
      urls.push_back({url->IsOwner(), url->GetCStructure(), *url->GetCStructure()});
    }
    if (mode == Mode::kThrowStd) throw std::runtime_error(std::string(name) + " failed");
    if (mode == Mode::kThrowOther) throw name;
  }
};

// One entry of the table: how the host calls it, the arguments its operation
// must see, and the answers by default, from ScriptedInstance, and when the
// operation throws. Pointers and booleans are compared as integers.
struct EntryCase {
  // Also the key under which ScriptedInstance files the arguments, so it has to match the name
  // passed to Note exactly.
  const char* name;
  int64_t (*call)(HostCall&);
  // Computed from the HostCall, since addresses such as c.buffer differ from call to call.
  // Locations are left out here and are compared through urls instead.
  std::vector<int64_t> (*args)(HostCall&);
  int64_t by_default;
  int64_t answer;
  // Mostly equal to the default, but not for GetLength, GetPosition and Stat: they answer 0 by
  // default and -1 when the operation throws.
  int64_t failure;
};

// Rows follow the table's order. FreeDirectory has no row, because it reaches no operation of its
// own; the two listing rows call it to release what they received.
const EntryCase kEntries[] = {
    {"Open", [](HostCall& c) { return P(c.f->Open(c.v, &c.url)); },
     [](HostCall&) { return std::vector<int64_t>{}; }, 0, 0x101, 0},
    {"OpenWithFlag", [](HostCall& c) { return P(c.f->OpenWithFlag(c.v, &c.url, 0x8001)); },
     [](HostCall&) { return std::vector<int64_t>{0x8001}; }, 0, 0x102, 0},
    {"Read", [](HostCall& c) { return c.f->Read(c.v, kHandle, c.buffer, 16); },
     [](HostCall& c) {
       return std::vector<int64_t>{P(kHandle), P(c.buffer), 16};
     },
     -1, 103, -1},
    {"ReservedA", [](HostCall& c) { return c.f->ReservedA(c.v, kHandle, c.buffer, 5); },
     [](HostCall& c) {
       return std::vector<int64_t>{P(kHandle), P(c.buffer), 5};
     },
     -1, 104, -1},
    {"Seek", [](HostCall& c) { return c.f->Seek(c.v, kHandle, -9, 2); },
     [](HostCall&) {
       return std::vector<int64_t>{P(kHandle), -9, 2};
     },
     -1, 105, -1},
    {"ReservedB", [](HostCall& c) { return int64_t{c.f->ReservedB(c.v, kHandle, 77)}; },
     [](HostCall&) {
       return std::vector<int64_t>{P(kHandle), 77};
     },
     -1, 106, -1},
    {"GetLength", [](HostCall& c) { return c.f->GetLength(c.v, kHandle); },
     [](HostCall&) { return std::vector<int64_t>{P(kHandle)}; }, 0, 107, -1},
    {"GetPosition", [](HostCall& c) { return c.f->GetPosition(c.v, kHandle); },
     [](HostCall&) { return std::vector<int64_t>{P(kHandle)}; }, 0, 108, -1},
    {"ReservedC", [](HostCall& c) { return int64_t{c.f->ReservedC(c.v, kHandle)}; },
     [](HostCall&) { return std::vector<int64_t>{P(kHandle)}; }, 1, 109, 1},
    {"ReservedD", [](HostCall& c) { return int64_t{c.f->ReservedD(c.v, kHandle, -3)}; },
     [](HostCall&) {
       return std::vector<int64_t>{P(kHandle), -3};
     },
     0, 110, 0},
    {"GetCacheStatus",
     [](HostCall& c) { return int64_t{c.f->GetCacheStatus(c.v, kHandle, &c.cache)}; },
     [](HostCall& c) {
       // The address must be that of the host's cache record, and false means that the wrapper
       // does not own it.
       return std::vector<int64_t>{P(kHandle), P(&c.cache), false};
     },
     0, 111, 0},
    {"ReservedE", [](HostCall& c) { return int64_t{c.f->ReservedE(c.v, kHandle, 12)}; },
     [](HostCall&) {
       return std::vector<int64_t>{P(kHandle), 12};
     },
     0, 112, 0},
    {"ReservedF", [](HostCall& c) { return int64_t{c.f->ReservedF(c.v, kHandle)}; },
     [](HostCall&) { return std::vector<int64_t>{P(kHandle)}; }, 0, 113, 0},
    {"Stat", [](HostCall& c) { return int64_t{c.f->Stat(c.v, &c.url, &c.stat)}; },
     [](HostCall& c) {
       return std::vector<int64_t>{P(&c.stat), false};
     },
     0, 114, -1},
    {"Close", [](HostCall& c) { return int64_t{c.f->Close(c.v, kHandle)}; },
     [](HostCall&) { return std::vector<int64_t>{P(kHandle)}; }, 0, 1, 0},
    {"Exists", [](HostCall& c) { return int64_t{c.f->Exists(c.v, &c.url)}; },
     [](HostCall&) { return std::vector<int64_t>{}; }, 0, 1, 0},
    {"ReservedG", [](HostCall& c) { return c.f->ReservedG(c.v, kHandle), int64_t{0}; },
     [](HostCall&) { return std::vector<int64_t>{P(kHandle)}; }, 0, 0, 0},
    {"ReservedH", [](HostCall& c) { return c.f->ReservedH(c.v), int64_t{0}; },
     [](HostCall&) { return std::vector<int64_t>{}; }, 0, 0, 0},
    {"LocationOpA", [](HostCall& c) { return int64_t{c.f->LocationOpA(c.v, &c.url)}; },
     [](HostCall&) { return std::vector<int64_t>{}; }, 0, 119, 0},
    {"LocationPairOp",
     [](HostCall& c) { return int64_t{c.f->LocationPairOp(c.v, &c.url, &c.url2)}; },
     [](HostCall&) { return std::vector<int64_t>{}; }, 0, 120, 0},
    {"DirectoryExists", [](HostCall& c) { return int64_t{c.f->DirectoryExists(c.v, &c.url)}; },
     [](HostCall&) { return std::vector<int64_t>{}; }, 0, 1, 0},
    {"LocationOpB", [](HostCall& c) { return int64_t{c.f->LocationOpB(c.v, &c.url)}; },
     [](HostCall&) { return std::vector<int64_t>{}; }, 0, 122, 0},
    {"LocationOpC", [](HostCall& c) { return int64_t{c.f->LocationOpC(c.v, &c.url)}; },
     [](HostCall&) { return std::vector<int64_t>{}; }, 0, 123, 0},
    {"GetDirectory",
     [](HostCall& c) {
       const bool listed = c.f->GetDirectory(c.v, &c.url, &c.entries, &c.count, kHostArgument);
       // Released only after a successful listing. Otherwise entries still holds the made-up
       // address kNoEntries, which must not be freed.
       if (listed) c.f->FreeDirectory(c.v, c.entries, c.count);
       return int64_t{listed};
     },
     [](HostCall&) {
       return std::vector<int64_t>{P(kHostArgument), true};
     },
     0, 1, 0},
    {"ListWithRootPath",
     [](HostCall& c) {
       const bool listed = c.f->ListWithRootPath(c.v, &c.url, &c.entries, &c.count, c.root);
       if (listed) c.f->FreeDirectory(c.v, c.entries, c.count);
       return int64_t{listed};
     },
     [](HostCall&) {
       // Both the entry vector and the root path have to be empty when the operation receives
       // them.
       return std::vector<int64_t>{true, true};
     },
     0, 1, 0},
};

class VfsTableTest : public FrameTest {
 protected:
  // The host's records of what the defaults and failures must leave alone.
  void ExpectUntouched(const HostCall& c, const HostCall& fresh) {
    // Compares raw bytes, padding included, which works because both records were filled by memset
    // in the same way.
    EXPECT_EQ(std::memcmp(&c.stat, &fresh.stat, sizeof(c.stat)), 0);
    EXPECT_EQ(std::memcmp(&c.cache, &fresh.cache, sizeof(c.cache)), 0);
    EXPECT_EQ(c.entries, kNoEntries);
    EXPECT_EQ(c.count, kNoCount);
    EXPECT_TRUE(c.RootUntouched());
  }

  TestRecord r_;
};

TEST_F(VfsTableTest, EveryEntryAnswersItsDefault) {
  // No override at all, so the answers are those of CInstanceVFS itself. The constructor alone
  // binds r_, as the next two checks show.
  CInstanceVFS plain(r_.Request());
  EXPECT_EQ(r_.record.instanceHandle, ToHandle(&plain));
  EXPECT_EQ(r_.vfs_functions.instance, static_cast<void*>(&plain));
  for (const EntryCase& e : kEntries) {
    SCOPED_TRACE(e.name);
    HostCall c(&r_.vfs_functions, &r_.vfs_record);
    // Built by the same steps as c but not passed to the entry, so it shows the state before the
    // call.
    const HostCall fresh(&r_.vfs_functions, &r_.vfs_record);
    EXPECT_EQ(e.call(c), e.by_default);
    ExpectUntouched(c, fresh);
  }
  EXPECT_THAT(sink_.Records(), IsEmpty());
}

TEST_F(VfsTableTest, EveryEntryReachesItsOwnOperationWithTheHostsArguments) {
  ScriptedInstance instance(r_.Request());
  for (const EntryCase& e : kEntries) {
    SCOPED_TRACE(e.name);
    instance.calls.clear();
    instance.urls.clear();
    HostCall c(&r_.vfs_functions, &r_.vfs_record);
    EXPECT_EQ(e.call(c), e.answer);
    // Exactly one call: the entry must not touch a second operation, and the FreeDirectory inside
    // the listing rows must not reach one either.
    EXPECT_THAT(instance.calls, ElementsAre(e.name));
    EXPECT_EQ(instance.args[e.name], e.args(c));
    // Locations arrive as owned copies of every byte; the texts stay the host's.
    const VFSURL* hosts[] = {&c.url, &c.url2};
    // Keeps the index into hosts within its two elements. Rows without a location see none,
    // LocationPairOp sees two.
    ASSERT_LE(instance.urls.size(), 2u);
    for (size_t i = 0; i < instance.urls.size(); ++i) {
      const ScriptedInstance::SeenUrl& seen = instance.urls[i];
      EXPECT_TRUE(seen.owner);
      // A different address but the same bytes: the record was copied, while the text pointers
      // inside it are still those of the host.
      EXPECT_NE(seen.record, hosts[i]);
      EXPECT_EQ(std::memcmp(&seen.bytes, hosts[i], sizeof(VFSURL)), 0);
    }
    // Stat is the one operation here that writes through its wrapper, and the value has to turn up
    // in the host's record, not in a copy.
    if (std::strcmp(e.name, "Stat") == 0) {
      EXPECT_EQ(c.stat.size, 4242u);
    }
  }
  EXPECT_THAT(sink_.Records(), IsEmpty());
}

TEST_F(VfsTableTest, AnExceptionBecomesTheEntrysFailureAnswer) {
  ScriptedInstance instance(r_.Request());
  // Set so that there would be something to hand out. Note throws before the listing is copied,
  // and the host's out parameters must stay as they were.
  instance.listing = {DirectoryEntry{"0001.jpg", "", "p/0001.jpg", {}, false, -1, 0}};
  instance.root_path = "/root";
  // Both kinds of exception must give the same answer, so what the host sees does not depend on
  // the type thrown.
  for (auto mode : {ScriptedInstance::Mode::kThrowStd, ScriptedInstance::Mode::kThrowOther}) {
    instance.mode = mode;
    for (const EntryCase& e : kEntries) {
      SCOPED_TRACE(e.name);
      sink_.Clear();
      HostCall c(&r_.vfs_functions, &r_.vfs_record);
      const HostCall fresh(&r_.vfs_functions, &r_.vfs_record);
      EXPECT_EQ(e.call(c), e.failure);
      ExpectUntouched(c, fresh);
      // The host's log carries the add-on's own messages only.
      EXPECT_THAT(sink_.Records(), IsEmpty());
    }
  }
}

// ---- Listings ------------------------------------------------------------------

class ListingTest : public VfsTableTest {
 protected:
  void SetUp() override {
    // The add-on must exist first, because the instance is built on the interface that it sets up.
    VfsTableTest::SetUp();
    instance_ = std::make_unique<ScriptedInstance>(r_.Request());
  }
  void TearDown() override {
    // The reverse of SetUp: the instance goes while the add-on and its interface are still there.
    instance_.reset();
    VfsTableTest::TearDown();
  }

  std::unique_ptr<ScriptedInstance> instance_;
};

TEST_F(ListingTest, EntriesArriveWithTheirTextsAndPropertiesInKeyOrder) {
  // The time does not fit into 32 bits, so a narrowed field would show. The size of -1 has to
  // arrive unchanged.
  DirectoryEntry with_properties{"0001.jpg", "first page", "pdf://book/0001.jpg", {},
                                 true,       -1,           1234567890123};
  // Inserted as zeta, alpha, mid but expected as alpha, mid, zeta, so the order must come from the
  // keys. The empty value of mid has to arrive as an empty text, not as null.
  with_properties.properties["zeta"] = "last";
  with_properties.properties["alpha"] = "first";
  with_properties.properties["mid"] = "";
  const DirectoryEntry plain{"0002.jpg", "", "pdf://book/0002.jpg", {}, false, 42, -5};
  instance_->listing = {with_properties, plain};

  // Both ways of listing must produce the same records, so the checks run once for each.
  for (bool with_root : {false, true}) {
    SCOPED_TRACE(with_root);
    HostCall c(&r_.vfs_functions, &r_.vfs_record);
    ASSERT_TRUE(with_root ? c.f->ListWithRootPath(c.v, &c.url, &c.entries, &c.count, c.root)
                          : c.f->GetDirectory(c.v, &c.url, &c.entries, &c.count, kHostArgument));
    // Asserted rather than expected, because the checks below index two entries.
    ASSERT_EQ(c.count, 2);
    const HostDirEntry& a = c.entries[0];
    EXPECT_STREQ(a.name, "0001.jpg");
    EXPECT_STREQ(a.secondaryName, "first page");
    EXPECT_STREQ(a.path, "pdf://book/0001.jpg");
    EXPECT_EQ(a.isFolder, 1);
    EXPECT_EQ(a.size, -1);
    EXPECT_EQ(a.time, 1234567890123);
    ASSERT_EQ(a.propertyCount, 3u);
    ASSERT_NE(a.properties, nullptr);
    const char* const keys[] = {"alpha", "mid", "zeta"};
    const char* const values[] = {"first", "", "last"};
    for (int i = 0; i < 3; ++i) {
      EXPECT_STREQ(a.properties[i].key, keys[i]);
      EXPECT_STREQ(a.properties[i].value, values[i]);
    }
    const HostDirEntry& b = c.entries[1];
    EXPECT_STREQ(b.name, "0002.jpg");
    EXPECT_STREQ(b.secondaryName, "");
    EXPECT_EQ(b.isFolder, 0);
    EXPECT_EQ(b.size, 42);
    EXPECT_EQ(b.time, -5);
    EXPECT_EQ(b.propertyCount, 0u);
    // Without properties the host gets a null pointer together with the count of zero, not an
    // empty array.
    EXPECT_EQ(b.properties, nullptr);
    c.f->FreeDirectory(c.v, c.entries, c.count);
  }
}

TEST_F(ListingTest, EmptyListingHandsOutCountZero) {
  HostCall c(&r_.vfs_functions, &r_.vfs_record);
  ASSERT_TRUE(c.f->GetDirectory(c.v, &c.url, &c.entries, &c.count, nullptr));
  EXPECT_EQ(c.count, 0);
  // The pointer must have been set, but it may be null or not, depending on what the allocator
  // returns for zero bytes.
  EXPECT_NE(c.entries, kNoEntries);
  // Still needed for an empty listing, because the array may be a real block that has to be
  // released.
  c.f->FreeDirectory(c.v, c.entries, 0);
}

TEST_F(ListingTest, RefusedListingLeavesEverythingUntouched) {
  instance_->listing = {DirectoryEntry{"0001.jpg", "", "", {}, false, -1, 0}};
  instance_->root_path = "/root";
  // The operation fills both the entries and the root path and then says no, so the frame has to
  // decide by the answer and not by the content.
  instance_->list_answer = false;
  HostCall c(&r_.vfs_functions, &r_.vfs_record);
  const HostCall fresh(&r_.vfs_functions, &r_.vfs_record);
  EXPECT_FALSE(c.f->GetDirectory(c.v, &c.url, &c.entries, &c.count, nullptr));
  EXPECT_FALSE(c.f->ListWithRootPath(c.v, &c.url, &c.entries, &c.count, c.root));
  ExpectUntouched(c, fresh);
}

TEST_F(ListingTest, RootPathFillsTheBufferAndNeverPassesIt) {
  // Includes lengths just below, at and just above the limit as well as one far beyond it. Zero
  // checks the empty path.
  for (size_t length : {0, 1, 1022, 1023, 1024, 1025, 5000}) {
    SCOPED_TRACE(length);
    instance_->root_path.assign(length, 'r');
    HostCall c(&r_.vfs_functions, &r_.vfs_record);
    ASSERT_TRUE(c.f->ListWithRootPath(c.v, &c.url, &c.entries, &c.count, c.root));
    c.f->FreeDirectory(c.v, c.entries, c.count);
    // A path that does not fit keeps room for its terminating zero.
    const size_t copied = std::min(length, size_t{ORVEX_ROOT_PATH_SIZE - 1});
    for (size_t i = 0; i < sizeof(c.root); ++i) {
      // The rest of the host's buffer is cleared, not just one terminating byte. With length 1,
      // byte 0 is 'r', the bytes after it up to ORVEX_ROOT_PATH_SIZE are zero, and the guard keeps
      // its pattern.
      const char expected = i < copied ? 'r' : i < size_t{ORVEX_ROOT_PATH_SIZE} ? '\0' : kUntouched;
      ASSERT_EQ(c.root[i], expected) << "byte " << i;
    }
  }
}

// Texts and property arrays of a hand-built listing, which FreeDirectory
// must leave alone when it is given no positive count.
TEST_F(ListingTest, FreeDirectoryWithoutPositiveCountReleasesOnlyTheArray) {
  DirectoryEntry entry{"0001.jpg", "s", "p", {{"k", "v"}}, false, -1, 0};
  // None of these counts may be used to walk the array, although it really holds two entries.
  for (int32_t count : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(count);
    HostDirEntry* array = nullptr;
    int32_t n = 0;
    ASSERT_TRUE(orvex::addon::ToHostEntries({entry, entry}, &array, &n));
    std::vector<void*> owned;
    for (int i = 0; i < n; ++i) {
      // Six blocks for each entry: three texts, the key and value of its one property, and the
      // property array. They are collected now because the entries cannot be read once the array
      // is released.
      for (void* p :
           {static_cast<void*>(array[i].name), static_cast<void*>(array[i].secondaryName),
            static_cast<void*>(array[i].path), static_cast<void*>(array[i].properties[0].key),
            static_cast<void*>(array[i].properties[0].value),
            static_cast<void*>(array[i].properties)}) {
        owned.push_back(p);
      }
    }
    r_.vfs_functions.FreeDirectory(&r_.vfs_record, array, count);
    for (void* p : owned) std::free(p);  // a double free if FreeDirectory took them
  }
}

// ---- Host memory that cannot be obtained -------------------------------------------

int g_allocations_left = 0;

// Lets the next g_allocations_left requests through and fails all later ones, because the counter
// keeps falling below zero. It has to be set before each run.
void* FailingMalloc(size_t size) {
  if (g_allocations_left-- <= 0) return nullptr;
  return std::malloc(size);
}
// Uses the same counter as FailingMalloc, so a limit counts blocks and texts together in the order
// in which they are requested.
char* FailingStrdup(const char* text) {
  if (g_allocations_left-- <= 0) return nullptr;
  return ::strdup(text);
}
// Standard C allows malloc(0) to return null, and this stands for a platform that does so.
void* NullForZeroMalloc(size_t size) { return size == 0 ? nullptr : std::malloc(size); }

TEST(HostEntriesTest, FailedAllocationReleasesEverythingAndHandsOutNothing) {
  const orvex::addon::HostAllocator failing = {FailingMalloc, FailingStrdup};
  DirectoryEntry a{"0001.jpg", "s", "p", {{"k1", "v1"}, {"k2", "v2"}}, false, -1, 0};
  DirectoryEntry b{"0002.jpg", "", "q", {}, false, -1, 0};
  // The array, 3 + 1 + 4 allocations for a, 3 for b.
  constexpr int kAllocations = 12;
  // Moves the failure through each allocation in turn: with 0 the very first one fails, with 9 the
  // tenth, and with 12 none does. An empty text such as b's second one still takes an allocation.
  for (int allowed = 0; allowed <= kAllocations; ++allowed) {
    SCOPED_TRACE(allowed);
    g_allocations_left = allowed;
    HostDirEntry* out = kNoEntries;
    int32_t count = kNoCount;
    const bool built = orvex::addon::ToHostEntries({a, b}, &out, &count, failing);
    EXPECT_EQ(built, allowed == kAllocations);
    if (built) {
      EXPECT_EQ(count, 2);
      orvex::addon::FreeHostEntries(out, count);
    } else {
      // A failed build leaves the out parameters alone, so the caller does not receive a pointer
      // into a half-built listing.
      EXPECT_EQ(out, kNoEntries);
      EXPECT_EQ(count, kNoCount);
    }
  }
}

TEST(HostEntriesTest, NoEntriesIsNotAFailedAllocation) {
  const orvex::addon::HostAllocator null_for_zero = {NullForZeroMalloc, ::strdup};
  HostDirEntry* out = kNoEntries;
  int32_t count = kNoCount;
  // For an empty listing a null array is a valid result, so the conversion must not take it for a
  // failed allocation.
  ASSERT_TRUE(orvex::addon::ToHostEntries({}, &out, &count, null_for_zero));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(count, 0);
  // The release has to accept what the conversion handed out, here a null array with a count of
  // zero.
  orvex::addon::FreeHostEntries(out, count);
}

}  // namespace
}  // namespace frame_test
}  // namespace pdffolder
