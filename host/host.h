// The stand-in host: loads an add-on exactly as Orvex does and serves the log
// and file services over the local file system.
//
//   Services        what the host offers (log, stat, open, read, length, close)
//   PosixServices   those services over the local file system
//   ServicesWrapper forwards every call; a test overrides one to inject a fault
//   FaultServices   the ready-made fault seam with per-location counters
//   Host            the C tables (AddonInterface, HostFunctions, HostFileFunctions)
//   Addon           one add-on: dlopen()ed by path, or the linked-in entry points
//   VfsInstance     one file-system instance, RAII, with C++ calls that build
//                   VFSURL records and turn the answers back into C++ values
//
// Every Services implementation here is thread-safe. Host, Addon and
// VfsInstance must outlive every call the add-on makes through them.
#ifndef PDFFOLDER_HOST_HOST_H_
#define PDFFOLDER_HOST_HOST_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "frame/orvex_abi.h"

namespace pdffolder {
namespace host {

// ---- Log -------------------------------------------------------------------

struct LogRecord {
  int32_t level;
  std::string text;
};

// Collects what the add-on logs. Thread-safe.
class LogSink {
 public:
  // When echo_level >= 0, records at or above it are also written to stderr.
  explicit LogSink(int echo_level = -1) : echo_level_(echo_level) {}
  void Add(int32_t level, const std::string& text);
  std::vector<LogRecord> Records() const;
  // Texts of the records at exactly level.
  std::vector<std::string> Texts(int32_t level) const;
  void Clear();

 private:
  const int echo_level_;
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

// ---- Services --------------------------------------------------------------

class Services {
 public:
  virtual ~Services() = default;
  virtual void Log(int32_t level, const char* text) = 0;
  // True when status was filled.
  virtual bool StatFile(const char* location, STAT_STRUCTURE* status) = 0;
  // Null on failure. Files are released by CloseFile only.
  virtual void* OpenFile(const char* location, uint32_t flags) = 0;
  virtual int64_t ReadFile(void* file, void* buffer, uint64_t size) = 0;
  virtual int64_t GetFileLength(void* file) = 0;
  virtual void CloseFile(void* file) = 0;
};

// The local file system: a location is a local path, opened O_RDONLY |
// O_CLOEXEC. StatFile gives whole seconds: timeA the last access,
// modificationTime the last modification, timeB the last status change; it
// leaves the host's reserved bytes alone and the record untouched on failure.
// ReadFile answers what read(2) gave (retried on EINTR), -1 on an error.
// Logs go to sink, when not null.
class PosixServices : public Services {
 public:
  explicit PosixServices(LogSink* sink) : sink_(sink) {}
  void Log(int32_t level, const char* text) override;
  bool StatFile(const char* location, STAT_STRUCTURE* status) override;
  void* OpenFile(const char* location, uint32_t flags) override;
  int64_t ReadFile(void* file, void* buffer, uint64_t size) override;
  int64_t GetFileLength(void* file) override;
  void CloseFile(void* file) override;

 private:
  LogSink* const sink_;
};

class ServicesWrapper : public Services {
 public:
  explicit ServicesWrapper(Services* target) : target_(target) {}
  void Log(int32_t level, const char* text) override { target_->Log(level, text); }
  bool StatFile(const char* location, STAT_STRUCTURE* status) override {
    return target_->StatFile(location, status);
  }
  void* OpenFile(const char* location, uint32_t flags) override {
    return target_->OpenFile(location, flags);
  }
  int64_t ReadFile(void* file, void* buffer, uint64_t size) override {
    return target_->ReadFile(file, buffer, size);
  }
  int64_t GetFileLength(void* file) override { return target_->GetFileLength(file); }
  void CloseFile(void* file) override { target_->CloseFile(file); }

 protected:
  Services* target() const { return target_; }

 private:
  Services* const target_;
};

// Faults injected for one location (the exact text the add-on passes).
struct Faults {
  bool fail_stat = false;                    // StatFile answers false
  bool fail_open = false;                    // OpenFile answers null
  std::optional<int64_t> length;             // GetFileLength answers this instead
  int64_t max_read = -1;                     // each ReadFile delivers at most this many bytes
  int reads_before_failure = -1;             // after this many reads, ReadFile answers read_failure
  int64_t read_failure = 0;                  // 0 or a negative count
  int64_t mtime_shift = 0;                   // added to modificationTime by StatFile
  std::optional<uint64_t> stat_size;         // StatFile reports this size instead
  int64_t mtime_step = 0;                    // each StatFile adds this once more than the last
  std::optional<int64_t> read_claim;         // ReadFile reports this count, whatever it delivered
};

// Counts calls per location and applies Faults. Thread-safe.
class FaultServices : public ServicesWrapper {
 public:
  explicit FaultServices(Services* target) : ServicesWrapper(target) {}
  void SetFaults(const std::string& location, const Faults& faults);
  void ClearFaults();

  int StatCount(const std::string& location) const;
  int OpenCount(const std::string& location) const;
  int CloseCount(const std::string& location) const;
  int ReadCount(const std::string& location) const;
  // Files opened through this wrapper and not closed yet, over all locations.
  int OpenFiles() const;

  bool StatFile(const char* location, STAT_STRUCTURE* status) override;
  void* OpenFile(const char* location, uint32_t flags) override;
  int64_t ReadFile(void* file, void* buffer, uint64_t size) override;
  int64_t GetFileLength(void* file) override;
  void CloseFile(void* file) override;

 private:
  struct Counts {
    int stats = 0, opens = 0, closes = 0, reads = 0;
  };
  struct OpenFileState {
    std::string location;
    int reads = 0;
  };
  // REQUIRES: mutex_ held.
  Faults FaultsFor(const std::string& location) const;

  mutable std::mutex mutex_;
  // mutex_ protects the following state.
  std::map<std::string, Faults> faults_;
  std::map<std::string, Counts> counts_;
  std::map<void*, OpenFileState> open_files_;
};

// ---- The host's tables -----------------------------------------------------

// Fills AddonInterface, HostFunctions and HostFileFunctions so that every
// host call reaches services; hostHandle is the Host itself, reserved slots
// are null. No exception leaves a host call: one that throws answers false,
// null or -1. Not copyable: the add-on keeps pointers into it.
class Host {
 public:
  explicit Host(Services* services);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  AddonInterface* interface() { return &interface_; }
  Services* services() const { return services_; }

 private:
  Services* const services_;
  AddonFunctions addon_functions_{};
  HostFileFunctions file_functions_{};
  HostFunctions host_functions_{};
  AddonInterface interface_{};
};

// ---- An add-on -------------------------------------------------------------

class Addon {
 public:
  // dlopen()s path (RTLD_NOW | RTLD_LOCAL) and finds the three exports. A path
  // without '/' names a file in the current directory, never a library to
  // search for. On failure returns null and stores a one-line reason in *error
  // (when error is not null): the file is missing, not loadable, or lacks an
  // export.
  static std::unique_ptr<Addon> Load(const std::string& path, std::string* error);
  // The entry points linked into this program (unit tests). Defined inline
  // below so that only programs that call it need the add-on's objects.
  static std::unique_ptr<Addon> Linked();
  // An add-on made of the given entry points, none of them null.
  static std::unique_ptr<Addon> FromEntryPoints(ADDON_CreateFn create,
                                                ADDON_GetTypeVersionFn type_version,
                                                ADDON_GetTypeVersionFn type_min_version);

  // Destroys the add-on object if Create made one, then unloads the library.
  ~Addon();
  Addon(const Addon&) = delete;
  Addon& operator=(const Addon&) = delete;

  const char* GetTypeVersion(int32_t type) const;
  const char* GetTypeMinVersion(int32_t type) const;
  // ADDON_Create with host's record; host must outlive this Addon.
  // REQUIRES: called at most once, and host serves no other Addon.
  ADDON_STATUS Create(Host* host);
  Host* host() const { return host_; }
  // True after Create answered STATUS_OK.
  bool created() const { return created_; }
  // Null before Create.
  AddonInterface* interface() const;
  // REQUIRES: created().
  const AddonFunctions& functions() const;
  // The add-on object ADDON_Create stored. REQUIRES: created().
  void* object() const;

 private:
  Addon() = default;
  static std::unique_ptr<Addon> LoadOrExplain(const std::string& path, std::string* reason);
  void* library_ = nullptr;  // dlopen() handle, null when linked
  ADDON_CreateFn create_ = nullptr;
  ADDON_GetTypeVersionFn type_version_ = nullptr;
  ADDON_GetTypeVersionFn type_min_version_ = nullptr;
  Host* host_ = nullptr;
  bool created_ = false;
};

inline std::unique_ptr<Addon> Addon::Linked() {
  return FromEntryPoints(&ADDON_Create, &ADDON_GetTypeVersion, &ADDON_GetTypeMinVersion);
}

// ---- A file-system instance ------------------------------------------------

// A location as the host builds it: the PDF path percent-encoded into
// container, the entry name in innerPath, url = "pdf://" + container + "/" + entry.
// PercentEncode keeps only A-Z a-z 0-9 - . _ ~ and writes every other byte,
// '/' included, as %XX with upper-case digits.
struct Location {
  std::string url, container, inner_path;
  VFSURL Record() const;  // points into this object: keep it alive
};
std::string PercentEncode(const std::string& path);
Location MakeLocation(const std::string& pdf_path, const std::string& entry = "");

struct Entry {
  std::string name, secondary_name, path;
  std::map<std::string, std::string> properties;
  bool is_folder = false;
  int64_t size = 0;
  int64_t time = 0;
};

// REQUIRES: addon outlives the instance. Calls may come from several threads
// as far as the add-on allows it; the object itself keeps no state per call.
class VfsInstance {
 public:
  // Creates an instance of addon (which must be Created). On failure returns
  // null and stores the status in *status.
  static std::unique_ptr<VfsInstance> Create(Addon* addon, ADDON_STATUS* status = nullptr);
  // DestroyInstance.
  ~VfsInstance();
  VfsInstance(const VfsInstance&) = delete;
  VfsInstance& operator=(const VfsInstance&) = delete;

  // GetDirectory; nullopt when the add-on answered false. The host array is
  // always given back through FreeDirectory.
  std::optional<std::vector<Entry>> GetDirectory(const Location& location);
  int32_t Stat(const Location& location, STAT_STRUCTURE* status);
  bool Exists(const Location& location);
  bool DirectoryExists(const Location& location);
  void* Open(const Location& location);
  int64_t Read(void* handle, void* buffer, int64_t size);
  int64_t Seek(void* handle, int64_t offset, int32_t whence);
  int64_t GetLength(void* handle);
  int64_t GetPosition(void* handle);
  bool Close(void* handle);

  // The raw records, for tests of the boundary itself.
  InstanceRecord* record() { return &record_; }
  VfsInstanceRecord* vfs_record() { return &vfs_record_; }
  VfsFunctions* functions() { return &vfs_functions_; }

 private:
  explicit VfsInstance(Addon* addon);
  Addon* const addon_;
  InstanceDescription description_{};
  InstanceFunctions instance_functions_{};
  VfsFunctions vfs_functions_{};
  VfsInstanceRecord vfs_record_{};
  InstanceRecord record_{};
  bool created_ = false;  // CreateInstance answered STATUS_OK
};

// The instance type number this host uses for file-system instances.
constexpr int32_t kVfsTypeId = 5;

}  // namespace host
}  // namespace pdffolder

#endif  // PDFFOLDER_HOST_HOST_H_
