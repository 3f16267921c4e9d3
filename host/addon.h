// SPDX-License-Identifier: GPL-2.0-or-later
// One add-on as the host holds it: dlopen()ed by path, or the entry points
// linked into this program, and the add-on object its ADDON_Create makes on a
// Host.
//
// Not thread-safe in itself: load, create and destroy it on one thread. The
// Host given to Create must outlive the Addon.
#ifndef PDFFOLDER_HOST_ADDON_H_
#define PDFFOLDER_HOST_ADDON_H_

#include <cstdint>
#include <memory>
#include <string>

#include "frame/orvex_abi.h"
#include "host/host.h"

namespace pdffolder {
namespace host {

class Addon {
 public:
  // dlopen()s path (RTLD_NOW | RTLD_LOCAL) and finds the three exports. A path
  // without '/' names a file in the current directory, never a library to
  // search for. On failure returns null and stores a one-line reason in *error
  // (when error is not null): the file is missing, not loadable, or lacks an
  // export.
  static std::unique_ptr<Addon> Load(const std::string& path, std::string* error);
  // The entry points linked into this program (unit tests). Defined inline
  // below so that only programs that call it need the add-on's objects.
  static std::unique_ptr<Addon> Linked();
  // An add-on made of the given entry points, none of them null.
  static std::unique_ptr<Addon> FromEntryPoints(ADDON_CreateFn create,
                                                ADDON_GetTypeVersionFn type_version,
                                                ADDON_GetTypeVersionFn type_min_version);

  // Destroys the add-on object if Create made one, then unloads the library.
  ~Addon();
  Addon(const Addon&) = delete;
  Addon& operator=(const Addon&) = delete;

  const char* GetTypeVersion(int32_t type) const;
  const char* GetTypeMinVersion(int32_t type) const;
  // ADDON_Create with host's record; host must outlive this Addon.
  // REQUIRES: called at most once, and host serves no other Addon.
  ADDON_STATUS Create(Host* host);
  Host* host() const { return host_; }
  // True after Create answered STATUS_OK.
  bool created() const { return created_; }
  // Null before Create.
  AddonInterface* interface() const;
  // REQUIRES: created().
  const AddonFunctions& functions() const;
  // The add-on object ADDON_Create stored. REQUIRES: created().
  void* object() const;

 private:
  Addon() = default;
  static std::unique_ptr<Addon> LoadOrExplain(const std::string& path, std::string* reason);
  void* library_ = nullptr;  // dlopen() handle, null when linked
  ADDON_CreateFn create_ = nullptr;
  ADDON_GetTypeVersionFn type_version_ = nullptr;
  ADDON_GetTypeVersionFn type_min_version_ = nullptr;
  Host* host_ = nullptr;
  bool created_ = false;
};

inline std::unique_ptr<Addon> Addon::Linked() {
  return FromEntryPoints(&ADDON_Create, &ADDON_GetTypeVersion, &ADDON_GetTypeMinVersion);
}

}  // namespace host
}  // namespace pdffolder

#endif  // PDFFOLDER_HOST_ADDON_H_
