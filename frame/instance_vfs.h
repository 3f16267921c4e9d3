// SPDX-License-Identifier: GPL-2.0-or-later
// The file-system instance base class: one virtual operation per entry of the
// host's VfsFunctions table, each answering a fixed "not supported" default.
//
// Operations may be called concurrently from several host threads, also on one
// instance; the base keeps no state besides the record it was built for.
#ifndef PDFFOLDER_FRAME_INSTANCE_VFS_H_
#define PDFFOLDER_FRAME_INSTANCE_VFS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "frame/addon_base.h"
#include "frame/struct_hdl.h"

namespace orvex {
namespace vfs {

// One entry of a listing on the add-on's side; the frame copies it into a
// HostDirEntry for the host.
struct DirectoryEntry {
  std::string name;
  std::string secondaryName;
  std::string path;
  std::map<std::string, std::string> properties;
  bool isFolder = false;
  int64_t size = 0;
  int64_t time = 0;
};

}  // namespace vfs

namespace addon {

class CInstanceVFS : public IAddonInstance {
 public:
  // Binds the instance to request's record: sets instanceHandle and fills the
  // VfsFunctions table. Throws std::logic_error (after which the object does
  // not exist) when the host created a single instance with the add-on.
  explicit CInstanceVFS(const InstanceRequest& request);

  // Defaults, in slot order. Handles are the values Open returned.
  virtual void* Open(const VFSUrl& url);                                         // null
  virtual void* OpenWithFlag(const VFSUrl& url, uint32_t flags);                 // null
  virtual bool Close(void* handle);                                              // false
  virtual int64_t Read(void* handle, uint8_t* buffer, int64_t size);             // -1
  virtual int64_t ReservedA(void* handle, const uint8_t* buffer, int64_t size);  // -1
  virtual int64_t Seek(void* handle, int64_t offset, int32_t whence);            // -1
  virtual int32_t ReservedB(void* handle, int64_t size);                         // -1
  virtual int64_t GetLength(void* handle);                                       // 0
  virtual int64_t GetPosition(void* handle);                                     // 0
  virtual int32_t ReservedC(void* handle);                                       // 1
  virtual int32_t ReservedD(void* handle, int32_t value);                        // 0
  virtual int32_t GetCacheStatus(void* handle, vfs::CacheStatus& status);        // 0
  virtual int32_t ReservedE(void* handle, int32_t value);                        // 0
  virtual int32_t ReservedF(void* handle);                                       // 0
  virtual int32_t Stat(const VFSUrl& url, vfs::FileStatus& buffer);       // 0, buffer untouched
  virtual bool Exists(const VFSUrl& url);                                 // false
  virtual void ReservedG(void* handle);                                   // nothing
  virtual void ReservedH();                                               // nothing
  virtual int32_t LocationOpA(const VFSUrl& url);                         // 0
  virtual int32_t LocationPairOp(const VFSUrl& url, const VFSUrl& url2);  // 0
  virtual bool DirectoryExists(const VFSUrl& url);                        // false
  virtual int32_t LocationOpB(const VFSUrl& url);                         // 0
  virtual int32_t LocationOpC(const VFSUrl& url);                         // 0
  // entries arrives empty; true hands its contents to the host.
  virtual bool GetDirectory(const VFSUrl& url, std::vector<vfs::DirectoryEntry>& entries,
                            void* hostArgument);  // false
  virtual bool ListWithRootPath(const VFSUrl& url, std::vector<vfs::DirectoryEntry>& entries,
                                std::string& rootPath);  // false
};

}  // namespace addon
}  // namespace orvex

#endif  // PDFFOLDER_FRAME_INSTANCE_VFS_H_
