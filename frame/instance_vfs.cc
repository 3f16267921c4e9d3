// SPDX-License-Identifier: GPL-2.0-or-later
#include "frame/instance_vfs.h"

#include <stdexcept>

#include "frame/boundary.h"
#include "frame/host_dir.h"
#include "frame/host_services.h"

namespace orvex {
namespace addon {

namespace {

// The VfsFunctions entries. Each finds the instance, wraps the host's records
// (locations as owned copies, status records borrowed), calls the one
// operation of the same name and hands its answer back; boundary.h says what
// each answers when an exception stops it.

CInstanceVFS* Instance(VfsInstanceRecord* vfs) {
  // The slot holds the CInstanceVFS pointer the constructor stored as void*. The cast must name
  // that same type: going straight to a derived class would be wrong wherever its CInstanceVFS
  // part does not start at offset zero.
  return static_cast<CInstanceVFS*>(vfs->vfsFunctions->instance);
}

void* VfsOpen(VfsInstanceRecord* vfs, const VFSURL* url) {
  // The location is copied inside the lambda, so an exception from the copy is handled by
  // HandleEntry like one from Open. The copy is a temporary that ends with the call: an override
  // must not keep a reference to it.
  return HandleEntry([&] { return Instance(vfs)->Open(VFSUrl(url)); });
}

void* VfsOpenWithFlag(VfsInstanceRecord* vfs, const VFSURL* url, uint32_t flags) {
  return HandleEntry([&] { return Instance(vfs)->OpenWithFlag(VFSUrl(url), flags); });
}

int64_t VfsRead(VfsInstanceRecord* vfs, void* handle, uint8_t* buffer, int64_t size) {
  // size goes on as the host gave it, so an override has to deal with zero and negative values
  // itself.
  return CountEntry([&] { return Instance(vfs)->Read(handle, buffer, size); });
}

int64_t VfsReservedA(VfsInstanceRecord* vfs, void* handle, const uint8_t* buffer, int64_t size) {
  return CountEntry([&] { return Instance(vfs)->ReservedA(handle, buffer, size); });
}

int64_t VfsSeek(VfsInstanceRecord* vfs, void* handle, int64_t offset, int32_t whence) {
  return CountEntry([&] { return Instance(vfs)->Seek(handle, offset, whence); });
}

int32_t VfsReservedB(VfsInstanceRecord* vfs, void* handle, int64_t size) {
  return ResultEntry([&] { return Instance(vfs)->ReservedB(handle, size); });
}

int64_t VfsGetLength(VfsInstanceRecord* vfs, void* handle) {
  return CountEntry([&] { return Instance(vfs)->GetLength(handle); });
}

int64_t VfsGetPosition(VfsInstanceRecord* vfs, void* handle) {
  return CountEntry([&] { return Instance(vfs)->GetPosition(handle); });
}

int32_t VfsReservedC(VfsInstanceRecord* vfs, void* handle) {
  // The 1 matches the base default of ReservedC; the other OpaqueEntry calls pass 0, which is
  // likewise their operation's default.
  return OpaqueEntry(1, [&] { return Instance(vfs)->ReservedC(handle); });
}

int32_t VfsReservedD(VfsInstanceRecord* vfs, void* handle, int32_t value) {
  return OpaqueEntry(0, [&] { return Instance(vfs)->ReservedD(handle, value); });
}

int32_t VfsGetCacheStatus(VfsInstanceRecord* vfs, void* handle, VFS_CACHE_STATUS_DATA* status) {
  return OpaqueEntry(0, [&] {
    vfs::CacheStatus borrowed(status);
    return Instance(vfs)->GetCacheStatus(handle, borrowed);
  });
}

int32_t VfsReservedE(VfsInstanceRecord* vfs, void* handle, int32_t value) {
  return OpaqueEntry(0, [&] { return Instance(vfs)->ReservedE(handle, value); });
}

int32_t VfsReservedF(VfsInstanceRecord* vfs, void* handle) {
  return OpaqueEntry(0, [&] { return Instance(vfs)->ReservedF(handle); });
}

int32_t VfsStat(VfsInstanceRecord* vfs, const VFSURL* url, STAT_STRUCTURE* buffer) {
  return ResultEntry([&] {
    // Wraps the host's own buffer, so what Stat writes through borrowed needs no copying back.
    vfs::FileStatus borrowed(buffer);
    return Instance(vfs)->Stat(VFSUrl(url), borrowed);
  });
}

bool VfsClose(VfsInstanceRecord* vfs, void* handle) {
  return BoolEntry([&] { return Instance(vfs)->Close(handle); });
}

bool VfsExists(VfsInstanceRecord* vfs, const VFSURL* url) {
  return BoolEntry([&] { return Instance(vfs)->Exists(VFSUrl(url)); });
}

void VfsReservedG(VfsInstanceRecord* vfs, void* handle) {
  VoidEntry([&] { Instance(vfs)->ReservedG(handle); });
}

void VfsReservedH(VfsInstanceRecord* vfs) {
  VoidEntry([&] { Instance(vfs)->ReservedH(); });
}

int32_t VfsLocationOpA(VfsInstanceRecord* vfs, const VFSURL* url) {
  return OpaqueEntry(0, [&] { return Instance(vfs)->LocationOpA(VFSUrl(url)); });
}

int32_t VfsLocationPairOp(VfsInstanceRecord* vfs, const VFSURL* url, const VFSURL* url2) {
  return OpaqueEntry(0, [&] { return Instance(vfs)->LocationPairOp(VFSUrl(url), VFSUrl(url2)); });
}

bool VfsDirectoryExists(VfsInstanceRecord* vfs, const VFSURL* url) {
  return BoolEntry([&] { return Instance(vfs)->DirectoryExists(VFSUrl(url)); });
}

int32_t VfsLocationOpB(VfsInstanceRecord* vfs, const VFSURL* url) {
  return OpaqueEntry(0, [&] { return Instance(vfs)->LocationOpB(VFSUrl(url)); });
}

int32_t VfsLocationOpC(VfsInstanceRecord* vfs, const VFSURL* url) {
  return OpaqueEntry(0, [&] { return Instance(vfs)->LocationOpC(VFSUrl(url)); });
}

bool VfsGetDirectory(VfsInstanceRecord* vfs, const VFSURL* url, HostDirEntry** entries,
                     int32_t* count, void* hostArgument) {
  return BoolEntry([&] {
    std::vector<vfs::DirectoryEntry> listing;
    // listing starts empty and is thrown away on false, in which case entries and count are not
    // written here.
    if (!Instance(vfs)->GetDirectory(VFSUrl(url), listing, hostArgument)) return false;
    return ToHostEntries(listing, entries, count);
  });
}

bool VfsListWithRootPath(VfsInstanceRecord* vfs, const VFSURL* url, HostDirEntry** entries,
                         int32_t* count, char* rootPath) {
  return BoolEntry([&] {
    std::vector<vfs::DirectoryEntry> listing;
    std::string root_path;
    if (!Instance(vfs)->ListWithRootPath(VFSUrl(url), listing, root_path)) return false;
    // Nothing reaches the host unless the whole listing could be built.
    HostDirEntry* array = nullptr;
    int32_t n = 0;
    if (!ToHostEntries(listing, &array, &n)) return false;
    // Copied only after both steps above succeeded, so a false answer from either leaves the
    // host's rootPath as it was.
    CopyRootPath(root_path, rootPath);
    *entries = array;
    *count = n;
    return true;
  });
}

// Needs no instance, since the array carries its own allocations. entries and count must be the
// pair one listing call handed out, because the texts and properties inside each element are
// released too.
void VfsFreeDirectory(VfsInstanceRecord*, HostDirEntry* entries, int32_t count) {
  VoidEntry([&] { FreeHostEntries(entries, count); });
}

// The initializers are positional and must follow the field order of VfsFunctions, not that of the
// class, where Close stands third. Some neighbours share a signature, as GetLength and GetPosition
// do, so a swapped pair would compile and send host calls to the wrong operation. The table is a
// template: the constructor copies it whole for its instance.
const VfsFunctions kVfsFunctions = {
    nullptr,              // instance: set per instance
    VfsOpen,              // Open
    VfsOpenWithFlag,      // OpenWithFlag
    VfsRead,              // Read
    VfsReservedA,         // ReservedA
    VfsSeek,              // Seek
    VfsReservedB,         // ReservedB
    VfsGetLength,         // GetLength
    VfsGetPosition,       // GetPosition
    VfsReservedC,         // ReservedC
    VfsReservedD,         // ReservedD
    VfsGetCacheStatus,    // GetCacheStatus
    VfsReservedE,         // ReservedE
    VfsReservedF,         // ReservedF
    VfsStat,              // Stat
    VfsClose,             // Close
    VfsExists,            // Exists
    VfsReservedG,         // ReservedG
    VfsReservedH,         // ReservedH
    VfsLocationOpA,       // LocationOpA
    VfsLocationPairOp,    // LocationPairOp
    VfsDirectoryExists,   // DirectoryExists
    VfsLocationOpB,       // LocationOpB
    VfsLocationOpC,       // LocationOpC
    VfsGetDirectory,      // GetDirectory
    VfsListWithRootPath,  // ListWithRootPath
    VfsFreeDirectory,     // FreeDirectory
};

}  // namespace

// The base part is built first, then the single-instance check runs, and only after it does this
// body write to the host's record, so a refused request leaves instanceHandle and the function
// table untouched by it.
CInstanceVFS::CInstanceVFS(const InstanceRequest& request) : IAddonInstance(request) {
  AddonInterface* addon = GetInterface();
  if (addon != nullptr && addon->singleInstance != nullptr) {
    throw std::logic_error(
        "orvex::addon::CInstanceVFS: Creation of multiple together with single instance way is "
        "not allowed!");
  }
  InstanceRecord* record = request.record();
  // Binding happens while a derived object is still under construction, when virtual calls reach
  // the base defaults instead of its overrides.
  record->instanceHandle = ToHandle(this);
  // typeRecord is untyped: the cast relies on the host passing a VfsInstanceRecord whose
  // vfsFunctions points to storage for a whole table.
  VfsFunctions* functions = static_cast<VfsInstanceRecord*>(record->typeRecord)->vfsFunctions;
  *functions = kVfsFunctions;
  // Must come after the table copy, which sets instance to null; Instance() would otherwise return
  // null to the entries that use it.
  functions->instance = this;
}

// The defaults: each tells the host the operation is not supported.

void* CInstanceVFS::Open(const VFSUrl&) { return nullptr; }
// Does not fall back to Open: a subclass that overrides only Open still answers null for opens
// with flags.
void* CInstanceVFS::OpenWithFlag(const VFSUrl&, uint32_t) { return nullptr; }
bool CInstanceVFS::Close(void*) { return false; }
int64_t CInstanceVFS::Read(void*, uint8_t*, int64_t) { return -1; }
int64_t CInstanceVFS::ReservedA(void*, const uint8_t*, int64_t) { return -1; }
int64_t CInstanceVFS::Seek(void*, int64_t, int32_t) { return -1; }
int32_t CInstanceVFS::ReservedB(void*, int64_t) { return -1; }
int64_t CInstanceVFS::GetLength(void*) { return 0; }
int64_t CInstanceVFS::GetPosition(void*) { return 0; }
int32_t CInstanceVFS::ReservedC(void*) { return 1; }
int32_t CInstanceVFS::ReservedD(void*, int32_t) { return 0; }
int32_t CInstanceVFS::GetCacheStatus(void*, vfs::CacheStatus&) { return 0; }
int32_t CInstanceVFS::ReservedE(void*, int32_t) { return 0; }
int32_t CInstanceVFS::ReservedF(void*) { return 0; }
int32_t CInstanceVFS::Stat(const VFSUrl&, vfs::FileStatus&) { return 0; }
// Independent of Stat and DirectoryExists: overriding one of them does not change this answer.
bool CInstanceVFS::Exists(const VFSUrl&) { return false; }
void CInstanceVFS::ReservedG(void*) {}
void CInstanceVFS::ReservedH() {}
int32_t CInstanceVFS::LocationOpA(const VFSUrl&) { return 0; }
int32_t CInstanceVFS::LocationPairOp(const VFSUrl&, const VFSUrl&) { return 0; }
bool CInstanceVFS::DirectoryExists(const VFSUrl&) { return false; }
int32_t CInstanceVFS::LocationOpB(const VFSUrl&) { return 0; }
int32_t CInstanceVFS::LocationOpC(const VFSUrl&) { return 0; }
bool CInstanceVFS::GetDirectory(const VFSUrl&, std::vector<vfs::DirectoryEntry>&, void*) {
  return false;
}
// Does not build on GetDirectory; a subclass that supports both kinds of listing has to override
// both.
bool CInstanceVFS::ListWithRootPath(const VFSUrl&, std::vector<vfs::DirectoryEntry>&,
                                    std::string&) {
  return false;
}

}  // namespace addon
}  // namespace orvex
