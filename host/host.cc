// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/host.h"

namespace pdffolder {
namespace host {

namespace {

// The add-on calls these through HostFunctions with the Host as hostHandle.
// An add-on may be written in C, so no exception leaves them: a call that
// throws (an allocation failing in the log sink, say) answers its failure value.

Services* ServicesOf(void* host) { return static_cast<Host*>(host)->services(); }

void HostLogEntry(void* host, int32_t level, const char* text) {
  try {
    ServicesOf(host)->Log(level, text);
  } catch (...) {
  }
}

bool StatFileEntry(void* host, const char* location, STAT_STRUCTURE* status) {
  try {
    return ServicesOf(host)->StatFile(location, status);
  } catch (...) {
    return false;
  }
}

void* OpenFileEntry(void* host, const char* location, uint32_t flags) {
  try {
    return ServicesOf(host)->OpenFile(location, flags);
  } catch (...) {
    return nullptr;
  }
}

int64_t ReadFileEntry(void* host, void* file, void* buffer, uint64_t size) {
  try {
    return ServicesOf(host)->ReadFile(file, buffer, size);
  } catch (...) {
    return -1;
  }
}

int64_t GetFileLengthEntry(void* host, void* file) {
  try {
    return ServicesOf(host)->GetFileLength(file);
  } catch (...) {
    return -1;
  }
}

void CloseFileEntry(void* host, void* file) {
  try {
    ServicesOf(host)->CloseFile(file);
  } catch (...) {
  }
}

}  // namespace

Host::Host(Services* services) : services_(services) {
  file_functions_.StatFile = StatFileEntry;
  file_functions_.OpenFile = OpenFileEntry;
  file_functions_.ReadFile = ReadFileEntry;
  file_functions_.GetFileLength = GetFileLengthEntry;
  file_functions_.CloseFile = CloseFileEntry;

  host_functions_.hostHandle = this;
  host_functions_.HostLog = HostLogEntry;
  host_functions_.fileFunctions = &file_functions_;

  interface_.firstInstance = nullptr;
  interface_.addonObject = nullptr;
  interface_.singleInstance = nullptr;
  interface_.hostFunctions = &host_functions_;
  interface_.addonFunctions = &addon_functions_;
}

}  // namespace host
}  // namespace pdffolder
