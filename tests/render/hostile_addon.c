// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * An add-on that misbehaves on the pages it is told to, loaded by the
 * stand-in host like the real one, for the tests of the render processes.
 * The "PDF" is a text of words, one a page: "ok" renders (its bytes are the
 * page's number and the file's first word, repeated), "fail" does not (and
 * logs so, as the real add-on would), "crash" dies of SIGSEGV, "abort" calls
 * abort(), "spin" loops without end, "grow" takes 160 MiB of memory and then
 * renders, "write", "socket" and "exec" try to write a file, make a
 * socket and start a program before they render, "scribble" writes a
 * line into every descriptor it may hold but its socket (3) before it
 * renders, and "chatter" logs 5000 lines that set a terminal's title and
 * forge a line of the tool's before it renders; "large" renders as "ok"
 * does, its line repeated 2000 times as often (some 26 MB).
 */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "frame/orvex_abi.h"

#define EXPORT __attribute__((visibility("default")))

static AddonInterface* g_addon;

static HostFileFunctions* Files(void) { return g_addon->hostFunctions->fileFunctions; }
static void* HostHandle(void) { return g_addon->hostFunctions->hostHandle; }

static void Log(int level, const char* text) {
  g_addon->hostFunctions->HostLog(g_addon->hostFunctions->hostHandle, level, text);
}

/* The container percent-decoded into a malloc()ed text. */
static char* Decode(const char* text) {
  size_t n = strlen(text), o = 0;
  char* out = malloc(n + 1);
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '%' && i + 2 < n) {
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

/* The words of the file at url's container, at most 64 of 15 bytes; their
   count, or -1 when the file cannot be read. */
static int Words(const VFSURL* url, char words[64][16]) {
  char* path = Decode(url->container);
  void* file = Files()->OpenFile(HostHandle(), path, 0);
  free(path);
  if (file == NULL) return -1;
  char text[1024];
  int64_t got = Files()->ReadFile(HostHandle(), file, text, sizeof(text) - 1);
  Files()->CloseFile(HostHandle(), file);
  if (got < 0) return -1;
  text[got] = 0;
  int count = 0;
  for (char* word = strtok(text, " \n\t"); word != NULL && count < 64;
       word = strtok(NULL, " \n\t")) {
    snprintf(words[count++], 16, "%s", word);
  }
  return count;
}

struct Page {
  char* bytes;
  int64_t size, at;
};

/* Renders page (1-based) as its word says; NULL when it does not render. */
static struct Page* Render(const VFSURL* url) {
  char words[64][16];
  const int count = Words(url, words);
  unsigned number = 0;
  if (count <= 0 || sscanf(url->innerPath, "%4u.jpg", &number) != 1 || number == 0 ||
      (int)number > count) {
    return NULL;
  }
  const char* how = words[number - 1];
  if (strcmp(how, "fail") == 0) {
    char text[1200];
    char* path = Decode(url->container);
    snprintf(text, sizeof(text), "Page %u of \"%s\" did not render", number, path);
    free(path);
    Log(3, text);
    return NULL;
  }
  if (strcmp(how, "crash") == 0) raise(SIGSEGV);
  if (strcmp(how, "abort") == 0) abort();
  if (strcmp(how, "spin") == 0) {
    for (volatile unsigned long spins = 0;; ++spins) {
    }
  }
  if (strcmp(how, "grow") == 0) {
    const size_t size = (size_t)160 << 20;
    char* memory = malloc(size);
    if (memory != NULL) memset(memory, 1, size); /* kept: it is the point */
  }
  if (strcmp(how, "write") == 0) {
    const int fd = open("/tmp/pdffolder-hostile-addon-wrote", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) close(fd);
  }
  if (strcmp(how, "socket") == 0) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0) close(fd);
  }
  if (strcmp(how, "exec") == 0) execl("/bin/true", "true", (char*)NULL);
  if (strcmp(how, "chatter") == 0) {
    for (int i = 0; i < 5000; ++i) Log(3, "\033]0;chattered\007\npdffolder: forged line");
  }
  if (strcmp(how, "scribble") == 0) {
    for (int fd = 0; fd < 256; ++fd) {
      if (fd != 3 && write(fd, "scribbled\n", 10) < 0) continue;
    }
  }
  struct Page* page = calloc(1, sizeof(*page));
  char line[64];
  const int n = snprintf(line, sizeof(line), "page %u of %s\n", number, words[0]);
  const int repeats = strcmp(how, "large") == 0 ? 2000000 : 1000;
  page->size = (int64_t)n * repeats;
  page->bytes = malloc((size_t)page->size);
  for (int i = 0; i < repeats; ++i) memcpy(page->bytes + (size_t)i * n, line, (size_t)n);
  return page;
}

static void* HostileOpen(struct VfsInstanceRecord* vfs, const VFSURL* url) {
  (void)vfs;
  return Render(url);
}

static int64_t HostileRead(struct VfsInstanceRecord* vfs, void* handle, uint8_t* buffer,
                           int64_t size) {
  (void)vfs;
  struct Page* page = handle;
  const int64_t n = size < page->size - page->at ? size : page->size - page->at;
  memcpy(buffer, page->bytes + page->at, (size_t)n);
  page->at += n;
  return n;
}

static int64_t HostileGetLength(struct VfsInstanceRecord* vfs, void* handle) {
  (void)vfs;
  return ((struct Page*)handle)->size;
}

static bool HostileClose(struct VfsInstanceRecord* vfs, void* handle) {
  (void)vfs;
  struct Page* page = handle;
  free(page->bytes);
  free(page);
  return true;
}

static int32_t HostileStat(struct VfsInstanceRecord* vfs, const VFSURL* url,
                           STAT_STRUCTURE* status) {
  (void)vfs;
  char* path = Decode(url->container);
  const bool found = Files()->StatFile(HostHandle(), path, status);
  free(path);
  if (!found) return -1;
  if (url->innerPath[0] == 0) {
    status->isFolder = 1;
    return 0;
  }
  struct Page* page = Render(url);
  if (page == NULL) return -1;
  status->isRegularFile = 1;
  status->size = (uint64_t)page->size;
  HostileClose(vfs, page);
  return 0;
}

static bool HostileGetDirectory(struct VfsInstanceRecord* vfs, const VFSURL* url,
                                HostDirEntry** entries, int32_t* count, void* host_argument) {
  (void)vfs;
  (void)host_argument;
  char words[64][16];
  const int n = url->innerPath[0] == 0 ? Words(url, words) : -1;
  if (n <= 0) return false;
  HostDirEntry* list = calloc((size_t)n, sizeof(HostDirEntry));
  for (int i = 0; i < n; ++i) {
    char name[16];
    snprintf(name, sizeof(name), "%04d.jpg", i + 1);
    list[i].name = strdup(name);
    list[i].secondaryName = strdup("");
    list[i].path = strdup(name);
    list[i].size = -1;
  }
  *entries = list;
  *count = n;
  return true;
}

static void HostileFreeDirectory(struct VfsInstanceRecord* vfs, HostDirEntry* entries,
                                 int32_t count) {
  (void)vfs;
  for (int32_t i = 0; i < count; ++i) {
    free(entries[i].name);
    free(entries[i].secondaryName);
    free(entries[i].path);
  }
  free(entries);
}

static bool HostileExists(struct VfsInstanceRecord* vfs, const VFSURL* url) {
  (void)vfs;
  char words[64][16];
  unsigned number = 0;
  return sscanf(url->innerPath, "%4u.jpg", &number) == 1 && number > 0 &&
         (int)number <= Words(url, words);
}

static bool HostileDirectoryExists(struct VfsInstanceRecord* vfs, const VFSURL* url) {
  (void)vfs;
  char words[64][16];
  return url->innerPath[0] == 0 && Words(url, words) > 0;
}

static void HostileDestroyAddon(void* addon) { free(addon); }

static ADDON_STATUS HostileCreateInstance(void* addon, struct InstanceRecord* record) {
  (void)addon;
  if (record->description->typeId != 5) return STATUS_NOT_SUPPORTED;
  VfsFunctions* table = ((VfsInstanceRecord*)record->typeRecord)->vfsFunctions;
  record->instanceHandle = malloc(1);
  table->instance = record->instanceHandle;
  table->Open = HostileOpen;
  table->Read = HostileRead;
  table->GetLength = HostileGetLength;
  table->Stat = HostileStat;
  table->Close = HostileClose;
  table->Exists = HostileExists;
  table->DirectoryExists = HostileDirectoryExists;
  table->GetDirectory = HostileGetDirectory;
  table->FreeDirectory = HostileFreeDirectory;
  return STATUS_OK;
}

static void HostileDestroyInstance(void* addon, struct InstanceRecord* record) {
  (void)addon;
  free(record->instanceHandle);
}

EXPORT ADDON_STATUS ADDON_Create(AddonInterface* addon) {
  g_addon = addon;
  AddonFunctions* table = addon->addonFunctions;
  table->reserved = NULL;
  table->DestroyAddon = HostileDestroyAddon;
  table->CreateInstance = HostileCreateInstance;
  table->DestroyInstance = HostileDestroyInstance;
  addon->addonObject = malloc(1);
  return STATUS_OK;
}

EXPORT const char* ADDON_GetTypeVersion(int32_t type) { return type == 5 ? "1.0.0" : "0.0.0"; }
EXPORT const char* ADDON_GetTypeMinVersion(int32_t type) { return type == 5 ? "1.0.0" : "0.0.0"; }
