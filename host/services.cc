// The host's services: the log sink, the local file system and the fault seam.

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "host/host.h"

namespace pdffolder {
namespace host {

// ---- LogSink ---------------------------------------------------------------

void LogSink::Add(int32_t level, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stored whatever the level; echo_level_ only decides what is printed as well. With echo_level_
  // 2, a record of level 1 is just kept, while levels 2 and 3 also go to stderr.
  records_.push_back(LogRecord{level, text});
  // Under the lock so that lines from several threads do not interleave.
  if (echo_level_ >= 0 && level >= echo_level_) {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

std::vector<LogRecord> LogSink::Records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The copy is made while the lock is held, so the caller can walk it while other threads go on
  // logging.
  return records_;
}

std::vector<std::string> LogSink::Texts(int32_t level) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  for (const LogRecord& record : records_) {
    if (record.level == level) texts.push_back(record.text);
  }
  return texts;
}

void LogSink::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

// ---- PosixServices ---------------------------------------------------------

namespace {

// What OpenFile hands out: a heap object rather than the bare descriptor, so
// that a handle used after CloseFile shows up under AddressSanitizer.
struct PosixFile {
  int fd;
};

}  // namespace

void PosixServices::Log(int32_t level, const char* text) {
  // A null text becomes an empty string, because a std::string must not be built from a null
  // pointer.
  if (sink_ != nullptr) sink_->Add(level, text != nullptr ? text : "");
}

// Times are whole seconds since the epoch: timeA is the last access, timeB the
// last status change; only modificationTime means anything to the add-on.
bool PosixServices::StatFile(const char* location, STAT_STRUCTURE* status) {
  if (location == nullptr || status == nullptr) return false;
  struct stat st;
  // stat follows symbolic links, so a link reports the size, times and kind of the file it points
  // to.
  if (::stat(location, &st) != 0) return false;
  status->size = static_cast<uint64_t>(st.st_size);
  status->timeA = static_cast<int64_t>(st.st_atime);
  status->modificationTime = static_cast<int64_t>(st.st_mtime);
  status->timeB = static_cast<int64_t>(st.st_ctime);
  status->isFolder = S_ISDIR(st.st_mode) ? 1 : 0;
  status->isRegularFile = S_ISREG(st.st_mode) ? 1 : 0;
  return true;
}

void* PosixServices::OpenFile(const char* location, uint32_t /*flags*/) {
  if (location == nullptr) return nullptr;
  int fd;
  // A signal may interrupt open before it completes; only that failure is tried again, any other
  // returns null.
  do {
    fd = ::open(location, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  return new PosixFile{fd};
}

int64_t PosixServices::ReadFile(void* file, void* buffer, uint64_t size) {
  if (file == nullptr) return -1;
  const int fd = static_cast<PosixFile*>(file)->fd;
  // POSIX does not define read for counts above SSIZE_MAX, and the result has to fit ssize_t. The
  // cut merely turns such a request into a shorter read.
  if (size > static_cast<uint64_t>(SSIZE_MAX)) size = SSIZE_MAX;
  ssize_t n;
  do {
    n = ::read(fd, buffer, static_cast<size_t>(size));
  } while (n < 0 && errno == EINTR);
  // Zero passes through as end of file. A count below size is not topped up here, so the caller
  // has to go on reading.
  return n < 0 ? -1 : static_cast<int64_t>(n);
}

int64_t PosixServices::GetFileLength(void* file) {
  if (file == nullptr) return -1;
  struct stat st;
  // Asks the open descriptor, not the path, so the answer still fits this file after a rename or
  // replacement.
  if (::fstat(static_cast<PosixFile*>(file)->fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

void PosixServices::CloseFile(void* file) {
  if (file == nullptr) return;
  PosixFile* posix_file = static_cast<PosixFile*>(file);
  // No retry on EINTR: on Linux the descriptor is released either way.
  ::close(posix_file->fd);
  delete posix_file;
}

// ---- FaultServices ---------------------------------------------------------

void FaultServices::SetFaults(const std::string& location, const Faults& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces the location's earlier set instead of merging with it. Files already open are
  // affected too, since reads and length queries look the faults up again by location.
  faults_[location] = faults;
}

void FaultServices::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The counts and the table of open files stay as they are.
  faults_.clear();
}

int FaultServices::StatCount(const std::string& location) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // find leaves the map alone for a location not seen yet, which answers 0; operator[] would
  // insert an entry and cannot be used on a const map.
  auto it = counts_.find(location);
  return it == counts_.end() ? 0 : it->second.stats;
}

int FaultServices::OpenCount(const std::string& location) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counts_.find(location);
  return it == counts_.end() ? 0 : it->second.opens;
}

int FaultServices::CloseCount(const std::string& location) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counts_.find(location);
  return it == counts_.end() ? 0 : it->second.closes;
}

int FaultServices::ReadCount(const std::string& location) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counts_.find(location);
  return it == counts_.end() ? 0 : it->second.reads;
}

int FaultServices::OpenFiles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(open_files_.size());
}

// Callers must already hold mutex_: it is not recursive, so locking it again here would be
// undefined. The result is a copy, which StatFile goes on using after it has unlocked.
Faults FaultServices::FaultsFor(const std::string& location) const {
  auto it = faults_.find(location);
  return it == faults_.end() ? Faults() : it->second;
}

bool FaultServices::StatFile(const char* location, STAT_STRUCTURE* status) {
  if (location == nullptr) return target()->StatFile(location, status);
  Faults faults;
  int earlier_stats;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted even when the call is then made to fail. The value before the increment drives the
    // drift: with mtime_shift 10 and mtime_step 2, three successful first calls add 10, 12 and 14
    // to the modification time.
    earlier_stats = counts_[location].stats++;
    faults = FaultsFor(location);
  }
  if (faults.fail_stat) return false;
  if (!target()->StatFile(location, status)) return false;
  status->modificationTime += faults.mtime_shift + faults.mtime_step * earlier_stats;
  if (faults.stat_size) status->size = *faults.stat_size;
  return true;
}

void* FaultServices::OpenFile(const char* location, uint32_t flags) {
  if (location == nullptr) return target()->OpenFile(location, flags);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts attempts, so an open that fails is included; closes are counted only for handles that
    // were really handed out.
    counts_[location].opens++;
    if (FaultsFor(location).fail_open) return nullptr;
  }
  void* file = target()->OpenFile(location, flags);
  if (file != nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Later calls carry only the handle, so its location is kept here. The read counter starts at
    // 0 for each open, whereas counts_ sums over all handles of a location.
    open_files_[file] = OpenFileState{location, 0};
  }
  return file;
}

int64_t FaultServices::ReadFile(void* file, void* buffer, uint64_t size) {
  std::optional<int64_t> claim;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_files_.find(file);
    if (it != open_files_.end()) {
      OpenFileState& state = it->second;
      counts_[state.location].reads++;
      const Faults faults = FaultsFor(state.location);
      const int earlier_reads = state.reads++;
      // With reads_before_failure 2, the first two reads of this handle go on and the third and
      // later ones answer read_failure without reaching the target. A negative value turns this
      // fault off.
      if (faults.reads_before_failure >= 0 && earlier_reads >= faults.reads_before_failure) {
        return faults.read_failure;
      }
      if (faults.max_read >= 0 && size > static_cast<uint64_t>(faults.max_read)) {
        size = static_cast<uint64_t>(faults.max_read);
      }
      claim = faults.read_claim;
    }
  }
  const int64_t delivered = target()->ReadFile(file, buffer, size);
  // The target has filled the buffer and moved the file position by now; a claim changes only the
  // number reported, which may then differ from the bytes delivered.
  return claim ? *claim : delivered;
}

int64_t FaultServices::GetFileLength(void* file) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_files_.find(file);
    if (it != open_files_.end()) {
      const Faults faults = FaultsFor(it->second.location);
      if (faults.length) return *faults.length;
    }
  }
  return target()->GetFileLength(file);
}

void FaultServices::CloseFile(void* file) {
  {
    // Forgotten before the target closes it: afterwards the same pointer may
    // come back from another thread's OpenFile.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_files_.find(file);
    // A handle that is not in the table is left out of the counts but still reaches the target.
    if (it != open_files_.end()) {
      counts_[it->second.location].closes++;
      open_files_.erase(it);
    }
  }
  target()->CloseFile(file);
}

}  // namespace host
}  // namespace pdffolder
