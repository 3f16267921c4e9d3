// SPDX-License-Identifier: GPL-2.0-or-later
// The three functions the host finds by name. Everything else it reaches
// through the tables ADDON_Create fills.

#include <cstdint>

#include "frame/boundary.h"
#include "frame/entries.h"
#include "frame/host_services.h"
#include "frame/my_addon.h"
#include "frame/orvex_abi.h"

#define ORVEX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct TypeVersion {
  int32_t type;
  const char* version;
};

// The interface versions this add-on was built against, by the host's type number.
constexpr TypeVersion kTypeVersions[] = {
    {0, "2.0.4"},
    {3, "1.0.6"},
    {5, "1.1.11"},
    {110, "3.0.1"},
};

// The oldest version of each interface the add-on still works with.
constexpr TypeVersion kTypeMinVersions[] = {
    {0, "2.0.3"},   {1, "5.15.0"},  {2, "1.1.0"},   {3, "1.0.4"},   {4, "1.0.0"},
    {5, "1.1.11"},  {6, "1.0.0"},   {102, "4.0.0"}, {103, "3.0.0"}, {104, "8.2.0"},
    {105, "3.4.0"}, {106, "3.0.0"}, {107, "9.2.0"}, {108, "2.2.0"}, {109, "5.0.0"},
    {110, "3.0.1"}, {111, "3.1.0"}, {112, "2.1.0"}, {113, "1.1.0"},
};

constexpr const char kNoVersion[] = "0.0.0";

template <size_t N>
const char* Lookup(const TypeVersion (&table)[N], int32_t type) {
  for (const TypeVersion& row : table) {
    if (row.type == type) return row.version;
  }
  return kNoVersion;
}

}  // namespace

ORVEX_EXPORT ADDON_STATUS ADDON_Create(AddonInterface* addon) {
  orvex::addon::SetInterface(addon);
  return orvex::addon::StatusEntry([&] {
    CMyAddon* object = new CMyAddon();
    *addon->addonFunctions = orvex::addon::entries::kAddonFunctions;
    // The host's value for the add-on object is always a CAddonBase*.
    addon->addonObject = static_cast<orvex::addon::CAddonBase*>(object);
    return STATUS_OK;
  });
}

ORVEX_EXPORT const char* ADDON_GetTypeVersion(int32_t type) { return Lookup(kTypeVersions, type); }

ORVEX_EXPORT const char* ADDON_GetTypeMinVersion(int32_t type) {
  return Lookup(kTypeMinVersions, type);
}
