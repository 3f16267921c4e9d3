// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers for the frame's unit tests: the linked add-on created on the
// stand-in host, host-side instance records built by hand, and add-on and
// instance objects that play scripted creators.
#ifndef PDFFOLDER_TESTS_FRAME_FRAME_TEST_UTIL_H_
#define PDFFOLDER_TESTS_FRAME_FRAME_TEST_UTIL_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "frame/addon_base.h"
#include "frame/host_services.h"
#include "frame/instance_vfs.h"
#include "host/addon.h"
#include "host/host.h"
#include "host/log_sink.h"
#include "host/posix_services.h"
#include "host/vfs_instance.h"
#include "tests/host/fault_services.h"

namespace pdffolder {
namespace frame_test {

using orvex::addon::CAddonBase;
using orvex::addon::CInstanceVFS;
using orvex::addon::FromHandle;
using orvex::addon::IAddonInstance;
using orvex::addon::InstanceHandle;
using orvex::addon::InstanceRequest;
using orvex::addon::SettingValue;
using orvex::addon::ToHandle;

// The records a host keeps for one instance, unbound until CreateInstance.
struct TestRecord {
  explicit TestRecord(int32_t type_id = host::kVfsTypeId, void* parent = nullptr) {
    description.typeId = type_id;
    description.parent = parent;
    vfs_record.vfsFunctions = &vfs_functions;
    record.description = &description;
    record.instanceHandle = nullptr;
    record.instanceFunctions = &instance_functions;
    record.typeRecord = &vfs_record;
  }
  TestRecord(const TestRecord&) = delete;
  TestRecord& operator=(const TestRecord&) = delete;

  InstanceRequest Request() { return InstanceRequest(&record); }

  InstanceDescription description{};
  InstanceFunctions instance_functions{};
  VfsFunctions vfs_functions{};
  VfsInstanceRecord vfs_record{};
  InstanceRecord record{};
};

// A file-system instance that counts its destruction.
class CountedInstance : public CInstanceVFS {
 public:
  CountedInstance(const InstanceRequest& request, int* destroyed)
      : CInstanceVFS(request), destroyed_(destroyed) {}
  ~CountedInstance() override { ++*destroyed_; }

 private:
  int* const destroyed_;
};

// An add-on object whose operations do what the test says and are recorded.
class ScriptedAddon : public CAddonBase {
 public:
  using CreateFn = std::function<ADDON_STATUS(const InstanceRequest&, InstanceHandle&)>;

  ADDON_STATUS CreateInstance(const InstanceRequest& request, InstanceHandle& handle) override {
    ++create_calls;
    return create ? create(request, handle) : CAddonBase::CreateInstance(request, handle);
  }
  void DestroyInstance(const InstanceRequest& request, InstanceHandle handle) override {
    destroyed.emplace_back(request.record(), handle);
    if (destroy) destroy();
  }
  ADDON_STATUS OnSettingChanged(const std::string& name, const SettingValue& value) override {
    settings.emplace_back(name, value.GetString());
    if (setting) return setting();
    return STATUS_OK;
  }

  CreateFn create;
  std::function<void()> destroy;
  std::function<ADDON_STATUS()> setting;
  int create_calls = 0;
  std::vector<std::pair<InstanceRecord*, InstanceHandle>> destroyed;
  std::vector<std::pair<std::string, std::string>> settings;
};

// The linked add-on, created on a stand-in host whose log the test reads.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    addon_ = host::Addon::Linked();
    ASSERT_EQ(addon_->Create(&host_), STATUS_OK);
  }
  void TearDown() override {
    host_.interface()->singleInstance = nullptr;
    addon_.reset();
    // The record dies with this test; nothing may log into it afterwards.
    orvex::addon::SetInterface(nullptr);
  }

  AddonInterface* interface() { return host_.interface(); }
  const AddonFunctions& functions() { return addon_->functions(); }

  // Puts object in place of the add-on object, which is destroyed. The host
  // destroys object in turn when the test ends.
  template <class T>
  T* UseAddonObject(std::unique_ptr<T> object) {
    functions().DestroyAddon(interface()->addonObject);
    T* raw = object.release();
    interface()->addonObject = static_cast<CAddonBase*>(raw);
    return raw;
  }

  ADDON_STATUS CreateInstance(TestRecord& r) {
    return functions().CreateInstance(interface()->addonObject, &r.record);
  }
  void DestroyInstance(TestRecord& r) {
    functions().DestroyInstance(interface()->addonObject, &r.record);
  }

  // What the add-on logged at level 4, the broken host contracts.
  std::vector<std::string> Fatal() const { return sink_.Texts(orvex::addon::kLogFatal); }

  host::LogSink sink_;
  host::PosixServices posix_{&sink_};
  host::FaultServices services_{&posix_};
  host::Host host_{&services_};
  std::unique_ptr<host::Addon> addon_;
};

}  // namespace frame_test
}  // namespace pdffolder

#endif  // PDFFOLDER_TESTS_FRAME_FRAME_TEST_UTIL_H_
