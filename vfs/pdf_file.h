// The file-system instance: presents one PDF file as a read-only folder of
// JPEG page entries 0001.jpg, 0002.jpg, ...
//
// Keeps no state of its own; every operation goes through the process-wide
// PdfCache, so operations may run concurrently on one instance.
#ifndef PDFFOLDER_VFS_PDF_FILE_H_
#define PDFFOLDER_VFS_PDF_FILE_H_

#include "frame/instance_vfs.h"

class CPdfFile : public orvex::addon::CInstanceVFS {
 public:
  explicit CPdfFile(const orvex::addon::InstanceRequest& request) : CInstanceVFS(request) {}
};

#endif  // PDFFOLDER_VFS_PDF_FILE_H_
