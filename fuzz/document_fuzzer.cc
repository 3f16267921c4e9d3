// The whole add-on over arbitrary file bytes: the host serves the input as the
// PDF file, and the add-on lists it, stats it and reads its first pages and the
// one past the last. The answers must agree with each other, every file opened
// must be closed, and every page read must be a whole JPEG file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_host.h"

namespace {

using namespace pdffolder;

const char kPath[] = "/fuzz/input.pdf";

// Serves the current input at kPath. Every input gets a new modification
// time, so the document store never mistakes it for the one before.
class InputServices : public fuzz::TrackingServices {
 public:
  void Serve(const uint8_t* data, size_t size) {
    bytes_.assign(data, data + size);
    ++generation_;
  }
  bool StatFile(const char* location, STAT_STRUCTURE* status) override {
    if (std::string(location) != kPath) return false;
    status->size = bytes_.size();
    status->modificationTime = generation_;
    status->isRegularFile = 1;
    return true;
  }
  void* OpenFile(const char* location, uint32_t) override {
    if (std::string(location) != kPath) return nullptr;
    return Track(new fuzz::MemoryFile{&bytes_});
  }
  int64_t ReadFile(void* file, void* buffer, uint64_t size) override {
    return Deliver(Known(file), buffer, size);
  }
  int64_t GetFileLength(void*) override { return static_cast<int64_t>(bytes_.size()); }

 private:
  // Only ever replaced between inputs, when no file is open.
  std::vector<uint8_t> bytes_;
  int64_t generation_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static InputServices* services = [] {
    fuzz::QuietPoppler();
    return new InputServices;
  }();
  static fuzz::FuzzAddon* addon = new fuzz::FuzzAddon(services);
  host::VfsInstance* vfs = addon->vfs.get();
  services->Serve(data, size);

  const host::Location folder = host::MakeLocation(kPath);
  const auto entries = vfs->GetDirectory(folder);
  const size_t pages = entries ? entries->size() : 0;
  if (vfs->DirectoryExists(folder) != entries.has_value()) std::abort();
  if (entries && pages == 0) std::abort();
  STAT_STRUCTURE status{};
  if (vfs->Stat(folder, &status) != 0 || status.isFolder != 1) std::abort();
  if (vfs->Exists(host::MakeLocation(kPath, "0001.jpg")) != (pages > 0)) std::abort();

  // The first two pages, and the one past the last.
  for (size_t page : {size_t{1}, size_t{2}, pages + 1}) {
    if (page > pages + 1 || (page == 2 && pages < 2)) continue;
    const host::Location location = host::MakeLocation(kPath, fuzz::EntryName(page));
    void* handle = vfs->Open(location);
    if (page > pages) {
      if (handle != nullptr) std::abort();
      continue;
    }
    if (handle == nullptr) continue;  // a page that does not render
    fuzz::ReadThrough(vfs, handle);
    STAT_STRUCTURE page_status{};
    if (vfs->Stat(location, &page_status) != 0 ||
        static_cast<int64_t>(page_status.size) != vfs->GetLength(handle)) {
      std::abort();
    }
    vfs->Close(handle);
  }
  if (services->OpenFiles() != 0) std::abort();
  return 0;
}
