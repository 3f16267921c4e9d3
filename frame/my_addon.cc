// SPDX-License-Identifier: GPL-2.0-or-later
#include "frame/my_addon.h"

#include "vfs/pdf_file.h"

// Answers a creation request with a heap-allocated CPdfFile, passed back through handle together
// with STATUS_OK.
ADDON_STATUS CMyAddon::CreateInstance(const orvex::addon::InstanceRequest& request,
                                      orvex::addon::InstanceHandle& handle) {
  handle = orvex::addon::ToHandle(new CPdfFile(request));
  return STATUS_OK;
}
