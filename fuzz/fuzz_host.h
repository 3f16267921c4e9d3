// SPDX-License-Identifier: GPL-2.0-or-later
// What the fuzz targets share: a host whose file services answer from memory
// (or from the fuzz input), and one add-on, linked in, created once per
// process. The document store's cache is process-wide, so every target keeps
// one add-on and changes what its files look like instead.
#ifndef PDFFOLDER_FUZZ_FUZZ_HOST_H_
#define PDFFOLDER_FUZZ_FUZZ_HOST_H_

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <poppler-global.h>

#include "host/addon.h"
#include "host/host.h"
#include "host/services.h"
#include "host/vfs_instance.h"
#include "tests/host/pdf_objects.h"

namespace pdffolder {
namespace fuzz {

// An open file of the memory host.
struct MemoryFile {
  const std::vector<uint8_t>* bytes;
  uint64_t position = 0;
};

// Services that every fuzz host builds on: keeps track of open files, aborts
// on a handle it did not hand out or one closed twice, drops the log.
class TrackingServices : public host::Services {
 public:
  void Log(int32_t, const char*) override { ++log_lines_; }
  void CloseFile(void* file) override {
    if (open_.erase(file) != 1) {
      std::fprintf(stderr, "CloseFile of a handle that is not open\n");
      std::abort();
    }
    delete static_cast<MemoryFile*>(file);
  }
  size_t OpenFiles() const { return open_.size(); }
  long log_lines() const { return log_lines_; }

 protected:
  void* Track(MemoryFile* file) {
    open_.insert(file);
    return file;
  }
  MemoryFile* Known(void* file) {
    if (open_.count(file) == 0) {
      std::fprintf(stderr, "file service called with a handle that is not open\n");
      std::abort();
    }
    return static_cast<MemoryFile*>(file);
  }
  // An honest read from an open file.
  static int64_t Deliver(MemoryFile* file, void* buffer, uint64_t size) {
    const uint64_t total = file->bytes->size();
    const uint64_t left = file->position < total ? total - file->position : 0;
    const uint64_t n = size < left ? size : left;
    if (n > 0) std::copy_n(file->bytes->data() + file->position, n, static_cast<uint8_t*>(buffer));
    file->position += n;
    return static_cast<int64_t>(n);
  }

 private:
  std::set<void*> open_;
  long log_lines_ = 0;
};

// poppler's diagnostics about hostile files would drown the fuzzer's output.
inline void QuietPoppler() {
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
}

// The add-on, linked in, with one file-system instance over services.
struct FuzzAddon {
  explicit FuzzAddon(host::Services* services) : host(services) {
    addon = host::Addon::Linked();
    if (addon->Create(&host) != STATUS_OK) std::abort();
    vfs = host::VfsInstance::Create(addon.get());
    if (!vfs) std::abort();
  }
  host::Host host;
  std::unique_ptr<host::Addon> addon;
  std::unique_ptr<host::VfsInstance> vfs;
};

inline std::string EntryName(uint64_t page) {
  char name[32];
  std::snprintf(name, sizeof(name), "%04llu.jpg", static_cast<unsigned long long>(page));
  return name;
}

// Reads a handle to its end in uneven pieces; aborts when the bytes are not
// its length or not a JPEG file.
inline void ReadThrough(host::VfsInstance* vfs, void* handle) {
  const int64_t length = vfs->GetLength(handle);
  if (length <= 0) std::abort();
  std::vector<uint8_t> bytes;
  uint8_t chunk[7001];
  int64_t n;
  while ((n = vfs->Read(handle, chunk, sizeof(chunk))) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  if (n != 0 || static_cast<int64_t>(bytes.size()) != length) std::abort();
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[length - 2] != 0xFF ||
      bytes[length - 1] != 0xD9) {
    std::abort();
  }
  if (vfs->Seek(handle, -1, 2) != length - 1 || vfs->Seek(handle, 1, 2) != -1) std::abort();
}

// A small valid PDF of pages pages of 200 x 2 points, each with a filled bar,
// so that a page renders in a moment at the add-on's pixel budget.
inline std::vector<uint8_t> SmallPdf(int pages) {
  std::vector<std::string> objects;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  for (int i = 0; i < pages; ++i) {
    const std::string content =
        "0." + std::to_string(i + 1) + " g 10 0 " + std::to_string(50 * (i + 1)) + " 2 re f";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 2] /Contents " +
                      std::to_string(4 + 2 * i) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
  }
  const std::string pdf = test_pdf::FromObjects(objects);
  return std::vector<uint8_t>(pdf.begin(), pdf.end());
}

}  // namespace fuzz
}  // namespace pdffolder

#endif  // PDFFOLDER_FUZZ_FUZZ_HOST_H_
