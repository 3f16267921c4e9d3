// SPDX-License-Identifier: GPL-2.0-or-later
// Loading an add-on, the host's tables as an add-on sees them, and a
// file-system instance, against the small C add-on in fake_addon.c.

#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/addon.h"
#include "host/posix_services.h"
#include "host/vfs_instance.h"
#include "tests/host/fault_services.h"
#include "tests/host/temp_dir.h"

namespace pdffolder {
namespace host {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// Each case is loaded twice, once with an error string to fill and once with a null one, so a
// caller that does not want the reason gets the same null result. The cases run from a path that
// does not exist, through a text file and a directory, to a real library that lacks one of the
// exports.
TEST(AddonLoadTest, RefusesWithAOneLineReason) {
  TempDir dir;
  const std::string text_file = dir.path() + "/notes.so";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // load is tried.
  std::ofstream(text_file) << "not a library\n";
  struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir.path() + "/missing.so", "No such file or directory"},
      {text_file, "cannot load add-on"},
      {dir.path(), "cannot load add-on"},
      {HOST_FAKE_ADDON_INCOMPLETE, "does not export ADDON_GetTypeMinVersion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(Addon::Load(c.path, &error), nullptr);
    EXPECT_THAT(error, HasSubstr("\"" + c.path + "\""));
    EXPECT_THAT(error, HasSubstr(c.reason));
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(Addon::Load(c.path, nullptr), nullptr);
  }
}

// Gives each test an add-on that is already loaded and created against a host whose log and file
// services the test can inspect.
class FakeAddonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    addon_ = Addon::Load(HOST_FAKE_ADDON, &error);
    // A fatal failure in SetUp makes the framework skip the test body, so the tests use addon_
    // without checking it again.
    ASSERT_NE(addon_, nullptr) << error;
    ASSERT_EQ(addon_->Create(&host_), STATUS_OK);
  }

  // Level 1 is the level at which the fake add-on's Note() logs.
  std::vector<std::string> Notes() const { return sink_.Texts(1); }

  // The order of the members matters. They are destroyed in reverse, so addon_ goes first, while
  // the host it logs "destroy addon" through, and the services and sink behind that host, still
  // exist.
  TempDir dir_;
  LogSink sink_;
  PosixServices posix_{&sink_};
  FaultServices services_{&posix_};
  Host host_{&services_};
  std::unique_ptr<Addon> addon_;
};

TEST_F(FakeAddonTest, CreatesTheAddonThroughTheHostRecord) {
  EXPECT_STREQ(addon_->GetTypeVersion(5), "9.8.7");
  EXPECT_STREQ(addon_->GetTypeMinVersion(5), "9.8.0");
  EXPECT_TRUE(addon_->created());
  EXPECT_EQ(addon_->host(), &host_);
  EXPECT_EQ(addon_->interface(), host_.interface());
  EXPECT_NE(addon_->object(), nullptr);
  EXPECT_EQ(addon_->functions().reserved, nullptr);
  EXPECT_EQ(addon_->interface()->firstInstance, nullptr);
  EXPECT_EQ(addon_->interface()->singleInstance, nullptr);

  // The slots the host leaves to itself are zero.
  const HostFunctions& functions = *host_.interface()->hostFunctions;
  EXPECT_THAT(functions.reserved0, ::testing::Each(nullptr));
  EXPECT_THAT(functions.reserved1, ::testing::Each(nullptr));
  const HostFileFunctions& files = *functions.fileFunctions;
  EXPECT_THAT(files.reserved0, ::testing::Each(nullptr));
  EXPECT_THAT(files.reserved1, ::testing::Each(nullptr));
  EXPECT_THAT(files.reserved2, ::testing::Each(nullptr));
  EXPECT_THAT(files.reserved3, ::testing::Each(nullptr));
  EXPECT_THAT(files.reserved4, ::testing::Each(nullptr));
  EXPECT_THAT(Notes(), ElementsAre("create addon"));
}

TEST_F(FakeAddonTest, DestroysTheInstanceAndThenTheAddon) {
  // Starts at a value other than STATUS_OK, so the check below proves that Create wrote the
  // status.
  ADDON_STATUS status = -1;
  std::unique_ptr<VfsInstance> instance = VfsInstance::Create(addon_.get(), &status);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(status, STATUS_OK);
  EXPECT_NE(instance->record()->instanceHandle, nullptr);
  EXPECT_EQ(instance->functions()->instance, instance->record()->instanceHandle);
  // The instance must go before the add-on that made it. Both are reset by hand so that their
  // notes can be read while the sink is still alive.
  instance.reset();
  addon_.reset();
  EXPECT_THAT(Notes(),
              ElementsAre("create addon", "create instance", "destroy instance", "destroy addon"));
}

TEST_F(FakeAddonTest, InstanceOfAnAddonThatWasNotCreatedFails) {
  std::unique_ptr<Addon> idle = Addon::Load(HOST_FAKE_ADDON, nullptr);
  ASSERT_NE(idle, nullptr);
  // Starts as STATUS_OK so that only a written failure can satisfy the last check.
  ADDON_STATUS status = STATUS_OK;
  EXPECT_EQ(VfsInstance::Create(idle.get(), &status), nullptr);
  EXPECT_EQ(status, STATUS_FAILED);
}

// The wrapper copies the add-on's C array into values and hands the array back through
// FreeDirectory, so the entries checked here outlive the memory they came from.
TEST_F(FakeAddonTest, ListingsComeBackAsValuesAndAreGivenBack) {
  std::unique_ptr<VfsInstance> instance = VfsInstance::Create(addon_.get());
  ASSERT_NE(instance, nullptr);
  // Drops the two creation notes, leaving only the "free" notes for the final check.
  sink_.Clear();
  const Location folder = MakeLocation("/media/my book.pdf");

  std::optional<std::vector<Entry>> entries = instance->GetDirectory(folder);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  // This reference and b below point into entries, which is assigned anew further down, so neither
  // may be used after that.
  const Entry& a = (*entries)[0];
  EXPECT_EQ(a.name, "a");
  EXPECT_EQ(a.secondary_name, "A");
  EXPECT_EQ(a.path, folder.url + "a");
  EXPECT_THAT(a.properties, ElementsAre(Pair("container", "%2Fmedia%2Fmy%20book.pdf"),
                                        Pair("url", "pdf://%2Fmedia%2Fmy%20book.pdf/")));
  EXPECT_TRUE(a.is_folder);
  EXPECT_EQ(a.size, -1);
  EXPECT_EQ(a.time, 7);
  const Entry& b = (*entries)[1];
  EXPECT_EQ(b.name, "b");
  // The fake leaves b's property pointer null and its count zero, which must come out as an empty
  // list.
  EXPECT_TRUE(b.properties.empty());
  EXPECT_FALSE(b.is_folder);
  EXPECT_EQ(b.size, 3);
  EXPECT_EQ(b.time, 8);

  // Names only: the same entries, without their other texts.
  const std::optional<std::vector<Entry>> names =
      instance->GetDirectory(folder, EntryTexts::kNameOnly);
  ASSERT_TRUE(names.has_value());
  ASSERT_EQ(names->size(), entries->size());
  for (size_t i = 0; i < names->size(); ++i) {
    const Entry& full = (*entries)[i];
    const Entry& brief = (*names)[i];
    EXPECT_EQ(brief.name, full.name);
    EXPECT_EQ(brief.is_folder, full.is_folder);
    EXPECT_EQ(brief.size, full.size);
    EXPECT_EQ(brief.time, full.time);
    EXPECT_EQ(brief.secondary_name, "");
    EXPECT_EQ(brief.path, "");
    EXPECT_TRUE(brief.properties.empty());
  }

  entries = instance->GetDirectory(MakeLocation("/media/my book.pdf", "empty"));
  // An empty listing is still a value, unlike a refused one, which is nullopt.
  ASSERT_TRUE(entries.has_value());
  EXPECT_TRUE(entries->empty());

  // A refused listing hands nothing out, so nothing is given back.
  EXPECT_FALSE(instance->GetDirectory(MakeLocation("/media/my book.pdf", "other")).has_value());
  // The full listing, the names-only listing and the empty one are each given back once, with the
  // count the add-on reported.
  EXPECT_THAT(Notes(), ElementsAre("free 2", "free 2", "free 0"));
}

TEST_F(FakeAddonTest, FileCallsReachTheHostServices) {
  // The space and the percent sign make the path prove its round trip: it is encoded into the
  // container, decoded by the add-on, and must then match the path the counters are kept under.
  const std::string path = dir_.path() + "/a b%.pdf";
  const std::string content = "0123456789abcdef";
  std::ofstream(path) << content;
  Faults short_reads;
  // Less than the 8-byte buffer below, so a single read cannot fill it and the loop has to go on
  // until a read returns 0.
  short_reads.max_read = 3;
  services_.SetFaults(path, short_reads);
  std::unique_ptr<VfsInstance> instance = VfsInstance::Create(addon_.get());
  ASSERT_NE(instance, nullptr);

  const Location location = MakeLocation(path);
  EXPECT_TRUE(instance->Exists(location));
  STAT_STRUCTURE status{};
  EXPECT_EQ(instance->Stat(location, &status), 0);
  EXPECT_EQ(status.size, content.size());

  void* handle = instance->Open(location);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(instance->GetLength(handle), static_cast<int64_t>(content.size()));
  std::string read;
  char buffer[8];
  int64_t n;
  while ((n = instance->Read(handle, buffer, sizeof(buffer))) > 0) read.append(buffer, n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(read, content);
  EXPECT_TRUE(instance->Close(handle));

  // One from Exists, which the fake answers through its own stat call, and one from Stat.
  EXPECT_EQ(services_.StatCount(path), 2);
  EXPECT_EQ(services_.OpenCount(path), 1);
  EXPECT_EQ(services_.ReadCount(path), 7);  // 6 reads of 3 bytes or fewer, then the end
  EXPECT_EQ(services_.CloseCount(path), 1);

  const Location missing = MakeLocation(dir_.path() + "/missing.pdf");
  EXPECT_FALSE(instance->Exists(missing));
  EXPECT_EQ(instance->Open(missing), nullptr);
}

}  // namespace
}  // namespace host
}  // namespace pdffolder
