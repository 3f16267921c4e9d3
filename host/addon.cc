// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/addon.h"

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>

#include <cstring>

namespace pdffolder {
namespace host {

// Gathers an add-on's three C entry points into one object, either by opening a shared library or
// from pointers handed in, and runs the add-on's life through them. Create passes the Host's
// interface record to the add-on, and functions() and object() later read the table and the object
// back from that same record, so both need a successful Create first. The destructor uses created_
// and library_ to undo just the steps that took place.
std::unique_ptr<Addon> Addon::Load(const std::string& path, std::string* error) {
  std::string reason;
  std::unique_ptr<Addon> addon = LoadOrExplain(path, &reason);
  if (addon == nullptr && error != nullptr) *error = reason;
  return addon;
}

std::unique_ptr<Addon> Addon::LoadOrExplain(const std::string& path, std::string* reason) {
  const std::string quoted = "\"" + path + "\"";
  struct stat st;
  // Checked ahead of dlopen() so that a missing file is reported with the system's text for errno.
  if (::stat(path.c_str(), &st) != 0) {
    *reason = "cannot load add-on " + quoted + ": " + std::strerror(errno);
    return nullptr;
  }
  // A name without a slash would send dlopen() searching the library path;
  // the host loads the file it was given.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // Kept in a variable because dlerror() clears the message it returns; a second call would give
    // null.
    const char* why = ::dlerror();
    *reason = "cannot load add-on " + quoted + ": " + (why != nullptr ? why : "not loadable");
    return nullptr;
  }
  std::unique_ptr<Addon> addon(new Addon());
  addon->library_ = library;  // from here on the destructor unloads it
  struct Export {
    const char* name;
    void** slot;
  };
  void* create = nullptr;
  void* type_version = nullptr;
  void* type_min_version = nullptr;
  const Export exports[] = {
      {"ADDON_Create", &create},
      {"ADDON_GetTypeVersion", &type_version},
      {"ADDON_GetTypeMinVersion", &type_min_version},
  };
  for (const Export& e : exports) {
    *e.slot = ::dlsym(library, e.name);
    if (*e.slot == nullptr) {
      *reason = "cannot load add-on " + quoted + ": it does not export " + e.name;
      // addon already holds the library, so this return unloads it too; created_ is still false,
      // so no add-on code runs.
      return nullptr;
    }
  }
  addon->create_ = reinterpret_cast<ADDON_CreateFn>(create);
  addon->type_version_ = reinterpret_cast<ADDON_GetTypeVersionFn>(type_version);
  addon->type_min_version_ = reinterpret_cast<ADDON_GetTypeVersionFn>(type_min_version);
  return addon;
}

std::unique_ptr<Addon> Addon::FromEntryPoints(ADDON_CreateFn create,
                                              ADDON_GetTypeVersionFn type_version,
                                              ADDON_GetTypeVersionFn type_min_version) {
  std::unique_ptr<Addon> addon(new Addon());
  addon->create_ = create;
  addon->type_version_ = type_version;
  addon->type_min_version_ = type_min_version;
  return addon;
}

Addon::~Addon() {
  // A Create that failed left no object to destroy, even though host_ is set.
  if (created_) {
    const AddonInterface* record = interface();
    if (record->addonFunctions->DestroyAddon != nullptr && record->addonObject != nullptr) {
      record->addonFunctions->DestroyAddon(record->addonObject);
    }
  }
  // Unloading comes last because the code of DestroyAddon lives in the library.
  if (library_ != nullptr) ::dlclose(library_);
}

const char* Addon::GetTypeVersion(int32_t type) const { return type_version_(type); }

const char* Addon::GetTypeMinVersion(int32_t type) const { return type_min_version_(type); }

ADDON_STATUS Addon::Create(Host* host) {
  // Set before the call and kept if it fails, so interface() is non-null after any Create;
  // created_ alone tells success.
  host_ = host;
  const ADDON_STATUS status = create_(host->interface());
  created_ = status == STATUS_OK;
  return status;
}

AddonInterface* Addon::interface() const { return host_ != nullptr ? host_->interface() : nullptr; }

const AddonFunctions& Addon::functions() const { return *interface()->addonFunctions; }

void* Addon::object() const { return interface()->addonObject; }

}  // namespace host
}  // namespace pdffolder
