// SPDX-License-Identifier: GPL-2.0-or-later
#include "frame/entries.h"

namespace orvex {
namespace addon {
namespace entries {

namespace {

// The instance object made together with the add-on object, or null.
IAddonInstance* SingleInstance() {
  AddonInterface* addon = GetInterface();
  return addon != nullptr ? FromHandle(addon->singleInstance) : nullptr;
}

}  // namespace

void DestroyAddon(void* addon) {
  VoidEntry([&] { delete static_cast<CAddonBase*>(addon); });
}

ADDON_STATUS CreateInstance(void* addon, InstanceRecord* record) {
  return StatusEntry([&] {
    const InstanceRequest request(record);
    AddonInterface* addon_interface = GetInterface();
    IAddonInstance* single = SingleInstance();
    if (addon_interface != nullptr && record == addon_interface->firstInstance &&
        single != nullptr && single->record()->description->typeId == request.TypeId()) {
      record->instanceHandle = ToHandle(single);
      return STATUS_OK;
    }

    // Creators write straight into the record, so what they leave there is
    // what the host sees.
    InstanceHandle& handle = record->instanceHandle;
    ADDON_STATUS status = STATUS_NOT_SUPPORTED;
    if (IAddonInstance* parent = request.Parent()) {
      status = parent->CreateInstance(request, handle);
    }
    if (status == STATUS_NOT_SUPPORTED) {
      status = static_cast<CAddonBase*>(addon)->CreateInstance(request, handle);
    }

    if (handle == nullptr) {
      if (status == STATUS_OK) {
        HostLog(kLogFatal, kEmptyInstanceText);
        return STATUS_FAILED;
      }
      return status;
    }
    IAddonInstance* created = FromHandle(handle);
    if (created->record()->description->typeId != request.TypeId()) {
      HostLog(kLogFatal, kTypeMismatchText);
      delete created;
      handle = nullptr;
      return STATUS_FAILED;
    }
    return status;
  });
}

void DestroyInstance(void* addon, InstanceRecord* record) {
  VoidEntry([&] {
    if (SingleInstance() != nullptr) return;
    InstanceHandle handle = record->instanceHandle;
    if (handle == addon) return;
    static_cast<CAddonBase*>(addon)->DestroyInstance(InstanceRequest(record), handle);
    // Read again: the add-on object may have taken the instance over.
    if (record->instanceHandle != nullptr) delete FromHandle(record->instanceHandle);
  });
}

const AddonFunctions kAddonFunctions = {
    nullptr,                           // reserved
    DestroyAddon,                      // DestroyAddon
    CreateInstance,                    // CreateInstance
    DestroyInstance,                   // DestroyInstance
    SettingChangedString<CAddonBase>,  // SettingChangedString
    SettingChangedBool<CAddonBase>,    // SettingChangedBool
    SettingChangedInt<CAddonBase>,     // SettingChangedInt
    SettingChangedFloat<CAddonBase>,   // SettingChangedFloat
};

const InstanceFunctions kInstanceFunctions = {
    SettingChangedString<IAddonInstance>,  // SettingChangedString
    SettingChangedBool<IAddonInstance>,    // SettingChangedBool
    SettingChangedInt<IAddonInstance>,     // SettingChangedInt
    SettingChangedFloat<IAddonInstance>,   // SettingChangedFloat
};

}  // namespace entries
}  // namespace addon
}  // namespace orvex
