// SPDX-License-Identifier: GPL-2.0-or-later
// The host's C tables: AddonInterface, HostFunctions and HostFileFunctions,
// filled so that every host call the add-on makes reaches one Services
// object. hostHandle is the Host itself; reserved slots are null. No
// exception leaves a host call: one that throws answers false, null or -1.
//
// Not copyable: the add-on keeps pointers into it. It must outlive every call
// the add-on makes through it; the services must outlive the Host.
#ifndef PDFFOLDER_HOST_HOST_H_
#define PDFFOLDER_HOST_HOST_H_

#include "frame/orvex_abi.h"
#include "host/services.h"

namespace pdffolder {
namespace host {

class Host {
 public:
  explicit Host(Services* services);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  AddonInterface* interface() { return &interface_; }
  Services* services() const { return services_; }

 private:
  Services* const services_;
  AddonFunctions addon_functions_{};
  HostFileFunctions file_functions_{};
  HostFunctions host_functions_{};
  AddonInterface interface_{};
};

}  // namespace host
}  // namespace pdffolder

#endif  // PDFFOLDER_HOST_HOST_H_
