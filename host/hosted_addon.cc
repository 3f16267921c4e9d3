// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/hosted_addon.h"

#include <utility>

namespace pdffolder {
namespace host {

// Brings an add-on up in a fixed order: load the library, create the add-on object on the host's
// tables, then make its file-system instance. Load does the first step and hands over to Start for
// the rest; a step that fails fills *error and returns null.
std::unique_ptr<HostedAddon> HostedAddon::Load(const std::string& path, Services* services,
                                               std::string* error) {
  std::string reason;
  std::unique_ptr<Addon> addon = Addon::Load(path, &reason);
  if (!addon) {
    *error = "cannot load the add-on: " + reason;
    return nullptr;
  }
  return Start(std::move(addon), path, services, error);
}

std::unique_ptr<HostedAddon> HostedAddon::Start(std::unique_ptr<Addon> addon,
                                                const std::string& name, Services* services,
                                                std::string* error) {
  std::unique_ptr<HostedAddon> hosted(new HostedAddon(services));
  // Moved in before Create runs, so that a failed start destroys the add-on while the host tables
  // it was given still exist.
  hosted->addon_ = std::move(addon);
  if (hosted->addon_->Create(&hosted->host_) != STATUS_OK) {
    *error = "the add-on " + name + " refused to start";
    return nullptr;
  }
  ADDON_STATUS status = STATUS_OK;
  hosted->instance_ = VfsInstance::Create(hosted->addon_.get(), &status);
  if (!hosted->instance_) {
    *error = "the add-on " + name + " made no file-system instance (status " +
             std::to_string(status) + ")";
    return nullptr;
  }
  return hosted;
}

}  // namespace host
}  // namespace pdffolder
