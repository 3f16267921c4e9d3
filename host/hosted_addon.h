// SPDX-License-Identifier: GPL-2.0-or-later
// One add-on as the host runs it: loaded (or linked in), created on a Host
// whose tables reach the given services, with one file-system instance. This
// is the bring-up that the tool, the mount, the soak, the benchmarks and the
// tests share.
//
// The services belong to the caller (the tool passes services that report
// the add-on's messages, a test its fault seam) and must outlive the
// HostedAddon; the host tables, the add-on and the instance belong to it and
// go in reverse order: the instance, the add-on object, then the library.
// The instance may be called from several threads as far as the add-on
// allows it.
#ifndef PDFFOLDER_HOST_HOSTED_ADDON_H_
#define PDFFOLDER_HOST_HOSTED_ADDON_H_

#include <memory>
#include <string>

#include "host/addon.h"
#include "host/host.h"
#include "host/services.h"
#include "host/vfs_instance.h"

namespace pdffolder {
namespace host {

class HostedAddon {
 public:
  // Loads the add-on at path (Addon::Load), creates it and makes its
  // instance. On failure returns null and stores one line in *error:
  //   cannot load the add-on: <Addon::Load's reason>
  //   the add-on PATH refused to start
  //   the add-on PATH made no file-system instance (status N)
  static std::unique_ptr<HostedAddon> Load(const std::string& path, Services* services,
                                           std::string* error);
  // The same with the entry points linked into this program; PATH reads
  // "linked into this program". Inline, as Addon::Linked is.
  static std::unique_ptr<HostedAddon> Linked(Services* services, std::string* error);

  // The same with an add-on at hand (not created yet), named name in the
  // messages.
  static std::unique_ptr<HostedAddon> Start(std::unique_ptr<Addon> addon, const std::string& name,
                                            Services* services, std::string* error);

  HostedAddon(const HostedAddon&) = delete;
  HostedAddon& operator=(const HostedAddon&) = delete;

  Host& host() { return host_; }
  Addon& addon() { return *addon_; }
  VfsInstance& vfs() { return *instance_; }

 private:
  explicit HostedAddon(Services* services) : host_(services) {}

  // In the order of the bring-up, so that they go in reverse: the instance
  // before the add-on that made it, the add-on before the tables it uses.
  Host host_;
  std::unique_ptr<Addon> addon_;
  std::unique_ptr<VfsInstance> instance_;
};

inline std::unique_ptr<HostedAddon> HostedAddon::Linked(Services* services, std::string* error) {
  return Start(Addon::Linked(), "linked into this program", services, error);
}

}  // namespace host
}  // namespace pdffolder

#endif  // PDFFOLDER_HOST_HOSTED_ADDON_H_
