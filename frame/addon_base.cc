// SPDX-License-Identifier: GPL-2.0-or-later
#include "frame/addon_base.h"

#include "frame/entries.h"

namespace orvex {
namespace addon {

// Default answers of the add-on and instance base classes, plus the constructor that copies the
// setting-change table into the host's record.
ADDON_STATUS CAddonBase::OnSettingChanged(const std::string&, const SettingValue&) {
  return STATUS_UNHANDLED;
}

ADDON_STATUS CAddonBase::CreateInstance(const InstanceRequest&, InstanceHandle&) {
  return STATUS_NOT_SUPPORTED;
}

void CAddonBase::DestroyInstance(const InstanceRequest&, InstanceHandle) {}

IAddonInstance::IAddonInstance(const InstanceRequest& request) : record_(request.record()) {
  *record_->instanceFunctions = entries::kInstanceFunctions;
}

// On this answer from a parent, entries::CreateInstance asks the add-on object next, so a parent
// without children blocks nothing.
ADDON_STATUS IAddonInstance::CreateInstance(const InstanceRequest&, InstanceHandle&) {
  return STATUS_NOT_SUPPORTED;
}

ADDON_STATUS IAddonInstance::OnSettingChanged(const std::string&, const SettingValue&) {
  return STATUS_UNHANDLED;
}

}  // namespace addon
}  // namespace orvex
