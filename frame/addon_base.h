// SPDX-License-Identifier: GPL-2.0-or-later
// The add-on object and instance base classes that the host binding calls.
//
// CAddonBase is the base of the one add-on object the host creates through
// ADDON_Create; IAddonInstance is the base of every instance object. Both
// answer every operation with a default that tells the host "not supported"
// or "unhandled", so subclasses override only what they support.
//
// Not thread-safe by themselves: the host must not overlap the creation or
// destruction of an instance with calls on that instance.
#ifndef PDFFOLDER_FRAME_ADDON_BASE_H_
#define PDFFOLDER_FRAME_ADDON_BASE_H_

#include <cstdint>
#include <string>

#include "frame/orvex_abi.h"

namespace orvex {
namespace addon {

class IAddonInstance;

// The host's opaque value for an instance object. Always produced from an
// IAddonInstance* (never a derived pointer) so that converting back is exact.
using InstanceHandle = void*;
inline InstanceHandle ToHandle(IAddonInstance* instance) { return instance; }
inline IAddonInstance* FromHandle(InstanceHandle handle) {
  return static_cast<IAddonInstance*>(handle);
}

// A view of the host's InstanceRecord, valid only during the call it is given to.
class InstanceRequest {
 public:
  explicit InstanceRequest(InstanceRecord* record) : record_(record) {}
  InstanceRecord* record() const { return record_; }
  int32_t TypeId() const { return record_->description->typeId; }
  IAddonInstance* Parent() const {
    return static_cast<IAddonInstance*>(record_->description->parent);
  }

 private:
  InstanceRecord* record_;
};

// The new value of a setting, always as text.
class SettingValue {
 public:
  explicit SettingValue(std::string text) : text_(std::move(text)) {}
  const std::string& GetString() const { return text_; }

 private:
  std::string text_;
};

class CAddonBase {
 public:
  CAddonBase() = default;
  CAddonBase(const CAddonBase&) = delete;
  CAddonBase& operator=(const CAddonBase&) = delete;
  virtual ~CAddonBase() = default;

  // No setting is handled unless a subclass says so.
  virtual ADDON_STATUS OnSettingChanged(const std::string& name, const SettingValue& value);
  // Default STATUS_NOT_SUPPORTED, leaving handle untouched.
  virtual ADDON_STATUS CreateInstance(const InstanceRequest& request, InstanceHandle& handle);
  // Default does nothing: the frame destroys the object itself afterwards.
  virtual void DestroyInstance(const InstanceRequest& request, InstanceHandle handle);
};

class IAddonInstance {
 public:
  // Remembers record and fills its InstanceFunctions table.
  explicit IAddonInstance(const InstanceRequest& request);
  IAddonInstance(const IAddonInstance&) = delete;
  IAddonInstance& operator=(const IAddonInstance&) = delete;
  virtual ~IAddonInstance() = default;

  // An instance may create children; by default it creates none.
  virtual ADDON_STATUS CreateInstance(const InstanceRequest& request, InstanceHandle& handle);
  virtual ADDON_STATUS OnSettingChanged(const std::string& name, const SettingValue& value);

  InstanceRecord* record() const { return record_; }

 private:
  InstanceRecord* const record_;
};

}  // namespace addon
}  // namespace orvex

#endif  // PDFFOLDER_FRAME_ADDON_BASE_H_
