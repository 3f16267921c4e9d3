// SPDX-License-Identifier: GPL-2.0-or-later
// The bring-up: an add-on loaded, created and given its instance, torn down
// in reverse, and the one line that says which step failed.

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/hosted_addon.h"
#include "host/posix_services.h"

namespace pdffolder {
namespace host {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Checks the life of a hosted add-on from both ends. The first test loads a real library, compares
// the pointers that tie add-on, host and services together, then reads the order of creation and
// destruction from the log. The second feeds stub entry points to Start, each stopping the
// bring-up at a different step, and a path that does not exist to Load, and compares the error
// texts.
TEST(HostedAddonTest, BringsUpAndTearsDownInReverse) {
  LogSink sink;
  PosixServices services(&sink);
  std::string error;
  std::unique_ptr<HostedAddon> hosted = HostedAddon::Load(HOST_FAKE_ADDON, &services, &error);
  ASSERT_NE(hosted, nullptr) << error;
  EXPECT_TRUE(hosted->addon().created());
  EXPECT_EQ(hosted->addon().host(), &hosted->host());
  EXPECT_EQ(hosted->host().services(), &services);
  EXPECT_NE(hosted->vfs().record()->instanceHandle, nullptr);
  // Torn down here, while sink and services still exist, because the two destroy lines are logged
  // during the teardown and must be there for the check below.
  hosted.reset();
  EXPECT_THAT(sink.Texts(1),
              ElementsAre("create addon", "create instance", "destroy instance", "destroy addon"));
}

// Entry points of add-ons that fail a step of the bring-up.
const char* NoVersion(int32_t) { return "0.0.0"; }
ADDON_STATUS Refuse(AddonInterface*) { return STATUS_FAILED; }
void DestroyNothing(void*) {}
// The status returned here is the one the expected message reports as "status 6".
ADDON_STATUS NoInstance(void*, InstanceRecord*) { return STATUS_NOT_SUPPORTED; }
// Its address serves as a non-null add-on object. It is static, so DestroyNothing has nothing to
// free.
int g_object;
ADDON_STATUS CreateWithoutInstances(AddonInterface* addon) {
  addon->addonFunctions->DestroyAddon = DestroyNothing;
  addon->addonFunctions->CreateInstance = NoInstance;
  addon->addonObject = &g_object;
  return STATUS_OK;
}

TEST(HostedAddonTest, SaysWhichStepFailed) {
  const struct {
    ADDON_CreateFn create;
    const char* error;
  } kCases[] = {
      {Refuse, "the add-on stub refused to start"},
      {CreateWithoutInstances, "the add-on stub made no file-system instance (status 6)"},
  };
  PosixServices services(nullptr);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    std::string error;
    EXPECT_EQ(HostedAddon::Start(Addon::FromEntryPoints(c.create, NoVersion, NoVersion), "stub",
                                 &services, &error),
              nullptr);
    EXPECT_EQ(error, c.error);
  }
  std::string error;
  EXPECT_EQ(HostedAddon::Load("/nonexistent/addon.so", &services, &error), nullptr);
  EXPECT_THAT(error,
              StartsWith("cannot load the add-on: cannot load add-on \"/nonexistent/addon.so\""));
}

}  // namespace
}  // namespace host
}  // namespace pdffolder
