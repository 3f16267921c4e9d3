// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/vfs_instance.h"

namespace pdffolder {
namespace host {

// Drives one file-system instance of an add-on through C function tables. The constructor links
// the records to one another, Create hands them to the add-on, and the file and directory calls
// then go through vfs_functions_ with vfs_record_ as their first argument. Listings are copied or
// counted and given back to the add-on before the call returns, whereas an open handle stays with
// the caller until Close.
VfsInstance::VfsInstance(Addon* addon) : addon_(addon) {
  description_.typeId = kVfsTypeId;
  description_.parent = nullptr;
  vfs_record_.vfsFunctions = &vfs_functions_;
  record_.description = &description_;
  record_.instanceHandle = nullptr;
  record_.instanceFunctions = &instance_functions_;
  record_.typeRecord = &vfs_record_;
}

std::unique_ptr<VfsInstance> VfsInstance::Create(Addon* addon, ADDON_STATUS* status) {
  // On the heap before the add-on sees it: record_ points at sibling members, so the object must
  // not move afterwards.
  std::unique_ptr<VfsInstance> instance(new VfsInstance(addon));
  // The answer when the add-on was not created or offers no CreateInstance. created() is tested
  // first because functions() dereferences the interface.
  ADDON_STATUS answer = STATUS_FAILED;
  if (addon->created() && addon->functions().CreateInstance != nullptr) {
    answer = addon->functions().CreateInstance(addon->object(), &instance->record_);
  }
  if (status != nullptr) *status = answer;
  if (answer != STATUS_OK) return nullptr;  // nothing to destroy
  // Set only on success, so that the early return above destroys the instance without calling
  // DestroyInstance.
  instance->created_ = true;
  return instance;
}

// Uses the add-on's table and object, so the Addon must still be alive here.
VfsInstance::~VfsInstance() {
  if (created_ && addon_->functions().DestroyInstance != nullptr) {
    addon_->functions().DestroyInstance(addon_->object(), &record_);
  }
}

namespace {

std::string Text(const char* text) { return text != nullptr ? text : ""; }
// Into the entry's own text, without a text in between.
void AssignText(std::string* out, const char* text) {
  // Null leaves out as it was, which is empty for a newly added Entry.
  if (text != nullptr) out->assign(text);
}

// Gives a listing back to the add-on when it goes out of scope, also while an
// exception passes.
class DirectoryGuard {
 public:
  DirectoryGuard(VfsInstanceRecord* vfs, HostDirEntry* entries, int32_t count)
      : vfs_(vfs), entries_(entries), count_(count) {}
  DirectoryGuard(const DirectoryGuard&) = delete;
  DirectoryGuard& operator=(const DirectoryGuard&) = delete;
  ~DirectoryGuard() { vfs_->vfsFunctions->FreeDirectory(vfs_, entries_, count_); }

 private:
  VfsInstanceRecord* const vfs_;
  HostDirEntry* const entries_;
  const int32_t count_;
};

}  // namespace

// The listing is freed once reader's result has been built, so reader must return copies, never
// pointers into entries. An empty optional means the add-on refused; an empty listing still
// reaches reader, with count 0.
template <typename Reader>
auto VfsInstance::WithListing(const Location& location, Reader reader)
    -> std::optional<decltype(reader(nullptr, 0))> {
  const VFSURL url = location.Record();
  HostDirEntry* entries = nullptr;
  int32_t count = 0;
  if (!vfs_functions_.GetDirectory(&vfs_record_, &url, &entries, &count, nullptr)) {
    return std::nullopt;
  }
  // Made only after success, so a refused listing is not passed to FreeDirectory.
  DirectoryGuard guard(&vfs_record_, entries, count);
  // A null array with count 5, or a count of -1, reaches reader as 0, while the guard still
  // returns the add-on's original pointer and count.
  return reader(entries, entries == nullptr || count < 0 ? 0 : count);
}

std::optional<std::vector<Entry>> VfsInstance::GetDirectory(const Location& location,
                                                            EntryTexts texts) {
  const bool all = texts == EntryTexts::kAll;
  return WithListing(location, [all](const HostDirEntry* entries, int32_t count) {
    std::vector<Entry> result;
    // WithListing never passes a negative count, which this cast would turn into a huge size.
    result.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      const HostDirEntry& host_entry = entries[i];
      Entry& entry = result.emplace_back();
      AssignText(&entry.name, host_entry.name);
      if (all) {
        AssignText(&entry.secondary_name, host_entry.secondaryName);
        AssignText(&entry.path, host_entry.path);
      }
      if (all && host_entry.properties != nullptr) {
        for (uint32_t p = 0; p < host_entry.propertyCount; ++p) {
          // A repeated key keeps its last value, and a null key is stored under the empty string.
          entry.properties[Text(host_entry.properties[p].key)] =
              Text(host_entry.properties[p].value);
        }
      }
      entry.is_folder = host_entry.isFolder != 0;
      entry.size = host_entry.size;
      entry.time = host_entry.time;
    }
    return result;
  });
}

std::optional<size_t> VfsInstance::CountDirectory(const Location& location, int64_t* first_time) {
  return WithListing(location, [first_time](const HostDirEntry* entries, int32_t count) {
    // An empty listing stores 0; a refused one leaves *first_time untouched, since reader does not
    // run.
    if (first_time != nullptr) *first_time = count > 0 ? entries[0].time : 0;
    return static_cast<size_t>(count);
  });
}

int32_t VfsInstance::Stat(const Location& location, STAT_STRUCTURE* status) {
  const VFSURL url = location.Record();
  return vfs_functions_.Stat(&vfs_record_, &url, status);
}

bool VfsInstance::Exists(const Location& location) {
  const VFSURL url = location.Record();
  return vfs_functions_.Exists(&vfs_record_, &url);
}

bool VfsInstance::DirectoryExists(const Location& location) {
  const VFSURL url = location.Record();
  return vfs_functions_.DirectoryExists(&vfs_record_, &url);
}

void* VfsInstance::Open(const Location& location) {
  // The record borrows location's strings, which outlive this call but not necessarily the handle.
  const VFSURL url = location.Record();
  return vfs_functions_.Open(&vfs_record_, &url);
}

int64_t VfsInstance::Read(void* handle, void* buffer, int64_t size) {
  return vfs_functions_.Read(&vfs_record_, handle, static_cast<uint8_t*>(buffer), size);
}

int64_t VfsInstance::Seek(void* handle, int64_t offset, int32_t whence) {
  return vfs_functions_.Seek(&vfs_record_, handle, offset, whence);
}

int64_t VfsInstance::GetLength(void* handle) {
  return vfs_functions_.GetLength(&vfs_record_, handle);
}

int64_t VfsInstance::GetPosition(void* handle) {
  return vfs_functions_.GetPosition(&vfs_record_, handle);
}

bool VfsInstance::Close(void* handle) { return vfs_functions_.Close(&vfs_record_, handle); }

}  // namespace host
}  // namespace pdffolder
