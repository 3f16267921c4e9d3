// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * A tiny add-on in plain C that the stand-in host's tests load in place of the
 * real one. Its file-system instance passes every file call through to the
 * host's services (like libfuse's passthrough example), so a test sees both
 * directions of the boundary: the host's tables as an add-on calls them, and
 * the host's C++ wrappers as they call an add-on.
 *
 * What it does, beyond passing through, is logged through HostLog at level 1
 * ("create instance", "free 2", ...) so the tests can tell what the host called.
 *
 * Built twice: as a complete add-on, and with FAKE_WITHOUT_MIN_VERSION as one
 * that lacks the ADDON_GetTypeMinVersion export.
 */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame/orvex_abi.h"

#define EXPORT __attribute__((visibility("default")))

static AddonInterface* g_addon;

static void Note(const char* text) {
  HostFunctions* host = g_addon->hostFunctions;
  host->HostLog(host->hostHandle, 1, text);
}

static HostFileFunctions* Files(void) { return g_addon->hostFunctions->fileFunctions; }
static void* HostHandle(void) { return g_addon->hostFunctions->hostHandle; }

/* The container percent-decoded into a malloc()ed text. */
static char* Decode(const char* text) {
  size_t n = strlen(text);
  char* out = malloc(n + 1);
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '%' && i + 2 < n && isxdigit((unsigned char)text[i + 1]) &&
        isxdigit((unsigned char)text[i + 2])) {
      char hex[3] = {text[i + 1], text[i + 2], 0};
      out[o++] = (char)strtol(hex, NULL, 16);
      i += 2;
    } else {
      out[o++] = text[i];
    }
  }
  out[o] = 0;
  return out;
}

/* ---- The file-system instance ----------------------------------------- */

static int32_t FakeStat(struct VfsInstanceRecord* vfs, const VFSURL* url, STAT_STRUCTURE* status) {
  (void)vfs;
  char* path = Decode(url->container);
  bool ok = Files()->StatFile(HostHandle(), path, status);
  free(path);
  return ok ? 0 : -1;
}

static bool FakeExists(struct VfsInstanceRecord* vfs, const VFSURL* url) {
  STAT_STRUCTURE status;
  memset(&status, 0, sizeof(status));
  return FakeStat(vfs, url, &status) == 0 && status.isRegularFile;
}

static void* FakeOpen(struct VfsInstanceRecord* vfs, const VFSURL* url) {
  (void)vfs;
  char* path = Decode(url->container);
  void* file = Files()->OpenFile(HostHandle(), path, 0);
  free(path);
  return file;
}

static int64_t FakeRead(struct VfsInstanceRecord* vfs, void* handle, uint8_t* buffer,
                        int64_t size) {
  (void)vfs;
  return Files()->ReadFile(HostHandle(), handle, buffer, (uint64_t)size);
}

static int64_t FakeGetLength(struct VfsInstanceRecord* vfs, void* handle) {
  (void)vfs;
  return Files()->GetFileLength(HostHandle(), handle);
}

static bool FakeClose(struct VfsInstanceRecord* vfs, void* handle) {
  (void)vfs;
  Files()->CloseFile(HostHandle(), handle);
  return true;
}

static char* Join(const char* a, const char* b) {
  char* out = malloc(strlen(a) + strlen(b) + 1);
  strcpy(out, a);
  strcat(out, b);
  return out;
}

/* innerPath "" lists two entries, "empty" none; anything else is refused. */
static bool FakeGetDirectory(struct VfsInstanceRecord* vfs, const VFSURL* url,
                             HostDirEntry** entries, int32_t* count, void* host_argument) {
  (void)vfs;
  (void)host_argument;
  if (strcmp(url->innerPath, "empty") == 0) {
    /* An empty listing of the host's own allocation (GCC 14 would take the
       size 0 assigned straight to a HostDirEntry* for a mistake). */
    void* none = malloc(0);
    *entries = none;
    *count = 0;
    return true;
  }
  if (url->innerPath[0] != 0) return false;
  HostDirEntry* list = calloc(2, sizeof(HostDirEntry));
  list[0].name = strdup("a");
  list[0].secondaryName = strdup("A");
  list[0].path = Join(url->url, "a");
  list[0].properties = calloc(2, sizeof(HostDirProperty));
  list[0].properties[0].key = strdup("container");
  list[0].properties[0].value = strdup(url->container);
  list[0].properties[1].key = strdup("url");
  list[0].properties[1].value = strdup(url->url);
  list[0].propertyCount = 2;
  list[0].time = 7;
  list[0].isFolder = 1;
  list[0].size = -1;
  list[1].name = strdup("b");
  list[1].secondaryName = strdup("");
  list[1].path = Join(url->url, "b");
  list[1].time = 8;
  list[1].size = 3;
  *entries = list;
  *count = 2;
  return true;
}

static void FakeFreeDirectory(struct VfsInstanceRecord* vfs, HostDirEntry* entries, int32_t count) {
  (void)vfs;
  char note[32];
  snprintf(note, sizeof(note), "free %d", (int)count);
  Note(note);
  for (int32_t i = 0; i < count; ++i) {
    for (uint32_t p = 0; entries[i].properties != NULL && p < entries[i].propertyCount; ++p) {
      free(entries[i].properties[p].key);
      free(entries[i].properties[p].value);
    }
    free(entries[i].properties);
    free(entries[i].name);
    free(entries[i].secondaryName);
    free(entries[i].path);
  }
  free(entries);
}

/* ---- The add-on object (it handles no settings) ------------------------ */

static void FakeDestroyAddon(void* addon) {
  Note("destroy addon");
  free(addon);
}

static ADDON_STATUS FakeCreateInstance(void* addon, struct InstanceRecord* record) {
  (void)addon;
  if (record->description->typeId != 5) return STATUS_NOT_SUPPORTED;
  VfsFunctions* table = ((VfsInstanceRecord*)record->typeRecord)->vfsFunctions;
  record->instanceHandle = malloc(1);
  table->instance = record->instanceHandle;
  table->Open = FakeOpen;
  table->Read = FakeRead;
  table->GetLength = FakeGetLength;
  table->Stat = FakeStat;
  table->Close = FakeClose;
  table->Exists = FakeExists;
  table->GetDirectory = FakeGetDirectory;
  table->FreeDirectory = FakeFreeDirectory;
  Note("create instance");
  return STATUS_OK;
}

static void FakeDestroyInstance(void* addon, struct InstanceRecord* record) {
  (void)addon;
  Note("destroy instance");
  free(record->instanceHandle);
}

EXPORT ADDON_STATUS ADDON_Create(AddonInterface* addon) {
  g_addon = addon;
  AddonFunctions* table = addon->addonFunctions;
  table->reserved = NULL;
  table->DestroyAddon = FakeDestroyAddon;
  table->CreateInstance = FakeCreateInstance;
  table->DestroyInstance = FakeDestroyInstance;
  addon->addonObject = malloc(1);
  Note("create addon");
  return STATUS_OK;
}

EXPORT const char* ADDON_GetTypeVersion(int32_t type) { return type == 5 ? "9.8.7" : "0.0.0"; }

#ifndef FAKE_WITHOUT_MIN_VERSION
EXPORT const char* ADDON_GetTypeMinVersion(int32_t type) { return type == 5 ? "9.8.0" : "0.0.0"; }
#endif
