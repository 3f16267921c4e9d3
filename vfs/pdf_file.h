// SPDX-License-Identifier: GPL-2.0-or-later
// The file-system instance: presents one PDF file as a read-only folder of
// JPEG page entries 0001.jpg, 0002.jpg, ...
//
// Keeps no state of its own; every operation goes through the process-wide
// PdfCache, so operations may run concurrently on one instance. A location
// whose url, container or innerPath is missing is refused by every operation.
// Handles returned by Open belong to the host until it passes them to Close.
#ifndef PDFFOLDER_VFS_PDF_FILE_H_
#define PDFFOLDER_VFS_PDF_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "frame/instance_vfs.h"

class CPdfFile : public orvex::addon::CInstanceVFS {
 public:
  explicit CPdfFile(const orvex::addon::InstanceRequest& request) : CInstanceVFS(request) {}

  // The folder: lists one entry per page; renders nothing, so sizes are -1.
  bool GetDirectory(const orvex::addon::VFSUrl& url,
                    std::vector<orvex::vfs::DirectoryEntry>& entries, void* hostArgument) override;

  // Status of the folder (host stat only) or of a page (renders it on a
  // page-image cache miss, because the size is the JPEG's). 0 or -1.
  int32_t Stat(const orvex::addon::VFSUrl& url, orvex::vfs::FileStatus& buffer) override;
  // True for a page entry of a loadable document. Renders nothing.
  bool Exists(const orvex::addon::VFSUrl& url) override;
  // True for the folder location of a loadable document.
  bool DirectoryExists(const orvex::addon::VFSUrl& url) override;

  // A page entry opened for reading: a PageHandle, or null.
  void* Open(const orvex::addon::VFSUrl& url) override;
  // Null handles: -1 from Read, Seek, GetLength and GetPosition; Close
  // accepts them and answers true like for every other handle.
  bool Close(void* handle) override;
  int64_t Read(void* handle, uint8_t* buffer, int64_t size) override;
  int64_t Seek(void* handle, int64_t offset, int32_t whence) override;
  int64_t GetLength(void* handle) override;
  int64_t GetPosition(void* handle) override;
};

// Appends one page entry per page of the document at pdf_location, each with
// path base_path + name, size -1 and the PDF file's modification time. An
// unreadable document adds nothing.
void ListPageEntries(const std::string& pdf_location, const std::string& base_path,
                     std::vector<orvex::vfs::DirectoryEntry>& entries);

#endif  // PDFFOLDER_VFS_PDF_FILE_H_
