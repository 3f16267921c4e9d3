// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * The records and function tables that cross the boundary between the Orvex
 * host and an add-on. Plain C so that a host written in C, and the .c test
 * that pins this layout, compile it unchanged.
 *
 * Every field lives at a fixed byte offset that the host relies on; the
 * assertions at the end of the file pin each one. Bytes marked "host's" are
 * reserved: the add-on copies them along with a record but never reads or
 * writes them.
 *
 * Ownership: records passed by the host belong to the host. HostDirEntry
 * arrays and every text and property array in them are malloc()ed by the
 * add-on and released only by VfsFunctions.FreeDirectory.
 */
#ifndef PDFFOLDER_FRAME_ORVEX_ABI_H_
#define PDFFOLDER_FRAME_ORVEX_ABI_H_

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status answers of ADDON_Create, CreateInstance and the setting entries. */
typedef int32_t ADDON_STATUS;
#define STATUS_OK 0
#define STATUS_UNHANDLED 4
#define STATUS_FAILED 5
#define STATUS_NOT_SUPPORTED 6

struct InstanceRecord;
struct HostFunctions;
struct AddonFunctions;

/* ---- Add-on and instance records ------------------------------------- */

typedef struct AddonInterface {
  struct InstanceRecord* firstInstance;  /* host: only compared */
  void* addonObject;                     /* add-on: the add-on object */
  void* singleInstance;                  /* host: instance made with the add-on object */
  struct HostFunctions* hostFunctions;   /* host: log and file services */
  struct AddonFunctions* addonFunctions; /* host storage, filled by ADDON_Create */
} AddonInterface;

typedef struct AddonFunctions {
  void* reserved; /* always null */
  void (*DestroyAddon)(void* addon);
  ADDON_STATUS (*CreateInstance)(void* addon, struct InstanceRecord* instance);
  void (*DestroyInstance)(void* addon, struct InstanceRecord* instance);
  ADDON_STATUS (*SettingChangedString)(void* object, const char* name, const char* value);
  ADDON_STATUS (*SettingChangedBool)(void* object, const char* name, bool value);
  ADDON_STATUS (*SettingChangedInt)(void* object, const char* name, int32_t value);
  ADDON_STATUS (*SettingChangedFloat)(void* object, const char* name, float value);
} AddonFunctions;

typedef struct InstanceDescription {
  int32_t typeId;       /* only compared for equality */
  uint8_t reserved[28]; /* host's */
  void* parent;         /* instance object of a parent, or null */
} InstanceDescription;

typedef struct InstanceFunctions {
  ADDON_STATUS (*SettingChangedString)(void* instance, const char* name, const char* value);
  ADDON_STATUS (*SettingChangedBool)(void* instance, const char* name, bool value);
  ADDON_STATUS (*SettingChangedInt)(void* instance, const char* name, int32_t value);
  ADDON_STATUS (*SettingChangedFloat)(void* instance, const char* name, float value);
} InstanceFunctions;

typedef struct InstanceRecord {
  InstanceDescription* description;     /* host */
  void* instanceHandle;                 /* add-on: the instance object */
  InstanceFunctions* instanceFunctions; /* host storage, filled by the add-on */
  void* typeRecord;                     /* host: a VfsInstanceRecord here */
} InstanceRecord;

/* ---- File-system records --------------------------------------------- */

typedef struct VFSURL {
  const char* url;          /* the whole location text */
  const char* reserved0;    /* host's */
  const char* container;    /* location of the PDF, percent-encoded */
  const char* innerPath;    /* entry inside the folder; empty for the folder */
  const void* reserved1[7]; /* host's */
} VFSURL;

typedef struct STAT_STRUCTURE {
  uint64_t reserved0;       /* host's */
  uint64_t size;            /* bytes */
  int64_t timeA;            /* copied, not interpreted */
  int64_t modificationTime; /* changes when the file changes */
  int64_t timeB;            /* copied, not interpreted */
  uint8_t isFolder;         /* 1 for a folder */
  uint8_t reserved1[4];     /* host's */
  uint8_t isRegularFile;    /* 1 for an ordinary file */
  uint8_t reserved2[10];    /* host's */
} STAT_STRUCTURE;

typedef struct VFS_CACHE_STATUS_DATA {
  uint64_t reserved[3]; /* host's; passed on, never touched */
} VFS_CACHE_STATUS_DATA;

typedef struct HostDirProperty {
  char* key;   /* malloc()ed */
  char* value; /* malloc()ed */
} HostDirProperty;

typedef struct HostDirEntry {
  char* name;                  /* malloc()ed */
  char* secondaryName;         /* malloc()ed */
  char* path;                  /* malloc()ed */
  uint32_t propertyCount;      /* pairs in properties */
  uint32_t padding0;           /* not written */
  HostDirProperty* properties; /* malloc()ed array, or null */
  int64_t time;
  uint8_t isFolder;    /* 0 or 1 */
  uint8_t padding1[7]; /* not written */
  int64_t size;        /* bytes, -1 when unknown */
} HostDirEntry;

struct VfsInstanceRecord;

/* Handles are the opaque pointers that Open returned. Entries marked
 * "reserved" are never given meaning by this add-on: their arguments are
 * passed through and they answer their default. */
typedef struct VfsFunctions {
  void* instance; /* the instance object */
  void* (*Open)(struct VfsInstanceRecord* vfs, const VFSURL* url);
  void* (*OpenWithFlag)(struct VfsInstanceRecord* vfs, const VFSURL* url, uint32_t flags);
  int64_t (*Read)(struct VfsInstanceRecord* vfs, void* handle, uint8_t* buffer, int64_t size);
  int64_t (*ReservedA)(struct VfsInstanceRecord* vfs, void* handle, const uint8_t* buffer,
                       int64_t size);
  int64_t (*Seek)(struct VfsInstanceRecord* vfs, void* handle, int64_t offset, int32_t whence);
  int32_t (*ReservedB)(struct VfsInstanceRecord* vfs, void* handle, int64_t size);
  int64_t (*GetLength)(struct VfsInstanceRecord* vfs, void* handle);
  int64_t (*GetPosition)(struct VfsInstanceRecord* vfs, void* handle);
  int32_t (*ReservedC)(struct VfsInstanceRecord* vfs, void* handle);
  int32_t (*ReservedD)(struct VfsInstanceRecord* vfs, void* handle, int32_t value);
  int32_t (*GetCacheStatus)(struct VfsInstanceRecord* vfs, void* handle,
                            VFS_CACHE_STATUS_DATA* status);
  int32_t (*ReservedE)(struct VfsInstanceRecord* vfs, void* handle, int32_t value);
  int32_t (*ReservedF)(struct VfsInstanceRecord* vfs, void* handle);
  int32_t (*Stat)(struct VfsInstanceRecord* vfs, const VFSURL* url, STAT_STRUCTURE* buffer);
  bool (*Close)(struct VfsInstanceRecord* vfs, void* handle);
  bool (*Exists)(struct VfsInstanceRecord* vfs, const VFSURL* url);
  void (*ReservedG)(struct VfsInstanceRecord* vfs, void* handle);
  void (*ReservedH)(struct VfsInstanceRecord* vfs);
  int32_t (*LocationOpA)(struct VfsInstanceRecord* vfs, const VFSURL* url);
  int32_t (*LocationPairOp)(struct VfsInstanceRecord* vfs, const VFSURL* url, const VFSURL* url2);
  bool (*DirectoryExists)(struct VfsInstanceRecord* vfs, const VFSURL* url);
  int32_t (*LocationOpB)(struct VfsInstanceRecord* vfs, const VFSURL* url);
  int32_t (*LocationOpC)(struct VfsInstanceRecord* vfs, const VFSURL* url);
  bool (*GetDirectory)(struct VfsInstanceRecord* vfs, const VFSURL* url, HostDirEntry** entries,
                       int32_t* count, void* hostArgument);
  bool (*ListWithRootPath)(struct VfsInstanceRecord* vfs, const VFSURL* url, HostDirEntry** entries,
                           int32_t* count, char* rootPath /* 1024 bytes */);
  void (*FreeDirectory)(struct VfsInstanceRecord* vfs, HostDirEntry* entries, int32_t count);
} VfsFunctions;

typedef struct VfsInstanceRecord {
  const void* reserved[2]; /* host's */
  VfsFunctions* vfsFunctions;
} VfsInstanceRecord;

#define ORVEX_ROOT_PATH_SIZE 1024

/* ---- Host services ---------------------------------------------------- */

typedef struct HostFileFunctions {
  const void* reserved0[7]; /* host's */
  bool (*StatFile)(void* host, const char* location, STAT_STRUCTURE* status);
  const void* reserved1[19]; /* host's */
  void* (*OpenFile)(void* host, const char* location, uint32_t flags);
  const void* reserved2[1]; /* host's */
  int64_t (*ReadFile)(void* host, void* file, void* buffer, uint64_t size);
  const void* reserved3[6]; /* host's */
  int64_t (*GetFileLength)(void* host, void* file);
  const void* reserved4[1]; /* host's */
  void (*CloseFile)(void* host, void* file);
} HostFileFunctions;

typedef struct HostFunctions {
  void* hostHandle;         /* first argument of every host call */
  const void* reserved0[2]; /* host's */
  void (*HostLog)(void* host, int32_t level, const char* text);
  const void* reserved1[3]; /* host's */
  HostFileFunctions* fileFunctions;
} HostFunctions;

/* ---- Exports ------------------------------------------------------------ */

ADDON_STATUS ADDON_Create(AddonInterface* addon);
const char* ADDON_GetTypeVersion(int32_t type);
const char* ADDON_GetTypeMinVersion(int32_t type);

typedef ADDON_STATUS (*ADDON_CreateFn)(AddonInterface* addon);
typedef const char* (*ADDON_GetTypeVersionFn)(int32_t type);

#ifdef __cplusplus
} /* extern "C" */
#define ORVEX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ORVEX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* The host's byte layout, pinned field by field. */
#define ORVEX_PIN(type, field, offset) \
  ORVEX_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field " moved")
#define ORVEX_SIZE(type, size) \
  ORVEX_STATIC_ASSERT(sizeof(type) == (size), "size of " #type " changed")

ORVEX_PIN(AddonInterface, firstInstance, 0);
ORVEX_PIN(AddonInterface, addonObject, 8);
ORVEX_PIN(AddonInterface, singleInstance, 16);
ORVEX_PIN(AddonInterface, hostFunctions, 24);
ORVEX_PIN(AddonInterface, addonFunctions, 32);

ORVEX_PIN(AddonFunctions, reserved, 0);
ORVEX_PIN(AddonFunctions, DestroyAddon, 8);
ORVEX_PIN(AddonFunctions, CreateInstance, 16);
ORVEX_PIN(AddonFunctions, DestroyInstance, 24);
ORVEX_PIN(AddonFunctions, SettingChangedString, 32);
ORVEX_PIN(AddonFunctions, SettingChangedBool, 40);
ORVEX_PIN(AddonFunctions, SettingChangedInt, 48);
ORVEX_PIN(AddonFunctions, SettingChangedFloat, 56);
ORVEX_SIZE(AddonFunctions, 64);

ORVEX_PIN(InstanceRecord, description, 0);
ORVEX_PIN(InstanceRecord, instanceHandle, 8);
ORVEX_PIN(InstanceRecord, instanceFunctions, 16);
ORVEX_PIN(InstanceRecord, typeRecord, 24);

ORVEX_PIN(InstanceDescription, typeId, 0);
ORVEX_PIN(InstanceDescription, parent, 32);

ORVEX_PIN(InstanceFunctions, SettingChangedString, 0);
ORVEX_PIN(InstanceFunctions, SettingChangedBool, 8);
ORVEX_PIN(InstanceFunctions, SettingChangedInt, 16);
ORVEX_PIN(InstanceFunctions, SettingChangedFloat, 24);
ORVEX_SIZE(InstanceFunctions, 32);

ORVEX_PIN(VfsInstanceRecord, vfsFunctions, 16);

ORVEX_PIN(VFSURL, url, 0);
ORVEX_PIN(VFSURL, container, 16);
ORVEX_PIN(VFSURL, innerPath, 24);
ORVEX_SIZE(VFSURL, 88);

ORVEX_PIN(STAT_STRUCTURE, size, 8);
ORVEX_PIN(STAT_STRUCTURE, timeA, 16);
ORVEX_PIN(STAT_STRUCTURE, modificationTime, 24);
ORVEX_PIN(STAT_STRUCTURE, timeB, 32);
ORVEX_PIN(STAT_STRUCTURE, isFolder, 40);
ORVEX_PIN(STAT_STRUCTURE, isRegularFile, 45);
ORVEX_SIZE(STAT_STRUCTURE, 56);

ORVEX_SIZE(VFS_CACHE_STATUS_DATA, 24);

ORVEX_PIN(HostDirProperty, key, 0);
ORVEX_PIN(HostDirProperty, value, 8);
ORVEX_SIZE(HostDirProperty, 16);

ORVEX_PIN(HostDirEntry, name, 0);
ORVEX_PIN(HostDirEntry, secondaryName, 8);
ORVEX_PIN(HostDirEntry, path, 16);
ORVEX_PIN(HostDirEntry, propertyCount, 24);
ORVEX_PIN(HostDirEntry, properties, 32);
ORVEX_PIN(HostDirEntry, time, 40);
ORVEX_PIN(HostDirEntry, isFolder, 48);
ORVEX_PIN(HostDirEntry, size, 56);
ORVEX_SIZE(HostDirEntry, 64);

ORVEX_PIN(VfsFunctions, instance, 0);
ORVEX_PIN(VfsFunctions, Open, 8);
ORVEX_PIN(VfsFunctions, OpenWithFlag, 16);
ORVEX_PIN(VfsFunctions, Read, 24);
ORVEX_PIN(VfsFunctions, ReservedA, 32);
ORVEX_PIN(VfsFunctions, Seek, 40);
ORVEX_PIN(VfsFunctions, ReservedB, 48);
ORVEX_PIN(VfsFunctions, GetLength, 56);
ORVEX_PIN(VfsFunctions, GetPosition, 64);
ORVEX_PIN(VfsFunctions, ReservedC, 72);
ORVEX_PIN(VfsFunctions, ReservedD, 80);
ORVEX_PIN(VfsFunctions, GetCacheStatus, 88);
ORVEX_PIN(VfsFunctions, ReservedE, 96);
ORVEX_PIN(VfsFunctions, ReservedF, 104);
ORVEX_PIN(VfsFunctions, Stat, 112);
ORVEX_PIN(VfsFunctions, Close, 120);
ORVEX_PIN(VfsFunctions, Exists, 128);
ORVEX_PIN(VfsFunctions, ReservedG, 136);
ORVEX_PIN(VfsFunctions, ReservedH, 144);
ORVEX_PIN(VfsFunctions, LocationOpA, 152);
ORVEX_PIN(VfsFunctions, LocationPairOp, 160);
ORVEX_PIN(VfsFunctions, DirectoryExists, 168);
ORVEX_PIN(VfsFunctions, LocationOpB, 176);
ORVEX_PIN(VfsFunctions, LocationOpC, 184);
ORVEX_PIN(VfsFunctions, GetDirectory, 192);
ORVEX_PIN(VfsFunctions, ListWithRootPath, 200);
ORVEX_PIN(VfsFunctions, FreeDirectory, 208);
ORVEX_SIZE(VfsFunctions, 216);

ORVEX_PIN(HostFunctions, hostHandle, 0);
ORVEX_PIN(HostFunctions, HostLog, 24);
ORVEX_PIN(HostFunctions, fileFunctions, 56);

ORVEX_PIN(HostFileFunctions, StatFile, 56);
ORVEX_PIN(HostFileFunctions, OpenFile, 216);
ORVEX_PIN(HostFileFunctions, ReadFile, 232);
ORVEX_PIN(HostFileFunctions, GetFileLength, 288);
ORVEX_PIN(HostFileFunctions, CloseFile, 304);

#endif /* PDFFOLDER_FRAME_ORVEX_ABI_H_ */
