// SPDX-License-Identifier: GPL-2.0-or-later
// The host's answers drawn from the input: whether StatFile and OpenFile
// succeed, the sizes, times and lengths they report, and how much each
// ReadFile delivers or claims, while the add-on lists, stats and reads two
// small PDFs. Whatever the host says, the add-on must not crash, must close
// every file it opened exactly once and must hand out only whole JPEG files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_host.h"

namespace {

using namespace pdffolder;

const char* const kPaths[] = {"/fuzz/two.pdf", "/fuzz/one.pdf"};

class LyingServices : public fuzz::TrackingServices {
 public:
  LyingServices() : files_{fuzz::SmallPdf(2), fuzz::SmallPdf(1)} {}
  void Use(FuzzedDataProvider* input) { input_ = input; }

  bool StatFile(const char* location, STAT_STRUCTURE* status) override {
    const std::vector<uint8_t>* bytes = Find(location);
    if (bytes == nullptr) return false;
    switch (Choice()) {
      case 1:
        return false;
      case 2:  // the size the file has, a time that moves
        status->size = bytes->size();
        status->modificationTime = input_->ConsumeIntegralInRange<int64_t>(-2, 2);
        return true;
      case 3:  // anything at all
        status->size = input_->ConsumeIntegral<uint64_t>();
        status->modificationTime = input_->ConsumeIntegral<int64_t>();
        return true;
      default:
        status->size = bytes->size();
        status->modificationTime = 1;
        return true;
    }
  }
  void* OpenFile(const char* location, uint32_t) override {
    const std::vector<uint8_t>* bytes = Find(location);
    if (bytes == nullptr || Choice() == 1) return nullptr;
    return Track(new fuzz::MemoryFile{bytes});
  }
  int64_t GetFileLength(void* handle) override {
    fuzz::MemoryFile* file = Known(handle);
    const int64_t size = static_cast<int64_t>(file->bytes->size());
    switch (Choice()) {
      case 1:
        return input_->ConsumeIntegral<int64_t>();
      case 2:
        return size + input_->ConsumeIntegralInRange<int64_t>(-3, 3);
      case 3:
        return input_->ConsumeBool() ? 0 : -1;
      default:
        return size;
    }
  }
  int64_t ReadFile(void* handle, void* buffer, uint64_t size) override {
    fuzz::MemoryFile* file = Known(handle);
    switch (Choice()) {
      case 1:  // a short count
        return Deliver(file, buffer, input_->ConsumeIntegralInRange<uint64_t>(0, size));
      case 2:
        return input_->ConsumeBool() ? 0 : -input_->ConsumeIntegralInRange<int64_t>(1, 5);
      case 3: {  // delivers some, claims another count
        Deliver(file, buffer, input_->ConsumeIntegralInRange<uint64_t>(0, size));
        return input_->ConsumeIntegral<int64_t>();
      }
      default:
        return Deliver(file, buffer, size);
    }
  }

 private:
  const std::vector<uint8_t>* Find(const char* location) const {
    for (int i = 0; i < 2; ++i) {
      if (std::string(location) == kPaths[i]) return &files_[i];
    }
    return nullptr;
  }
  // 0 (the honest answer) once the input is used up, and most of the time.
  int Choice() {
    const uint8_t byte = input_->ConsumeIntegral<uint8_t>();
    return byte < 128 ? 0 : byte % 4;
  }

  const std::vector<uint8_t> files_[2];
  FuzzedDataProvider* input_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static LyingServices* services = [] {
    fuzz::QuietPoppler();
    return new LyingServices;
  }();
  static fuzz::FuzzAddon* addon = new fuzz::FuzzAddon(services);
  host::VfsInstance* vfs = addon->vfs.get();
  FuzzedDataProvider input(data, size);
  services->Use(&input);

  for (int step = 0; step < 16 && input.remaining_bytes() > 0; ++step) {
    const char* path = kPaths[input.ConsumeIntegralInRange<int>(0, 1)];
    const uint64_t page = input.ConsumeIntegralInRange<uint64_t>(1, 3);
    const host::Location folder = host::MakeLocation(path);
    const host::Location entry = host::MakeLocation(path, fuzz::EntryName(page));
    STAT_STRUCTURE status{};
    switch (input.ConsumeIntegralInRange<int>(0, 5)) {
      case 0: {
        const auto entries = vfs->GetDirectory(folder);
        if (entries && entries->size() != (path == kPaths[0] ? 2u : 1u)) std::abort();
        break;
      }
      case 1:
        vfs->Stat(folder, &status);
        break;
      case 2:
        if (vfs->Stat(entry, &status) == 0 && status.isRegularFile != 1) std::abort();
        break;
      case 3:
        vfs->Exists(entry);
        break;
      case 4:
        vfs->DirectoryExists(folder);
        break;
      case 5: {
        void* handle = vfs->Open(entry);
        if (handle != nullptr) {
          if (page > (path == kPaths[0] ? 2u : 1u)) std::abort();
          fuzz::ReadThrough(vfs, handle);
          vfs->Close(handle);
        }
        break;
      }
    }
    if (services->OpenFiles() != 0) std::abort();
  }
  services->Use(nullptr);
  return 0;
}
