// SPDX-License-Identifier: GPL-2.0-or-later
// The add-on object that ADDON_Create makes: every instance it creates is a
// file-system instance showing a PDF file as a folder of page pictures.
//
// Holds no state; creation requests for different records may run
// concurrently.
#ifndef PDFFOLDER_FRAME_MY_ADDON_H_
#define PDFFOLDER_FRAME_MY_ADDON_H_

#include "frame/addon_base.h"

class CMyAddon : public orvex::addon::CAddonBase {
 public:
  // A new CPdfFile bound to request's record, whatever type the host asked
  // for: it is the only kind of instance this add-on provides.
  ADDON_STATUS CreateInstance(const orvex::addon::InstanceRequest& request,
                              orvex::addon::InstanceHandle& handle) override;
};

#endif  // PDFFOLDER_FRAME_MY_ADDON_H_
