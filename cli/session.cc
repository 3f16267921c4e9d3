// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <ctime>
#include <mutex>
#include <utility>

namespace pdffolder {
namespace cli {

namespace {
std::mutex stderr_mutex;    // keeps lines of concurrent workers whole
size_t progress_width = 0;  // of the progress line on stderr; 0 when none is shown
bool to_syslog = false;     // set once, before any thread
// While true, Log drops this thread's add-on messages before they reach last_message, stderr or
// the message count.
thread_local bool muted = false;
thread_local std::string last_message;  // the add-on's, from this thread
std::atomic<int> stdout_error{0};  // errno of the first failed write to stdout

// REQUIRES: stderr_mutex held.
void ClearProgress() {
  // Blanks between two carriage returns wipe the line and leave the cursor at its start, ready for
  // the text that follows.
  if (progress_width == 0) return;
  std::fprintf(stderr, "\r%s\r", std::string(progress_width, ' ').c_str());
  progress_width = 0;
}

// What a handle of ToolServices stands for: a file of the host, or an input
// held in memory.
struct ToolFile {
  // OpenFile sets just one of posix, bytes and open_file, and the other methods tell the kinds
  // apart by which shared pointer is set; with neither, the handle is posix.
  void* posix = nullptr;
  std::shared_ptr<const std::string> bytes;
  std::shared_ptr<const Session::ServedFile> open_file;
  // Position of the next read for bytes and open_file; a posix handle is passed on without it.
  size_t offset = 0;
};

// Why the file of this type is no PDF file to read, or null when it may be
// one. Decided on the status alone, so a device is never opened.
const char* RefusalOf(mode_t mode) {
  // A named pipe is let through here: ResolveInput reads it into memory, while CheckInputStatus
  // refuses it itself.
  if (S_ISDIR(mode)) return "is a directory, not a PDF file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a PDF file";
  if (S_ISSOCK(mode)) return "is a socket, not a PDF file";
  return nullptr;
}

// Called once a size is known to be unacceptable: any positive size is worded as too large.
std::string SizeRefusal(int64_t size) {
  if (size == 0) return "is empty, not a PDF file";
  if (size < 0) return "its size cannot be read";
  return std::to_string(size) + " bytes: the add-on reads PDF files of at most 256 MiB (" +
         std::to_string(kMaxPdfSize) + " bytes)";
}

// Reads fd to its end, or until bytes holds more than the add-on's limit.
bool ReadWhole(int fd, const std::string& shown, std::string* bytes) {
  char buffer[65536];
  // Passing the limit ends the loop with true, so the caller has to check the size. The excess is
  // at most one buffer, which keeps an endless stream from filling memory.
  while (static_cast<int64_t>(bytes->size()) <= kMaxPdfSize) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      PrintError(shown + ": " + std::strerror(errno));
      return false;
    }
    bytes->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

namespace {

// text as one line on stderr after prefix, where the progress line was; or
// to syslog at priority, which names the program itself.
void WriteLine(int priority, const char* prefix, const std::string& text) {
  // The text goes in as an argument, not as the format, since file names in it may hold percent
  // signs.
  if (to_syslog) {
    syslog(priority, "%s", text.c_str());
    return;
  }
  std::lock_guard<std::mutex> lock(stderr_mutex);
  ClearProgress();
  std::fprintf(stderr, "%s%s\n", prefix, text.c_str());
}

}  // namespace

void PrintError(const std::string& text) { WriteLine(LOG_ERR, "pdffolder: ", text); }

void PrintDiagnostic(const std::string& line) { WriteLine(LOG_INFO, "", line); }

void ShowProgress(const std::string& line) {
  std::lock_guard<std::mutex> lock(stderr_mutex);
  // Blanks cover what a longer line before left behind: 9 characters after 12 need 3.
  const size_t pad = progress_width > line.size() ? progress_width - line.size() : 0;
  std::fprintf(stderr, "\r%s%s", line.c_str(), std::string(pad, ' ').c_str());
  std::fflush(stderr);
  // At least 1, because 0 means that no line is shown; EndProgress would otherwise skip the
  // newline after an empty one.
  progress_width = std::max<size_t>(line.size(), 1);
}

// Leaves the last progress line standing and moves below it, where ClearProgress wipes it.
void EndProgress() {
  std::lock_guard<std::mutex> lock(stderr_mutex);
  if (progress_width == 0) return;
  std::fputc('\n', stderr);
  progress_width = 0;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  // write may take only part of the data, so each round goes on from where the last one stopped.
  // On false, errno tells why, and some bytes may already be out.
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

void KeepStdoutError(int error) {
  // The exchange succeeds only while no error is stored, so the first failure is the one reported.
  // An errno of 0 is stored as EIO, as 0 would read as success.
  int none = 0;
  stdout_error.compare_exchange_strong(none, error != 0 ? error : EIO);
}

}  // namespace

bool PrintOut(const char* format, ...) {
  // Cleared so that a failure which sets no errno is not blamed on an older one.
  errno = 0;
  std::va_list args;
  va_start(args, format);
  const int printed = std::vprintf(format, args);
  va_end(args);
  if (printed < 0) KeepStdoutError(errno);
  // False also after an earlier failure, so a caller can stop at any later line.
  return stdout_error.load() == 0;
}

bool FlushOut() {
  errno = 0;
  // ferror catches a write that failed while the buffer was being emptied earlier, even when this
  // flush has nothing left to do.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) KeepStdoutError(errno);
  return stdout_error.load() == 0;
}

bool FinishOutput() {
  FlushOut();
  // PrintOut and FlushOut only record the error; it is put into words here, so a command should
  // end with this call.
  const int error = stdout_error.load();
  if (error == 0) return true;
  PrintError(std::string("standard output: ") + std::strerror(error));
  return false;
}

// A regular file given by name is only checked and stays on disk, with bytes null. Standard input,
// even when redirected from a regular file, and named pipes are read whole into bytes, because the
// add-on asks for sizes and opens files by location.
bool ResolveInput(const std::string& typed, Input* input) {
  input->shown = typed;
  input->bytes = nullptr;
  const bool standard_input = typed == "-";
  struct stat st;
  if ((standard_input ? fstat(STDIN_FILENO, &st) : stat(typed.c_str(), &st)) != 0) {
    PrintError(typed + ": " + std::strerror(errno));
    return false;
  }
  if (S_ISREG(st.st_mode) && !standard_input) return CheckInputStatus(typed, st);
  if (standard_input && isatty(STDIN_FILENO)) {
    PrintError("-: standard input is a terminal; give the PDF file through a pipe or <");
    return false;
  }
  // Standard input may be any stream that reads, as it is for cat.
  const char* refusal = standard_input ? nullptr : RefusalOf(st.st_mode);
  if (refusal != nullptr) {
    PrintError(typed + ": " + refusal);
    return false;
  }
  int fd = STDIN_FILENO;
  if (!standard_input) {
    // A named pipe opens once a writer has come, as for cat.
    do {
      fd = open(typed.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      PrintError(typed + ": " + std::strerror(errno));
      return false;
    }
  }
  auto bytes = std::make_shared<std::string>();
  // A file given as standard input tells its size: one allocation for it.
  if (S_ISREG(st.st_mode) && st.st_size <= kMaxPdfSize) {
    // The size is only a hint for the allocation: ReadWhole still reads to the end if the file has
    // grown.
    bytes->reserve(static_cast<size_t>(st.st_size) + 1);
  }
  const bool read = ReadWhole(fd, typed, bytes.get());
  // Standard input was not opened here and stays open.
  if (fd != STDIN_FILENO) close(fd);
  if (!read) return false;
  const int64_t size = static_cast<int64_t>(bytes->size());
  // Reading stopped just past the limit, so the true size is unknown and the message gives none.
  if (size == 0 || size > kMaxPdfSize) {
    PrintError(typed + ": " + (size == 0 ? SizeRefusal(0)
                                         : "more than 256 MiB: the add-on reads PDF files of "
                                           "at most 256 MiB"));
    return false;
  }
  input->bytes = std::move(bytes);
  // The moment of reading stands in for file times; StatFile reports it for all three.
  input->time = static_cast<int64_t>(std::time(nullptr));
  return true;
}

// Rewrites the add-on's message around the first location, in map order, that it quotes. before
// and after are the text on either side of the quotes, and their shape selects the wording.
// Searching with the quotes keeps "/a/b" from matching inside "/a/b.pdf".
std::string ExplainAddonMessage(const std::string& text,
                                const std::map<std::string, std::string>& locations) {
  for (const auto& [location, shown] : locations) {
    const std::string quoted = "\"" + location + "\"";
    const size_t at = text.find(quoted);
    if (at == std::string::npos) continue;
    const std::string before = text.substr(0, at);
    const std::string after = text.substr(at + quoted.size());
    auto starts = [](const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; };
    auto ends = [](const std::string& s, const std::string& suffix) {
      return s.size() >= suffix.size() &&
             s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    // Has to precede the general ": " case, which would match this message as well.
    if (before.empty() && after == ": password protected") {
      // The password is read from standard input: on a command line it would
      // stay in the shell's history and show in ps.
      return shown + after + "; to make a copy of a file of your own without it: qpdf --decrypt "
             "--password-file=- " + (shown == "-" ? std::string("FILE.pdf") : shown) +
             " decrypted.pdf";
    }
    if (before.empty() && starts(after, ": ")) return shown + after;
    if (before == "Failed to open " && after.empty()) return shown + ": cannot be opened";
    if (before == "Refusing " && starts(after, ", size ") && ends(after, " bytes")) {
      // 7 and 6 are the lengths of ", size " and " bytes": from ", size 300000000 bytes" this cuts
      // "300000000".
      const std::string size = after.substr(7, after.size() - 7 - 6);
      return shown + ": " + SizeRefusal(std::atoll(size.c_str()));
    }
    if (starts(before, "Read ") && ends(before, " from ") && after.empty()) {
      // 5 and 6 strip "Read " and " from ": "Read 10 bytes from " leaves "10 bytes".
      return shown + ": could read only " + before.substr(5, before.size() - 5 - 6);
    }
    // "Page 3 of " loses 5 characters in front and 4 behind, which leaves "3".
    if (starts(before, "Page ") && ends(before, " of ") && starts(after, " did not render")) {
      // The reason, where the add-on gives one, follows as it came.
      return shown + ": page " + before.substr(5, before.size() - 5 - 4) + after;
    }
    // A known location in a message of another shape: the text is kept whole, with the shown name
    // in front.
    return shown + ": " + text;
  }
  return text;
}

void ReportToSyslog() { to_syslog = true; }

// Lasts for the rest of the thread's life, as nothing sets muted back.
void Session::MuteThisThread() { muted = true; }

// Stays until this thread's next message and is not cleared by a success, so it does not prove
// that the latest call failed.
std::string Session::LastMessageOfThisThread() { return last_message; }

// Takes over fd, which the destructor closes.
Session::ServedFile::ServedFile(int fd_in, const struct stat& status_in, std::string shown_in)
    : fd(fd_in), status(status_in), shown(std::move(shown_in)) {}

// Runs when the last shared pointer goes. Each ToolFile reading the file holds one, so its handles
// stay readable after StopServing.
Session::ServedFile::~ServedFile() { close(fd); }

void Session::ServeOpenFile(const std::string& location_text,
                            std::shared_ptr<const ServedFile> file) {
  std::lock_guard<std::mutex> lock(services_.open_files_mutex);
  // Replaces a file already served at this location; handles opened on the old one keep it.
  services_.open_files[location_text] = std::move(file);
}

void Session::StopServing(const std::string& location_text) {
  // Must stay declared before the lock: locals are destroyed in reverse order, so the mutex is
  // released before this pointer may close the file.
  std::shared_ptr<const ServedFile> going;  // closed outside the lock
  std::lock_guard<std::mutex> lock(services_.open_files_mutex);
  const auto served = services_.open_files.find(location_text);
  if (served == services_.open_files.end()) return;
  going = std::move(served->second);
  services_.open_files.erase(served);
}

std::shared_ptr<const Session::ServedFile> Session::ToolServices::FindOpenFile(
    const char* location) {
  if (location == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(open_files_mutex);
  const auto served = open_files.find(location);
  // The returned pointer shares ownership, so the file stays open for the caller even if
  // StopServing runs right after the lock is released.
  return served == open_files.end() ? nullptr : served->second;
}

void Session::ToolServices::Log(int32_t level, const char* text) {
  if (level < 3 || muted) return;
  last_message = text != nullptr ? text : "";
  // A copy, joined with the names of the open files under their lock, so that the lock is not held
  // while the message is worded and printed.
  std::map<std::string, std::string> names = shown_names;
  {
    std::lock_guard<std::mutex> lock(open_files_mutex);
    for (const auto& [location, file] : open_files) names[location] = file->shown;
  }
  PrintError(ExplainAddonMessage(text != nullptr ? text : "", names));
  ++messages_;
}

bool Session::ToolServices::StatFile(const char* location, STAT_STRUCTURE* status) {
  // Open files come first, then inputs in memory, then the disk; OpenFile looks in the same order,
  // so status and contents come from the same source. The figures are those saved with the
  // descriptor, as in GetFileLength.
  if (const std::shared_ptr<const ServedFile> file = FindOpenFile(location)) {
    if (status == nullptr) return false;
    status->size = static_cast<uint64_t>(file->status.st_size);
    status->timeA = file->status.st_atime;
    status->modificationTime = file->status.st_mtime;
    status->timeB = file->status.st_ctime;
    status->isFolder = 0;
    status->isRegularFile = 1;
    return true;
  }
  const auto input = location != nullptr ? inputs.find(location) : inputs.end();
  if (input == inputs.end()) return PosixServices::StatFile(location, status);
  if (status == nullptr) return false;
  status->size = input->second.bytes->size();
  status->timeA = status->modificationTime = status->timeB = input->second.time;
  status->isFolder = 0;
  status->isRegularFile = 1;
  return true;
}

void* Session::ToolServices::OpenFile(const char* location, uint32_t flags) {
  // Freed by itself if the open below fails. On success release() hands it to the caller as the
  // handle, and CloseFile takes it back.
  auto file = std::make_unique<ToolFile>();
  const auto input = location != nullptr ? inputs.find(location) : inputs.end();
  if ((file->open_file = FindOpenFile(location))) {
    // Read at offsets of its own: the descriptor is shared.
  } else if (input != inputs.end()) {
    // Shares the string instead of copying it: many handles can read one input, each at its own
    // offset.
    file->bytes = input->second.bytes;
  } else {
    file->posix = PosixServices::OpenFile(location, flags);
    if (file->posix == nullptr) return nullptr;
  }
  return file.release();
}

int64_t Session::ToolServices::ReadFile(void* handle, void* buffer, uint64_t size) {
  if (handle == nullptr) return -1;
  ToolFile* file = static_cast<ToolFile*>(handle);
  if (file->open_file) {
    ssize_t n;
    do {
      // Capped because the count comes back in a signed ssize_t.
      n = pread(file->open_file->fd, buffer, static_cast<size_t>(std::min<uint64_t>(size, SSIZE_MAX)),
                static_cast<off_t>(file->offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    // A short read is returned as it is, and 0 marks the end of the file.
    file->offset += static_cast<size_t>(n);
    return n;
  }
  if (!file->bytes) return PosixServices::ReadFile(file->posix, buffer, size);
  // offset never passes the end, as each read adds no more than what was left, so the subtraction
  // cannot wrap. With 100 bytes and offset 90, a request for 64 gets 10, and the next gets 0.
  const size_t count =
      static_cast<size_t>(std::min<uint64_t>(size, file->bytes->size() - file->offset));
  std::memcpy(buffer, file->bytes->data() + file->offset, count);
  file->offset += count;
  return static_cast<int64_t>(count);
}

int64_t Session::ToolServices::GetFileLength(void* handle) {
  if (handle == nullptr) return -1;
  ToolFile* file = static_cast<ToolFile*>(handle);
  if (file->open_file) return static_cast<int64_t>(file->open_file->status.st_size);
  if (!file->bytes) return PosixServices::GetFileLength(file->posix);
  return static_cast<int64_t>(file->bytes->size());
}

void Session::ToolServices::CloseFile(void* handle) {
  if (handle == nullptr) return;
  // Deleting the ToolFile drops its share of bytes or open_file; only a posix handle needs a close
  // of its own.
  std::unique_ptr<ToolFile> file(static_cast<ToolFile*>(handle));
  if (!file->bytes && !file->open_file) PosixServices::CloseFile(file->posix);
}

void Session::Serve(const Input& input, const std::string& location_text) {
  // The name is kept for files on disk too, since Log needs it to word messages. Both maps are
  // read without a lock, so inputs must be registered before the add-on works on other threads.
  services_.shown_names[location_text] = input.shown;
  if (input.bytes) services_.inputs[location_text] = input;
}

std::unique_ptr<Session> Session::Start(const std::string& addon_path) {
  std::unique_ptr<Session> session(new Session());
  std::string error;
  // The add-on's host gets the address of a member of the session; the session lives on the heap,
  // so returning it does not move services_.
  session->hosted_ = host::HostedAddon::Load(addon_path, &session->services_, &error);
  if (!session->hosted_) {
    PrintError(error + " (use --addon PATH)");
    return nullptr;
  }
  return session;
}

int Session::Fail(int mark, const std::string& text) const {
  // Prints text only if Mark() still gives the value the caller took earlier. The result is 1
  // either way, the tool's failure status, so a command can return it directly.
  if (Mark() == mark) PrintError(text);
  return 1;
}

std::string DefaultAddonPath() {
  char exe[4096];
  // readlink adds no terminating zero, so the string below is built from the length.
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (length <= 0) return "libpdffolder.so";
  std::string dir(exe, static_cast<size_t>(length));
  const size_t slash = dir.rfind('/');
  // A tool at "/pdffolder" gives an empty dir, and the path below still comes out right as
  // "/libpdffolder.so".
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
  const std::string beside = dir + "/libpdffolder.so";
#ifdef PDFFOLDER_INSTALLED_ADDON_DIR
  // An installed tool finds the add-on where it was installed, relative to
  // the tool's own directory so that the whole tree may move.
  struct stat st;
  if (stat(beside.c_str(), &st) != 0) {
    const std::string installed = dir + "/" PDFFOLDER_INSTALLED_ADDON_DIR "/libpdffolder.so";
    // Taken only if it exists. With neither file there, the path beside the tool is returned, and
    // the failure shows when the add-on is loaded.
    if (stat(installed.c_str(), &st) == 0) return installed;
  }
#endif
  return beside;
}

bool CheckInputFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    PrintError(path + ": " + std::strerror(errno));
    return false;
  }
  return CheckInputStatus(path, st);
}

// Type, then permission, then size, so that a directory is called a directory whatever its size.
// ResolveInput comes here only with regular files; the refusal of pipes serves callers such as
// CheckInputFile, which read nothing into memory.
bool CheckInputStatus(const std::string& path, const struct stat& st) {
  const char* refusal = RefusalOf(st.st_mode);
  if (refusal == nullptr && S_ISFIFO(st.st_mode)) refusal = "is a pipe, not a regular file";
  if (refusal != nullptr) {
    PrintError(path + ": " + refusal);
    return false;
  }
  if (access(path.c_str(), R_OK) != 0) {
    PrintError(path + ": " + std::strerror(errno));
    return false;
  }
  // A file of exactly kMaxPdfSize bytes passes, as it does in ResolveInput.
  if (st.st_size == 0 || st.st_size > kMaxPdfSize) {
    PrintError(path + ": " + SizeRefusal(st.st_size));
    return false;
  }
  return true;
}

}  // namespace cli
}  // namespace pdffolder
