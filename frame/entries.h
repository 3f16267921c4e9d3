// SPDX-License-Identifier: GPL-2.0-or-later
// The functions that AddonFunctions and InstanceFunctions point to, and the
// two tables filled with them, which ADDON_Create and every instance copy
// into the host's storage.
//
// The host calls these with the value stored in AddonInterface.addonObject (an
// orvex::addon::CAddonBase*) or in InstanceRecord.instanceHandle (an
// orvex::addon::IAddonInstance*). None of them lets an exception reach the host
// (frame/boundary.h). They keep no state: calls for different records may run
// concurrently.
#ifndef PDFFOLDER_FRAME_ENTRIES_H_
#define PDFFOLDER_FRAME_ENTRIES_H_

#include <cstdint>
#include <string>

#include "frame/addon_base.h"
#include "frame/boundary.h"
#include "frame/host_services.h"
#include "frame/orvex_abi.h"

namespace orvex {
namespace addon {
namespace entries {

// Texts the frame logs at level 4 when a creator broke the host contract.
constexpr const char kEmptyInstanceText[] =
    "orvex::addon::CAddonBase CreateInstance returned an empty instance pointer, but reported OK!";
constexpr const char kTypeMismatchText[] =
    "orvex::addon::CAddonBase CreateInstance difference between given and returned";

void DestroyAddon(void* addon);
ADDON_STATUS CreateInstance(void* addon, InstanceRecord* record);
void DestroyInstance(void* addon, InstanceRecord* record);

// The AddonFunctions table of the add-on object, a CAddonBase.
extern const AddonFunctions kAddonFunctions;
// The InstanceFunctions table of every instance object, an IAddonInstance.
extern const InstanceFunctions kInstanceFunctions;

// The setting-change entries. One body serves both tables; it is instantiated
// once for the add-on object and once for instance objects, because the two
// classes are unrelated and their OnSettingChanged sit in different slots.
// A null text from the host is taken as the empty text.
inline std::string TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

template <class Object>
ADDON_STATUS SettingChangedString(void* object, const char* name, const char* value) {
  return StatusEntry([&] {
    return static_cast<Object*>(object)->OnSettingChanged(TextOrEmpty(name),
                                                          SettingValue(TextOrEmpty(value)));
  });
}

template <class Object>
ADDON_STATUS SettingChangedBool(void* object, const char* name, bool value) {
  return StatusEntry([&] {
    return static_cast<Object*>(object)->OnSettingChanged(TextOrEmpty(name),
                                                          SettingValue(value ? "1" : "0"));
  });
}

template <class Object>
ADDON_STATUS SettingChangedInt(void* object, const char* name, int32_t value) {
  return StatusEntry([&] {
    return static_cast<Object*>(object)->OnSettingChanged(TextOrEmpty(name),
                                                          SettingValue(std::to_string(value)));
  });
}

template <class Object>
ADDON_STATUS SettingChangedFloat(void* object, const char* name, float value) {
  return StatusEntry([&] {
    return static_cast<Object*>(object)->OnSettingChanged(
        TextOrEmpty(name),
        SettingValue(tools::StringUtils::Format("%f", static_cast<double>(value))));
  });
}

}  // namespace entries
}  // namespace addon
}  // namespace orvex

#endif  // PDFFOLDER_FRAME_ENTRIES_H_
