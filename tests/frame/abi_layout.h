// SPDX-License-Identifier: GPL-2.0-or-later
/* Every record size and field offset the host relies on, as one list that
 * the C file and the C++ test both expand: ORVEX_LAYOUT(X) calls
 * X(expression, expected bytes) once per item. */
#ifndef PDFFOLDER_TESTS_FRAME_ABI_LAYOUT_H_
#define PDFFOLDER_TESTS_FRAME_ABI_LAYOUT_H_

#include <stddef.h>

#include "frame/orvex_abi.h"

// Turns record layout into data that can be checked: each item pairs a sizeof or offsetof
// expression with the byte count it must have. A user passes its own X, which can take the
// expression both as text, through #expression, and as a value. The test walks the C and the C++
// expansion by index and holds each value against the expected number, so adding an item here
// extends both sides at once. The numbers fit 8-byte pointers: FreeDirectory at 208 plus 8 gives
// the 216 of VfsFunctions, so nothing may follow it. InstanceDescription, VfsInstanceRecord,
// HostFunctions and HostFileFunctions are pinned by offsets alone.
#define ORVEX_LAYOUT(X)                                   \
  X(sizeof(AddonInterface), 40)                           \
  X(offsetof(AddonInterface, firstInstance), 0)           \
  X(offsetof(AddonInterface, addonObject), 8)             \
  X(offsetof(AddonInterface, singleInstance), 16)         \
  X(offsetof(AddonInterface, hostFunctions), 24)          \
  X(offsetof(AddonInterface, addonFunctions), 32)         \
  X(sizeof(AddonFunctions), 64)                           \
  X(offsetof(AddonFunctions, DestroyAddon), 8)            \
  X(offsetof(AddonFunctions, CreateInstance), 16)         \
  X(offsetof(AddonFunctions, DestroyInstance), 24)        \
  X(offsetof(AddonFunctions, SettingChangedString), 32)   \
  X(offsetof(AddonFunctions, SettingChangedBool), 40)     \
  X(offsetof(AddonFunctions, SettingChangedInt), 48)      \
  X(offsetof(AddonFunctions, SettingChangedFloat), 56)    \
  X(sizeof(InstanceRecord), 32)                           \
  X(offsetof(InstanceRecord, description), 0)             \
  X(offsetof(InstanceRecord, instanceHandle), 8)          \
  X(offsetof(InstanceRecord, instanceFunctions), 16)      \
  X(offsetof(InstanceRecord, typeRecord), 24)             \
  X(offsetof(InstanceDescription, typeId), 0)             \
  X(offsetof(InstanceDescription, parent), 32)            \
  X(sizeof(InstanceFunctions), 32)                        \
  X(offsetof(InstanceFunctions, SettingChangedBool), 8)   \
  X(offsetof(InstanceFunctions, SettingChangedInt), 16)   \
  X(offsetof(InstanceFunctions, SettingChangedFloat), 24) \
  X(offsetof(VfsInstanceRecord, vfsFunctions), 16)        \
  X(sizeof(VfsFunctions), 216)                            \
  X(offsetof(VfsFunctions, Open), 8)                      \
  X(offsetof(VfsFunctions, Read), 24)                     \
  X(offsetof(VfsFunctions, Stat), 112)                    \
  X(offsetof(VfsFunctions, Close), 120)                   \
  X(offsetof(VfsFunctions, DirectoryExists), 168)         \
  X(offsetof(VfsFunctions, GetDirectory), 192)            \
  X(offsetof(VfsFunctions, ListWithRootPath), 200)        \
  X(offsetof(VfsFunctions, FreeDirectory), 208)           \
  X(sizeof(VFSURL), 88)                                   \
  X(offsetof(VFSURL, url), 0)                             \
  X(offsetof(VFSURL, container), 16)                      \
  X(offsetof(VFSURL, innerPath), 24)                      \
  X(sizeof(STAT_STRUCTURE), 56)                           \
  X(offsetof(STAT_STRUCTURE, size), 8)                    \
  X(offsetof(STAT_STRUCTURE, timeA), 16)                  \
  X(offsetof(STAT_STRUCTURE, modificationTime), 24)       \
  X(offsetof(STAT_STRUCTURE, timeB), 32)                  \
  X(offsetof(STAT_STRUCTURE, isFolder), 40)               \
  X(offsetof(STAT_STRUCTURE, isRegularFile), 45)          \
  X(sizeof(VFS_CACHE_STATUS_DATA), 24)                    \
  X(sizeof(HostDirProperty), 16)                          \
  X(offsetof(HostDirProperty, value), 8)                  \
  X(sizeof(HostDirEntry), 64)                             \
  X(offsetof(HostDirEntry, secondaryName), 8)             \
  X(offsetof(HostDirEntry, path), 16)                     \
  X(offsetof(HostDirEntry, propertyCount), 24)            \
  X(offsetof(HostDirEntry, properties), 32)               \
  X(offsetof(HostDirEntry, time), 40)                     \
  X(offsetof(HostDirEntry, isFolder), 48)                 \
  X(offsetof(HostDirEntry, size), 56)                     \
  X(offsetof(HostFunctions, hostHandle), 0)               \
  X(offsetof(HostFunctions, HostLog), 24)                 \
  X(offsetof(HostFunctions, fileFunctions), 56)           \
  X(offsetof(HostFileFunctions, StatFile), 56)            \
  X(offsetof(HostFileFunctions, OpenFile), 216)           \
  X(offsetof(HostFileFunctions, ReadFile), 232)           \
  X(offsetof(HostFileFunctions, GetFileLength), 288)      \
  X(offsetof(HostFileFunctions, CloseFile), 304)

// One expanded item. The member order is part of the contract with the expanding macros, which
// fill it by position as {text, value, expected}.
typedef struct OrvexLayoutItem {
  // The source text of the expression, kept so that the test can name the failing item and can
  // tell that both lists hold the same item at the same index.
  const char* expression;
  // Differs between the C and the C++ list if the two compilers disagree about padding or member
  // order, since each computes it from its own view of the record.
  size_t value;    /* as the compiler laid it out */
  size_t expected; /* as the host lays it out */
} OrvexLayoutItem;

#ifdef __cplusplus
extern "C" {
#endif
/* The list as a C compiler sees it (abi_layout.c). */
extern const OrvexLayoutItem kOrvexCLayout[];
// The array above is declared without a bound, so sizeof cannot give its length in the C++ test.
// The test asserts that this count equals its own before it indexes both arrays with one loop
// variable.
extern const size_t kOrvexCLayoutCount;
#ifdef __cplusplus
}
#endif

#endif /* PDFFOLDER_TESTS_FRAME_ABI_LAYOUT_H_ */
