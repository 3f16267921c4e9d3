// SPDX-License-Identifier: GPL-2.0-or-later
// Wrappers that give the add-on's virtual operations typed access to host records.
//
// A CStructHdl either owns its record (a private copy of the host's bytes, or a
// new all-zero record) or borrows the host's record, in which case writes land
// in the host's memory. Not thread-safe; each call makes its own wrappers.
#ifndef PDFFOLDER_FRAME_STRUCT_HDL_H_
#define PDFFOLDER_FRAME_STRUCT_HDL_H_

#include <cstdint>
#include <cstring>

#include "frame/orvex_abi.h"

namespace orvex {
namespace addon {

template <class CStruct>
class CStructHdl {
 public:
  // An owned record with all bytes zero.
  CStructHdl() : record_(new CStruct()), owner_(true) { std::memset(record_, 0, sizeof(CStruct)); }
  // An owned copy of every byte of the host's record.
  explicit CStructHdl(const CStruct* host) : record_(new CStruct()), owner_(true) {
    std::memcpy(record_, host, sizeof(CStruct));
  }
  // The host's own record, borrowed: nothing is copied or cleared.
  explicit CStructHdl(CStruct* host) : record_(host), owner_(false) {}

  CStructHdl(const CStructHdl&) = delete;
  CStructHdl& operator=(const CStructHdl&) = delete;
  virtual ~CStructHdl() {
    if (owner_) delete record_;
  }

  CStruct* GetCStructure() { return record_; }
  const CStruct* GetCStructure() const { return record_; }
  bool IsOwner() const { return owner_; }

 protected:
  CStruct* const record_;
  const bool owner_;
};

}  // namespace addon

namespace addon {

// A location. The texts point into the host's memory and are valid only
// during the call; any of them may be null if the host breaks its contract.
class VFSUrl : public CStructHdl<VFSURL> {
 public:
  using CStructHdl::CStructHdl;
  const char* GetURL() const { return record_->url; }
  const char* GetContainer() const { return record_->container; }
  const char* GetInnerPath() const { return record_->innerPath; }
};

}  // namespace addon

namespace vfs {

class FileStatus : public addon::CStructHdl<STAT_STRUCTURE> {
 public:
  using CStructHdl::CStructHdl;
  uint64_t GetSize() const { return record_->size; }
  void SetSize(uint64_t size) { record_->size = size; }
  int64_t GetTimeA() const { return record_->timeA; }
  void SetTimeA(int64_t t) { record_->timeA = t; }
  int64_t GetModificationTime() const { return record_->modificationTime; }
  void SetModificationTime(int64_t t) { record_->modificationTime = t; }
  int64_t GetTimeB() const { return record_->timeB; }
  void SetTimeB(int64_t t) { record_->timeB = t; }
  bool GetIsFolder() const { return record_->isFolder != 0; }
  void SetIsFolder(bool v) { record_->isFolder = v ? 1 : 0; }
  bool GetIsRegularFile() const { return record_->isRegularFile != 0; }
  void SetIsRegularFile(bool v) { record_->isRegularFile = v ? 1 : 0; }
};

// Passed on to operations; this add-on never reads or writes it.
class CacheStatus : public addon::CStructHdl<VFS_CACHE_STATUS_DATA> {
 public:
  using CStructHdl::CStructHdl;
};

}  // namespace vfs
}  // namespace orvex

#endif  // PDFFOLDER_FRAME_STRUCT_HDL_H_
