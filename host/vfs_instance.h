// SPDX-License-Identifier: GPL-2.0-or-later
// One file-system instance of a created add-on, RAII, with C++ calls that
// build VFSURL records and turn the answers back into C++ values.
//
// The add-on must outlive the instance. Calls may come from several threads
// as far as the add-on allows it; the object itself keeps no state per call.
#ifndef PDFFOLDER_HOST_VFS_INSTANCE_H_
#define PDFFOLDER_HOST_VFS_INSTANCE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/orvex_abi.h"
#include "host/addon.h"
#include "host/location.h"

namespace pdffolder {
namespace host {

struct Entry {
  std::string name, secondary_name, path;
  std::map<std::string, std::string> properties;
  bool is_folder = false;
  int64_t size = 0;
  int64_t time = 0;
};

// What a copied listing keeps of each entry: everything, or only the name,
// is_folder, size and time (no path, secondary name or properties), for a
// caller that prints names: copying 10,000 paths costs more than listing them.
enum class EntryTexts { kAll, kNameOnly };

class VfsInstance {
 public:
  // Creates an instance of addon (which must be Created). On failure returns
  // null and stores the status in *status.
  static std::unique_ptr<VfsInstance> Create(Addon* addon, ADDON_STATUS* status = nullptr);
  // DestroyInstance.
  ~VfsInstance();
  VfsInstance(const VfsInstance&) = delete;
  VfsInstance& operator=(const VfsInstance&) = delete;

  // GetDirectory; nullopt when the add-on answered false. The host array is
  // always given back through FreeDirectory.
  std::optional<std::vector<Entry>> GetDirectory(const Location& location,
                                                 EntryTexts texts = EntryTexts::kAll);
  // The number of entries GetDirectory would give, without copying them: a
  // listing of a million pages costs a copy of hundreds of megabytes. With
  // first_time, also the first entry's time (0 without entries).
  std::optional<size_t> CountDirectory(const Location& location, int64_t* first_time = nullptr);
  int32_t Stat(const Location& location, STAT_STRUCTURE* status);
  bool Exists(const Location& location);
  bool DirectoryExists(const Location& location);
  void* Open(const Location& location);
  int64_t Read(void* handle, void* buffer, int64_t size);
  int64_t Seek(void* handle, int64_t offset, int32_t whence);
  int64_t GetLength(void* handle);
  int64_t GetPosition(void* handle);
  bool Close(void* handle);

  // The raw records, for tests of the boundary itself.
  InstanceRecord* record() { return &record_; }
  VfsInstanceRecord* vfs_record() { return &vfs_record_; }
  VfsFunctions* functions() { return &vfs_functions_; }

 private:
  explicit VfsInstance(Addon* addon);
  // reader(entries, count) of the add-on's listing of location, which goes
  // back to the add-on afterwards, also when reader throws; nullopt when the
  // add-on answers false.
  template <typename Reader>
  auto WithListing(const Location& location, Reader reader)
      -> std::optional<decltype(reader(nullptr, 0))>;
  Addon* const addon_;
  InstanceDescription description_{};
  InstanceFunctions instance_functions_{};
  VfsFunctions vfs_functions_{};
  VfsInstanceRecord vfs_record_{};
  InstanceRecord record_{};
  bool created_ = false;  // CreateInstance answered STATUS_OK
};

// The instance type number this host uses for file-system instances.
constexpr int32_t kVfsTypeId = 5;

}  // namespace host
}  // namespace pdffolder

#endif  // PDFFOLDER_HOST_VFS_INSTANCE_H_
