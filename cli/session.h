// SPDX-License-Identifier: GPL-2.0-or-later
// One loaded add-on with one file-system instance, as the tool's commands
// and its mount use them: the stand-in host serves the local file system, and
// the PDF files read whole from a pipe (Serve), and every message that the
// add-on logs at level 3 or above is reported as one line (PrintError), in
// the tool's shape "FILE: reason" for the files named with Serve.
//
// The instance may be called from several threads at once (extract and the
// mount do).
#ifndef PDFFOLDER_CLI_SESSION_H_
#define PDFFOLDER_CLI_SESSION_H_

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/hosted_addon.h"
#include "host/posix_services.h"

namespace pdffolder {
namespace cli {

// Prints "pdffolder: <text>" on stderr, or logs text to syslog (LOG_ERR)
// once ReportToSyslog has been called. A progress line on stderr is cleared
// first.
void PrintError(const std::string& text);
// Prints line on stderr as it is, after clearing a progress line: for
// poppler's own diagnostics.
void PrintDiagnostic(const std::string& line);
// Draws line in place of the last progress line on stderr (a terminal).
void ShowProgress(const std::string& line);
// Ends a progress line that is shown, keeping it on the screen.
void EndProgress();

// Writes all of data to fd, retrying after signals. False with errno set.
bool WriteAll(int fd, const void* data, size_t size);

// printf to standard output. A failed write keeps its errno for
// FinishOutput, since stdio reports the failure only later, when errno has
// long since been overwritten. False once any write to standard output has
// failed. Thread-safe as printf is.
bool PrintOut(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Flushes stdout. False once any write to standard output has failed.
bool FlushOut();

// Flushes stdout; on a failed write reports it, with the cause of the first
// failure, and returns false.
bool FinishOutput();
// For a process in the background, whose stderr nobody reads. The caller
// opens the log. REQUIRES: no other thread runs yet.
void ReportToSyslog();

// What the user named as the PDF file, as a command serves it.
struct Input {
  std::string shown;  // as typed: every message names the file so
  // The bytes of a pipe or of standard input, read whole; null for a regular
  // file, which the host reads where it is.
  std::shared_ptr<const std::string> bytes;
  int64_t time = 0;  // when the bytes were read
};

// The PDF files that the add-on reads: its limit, in bytes.
constexpr int64_t kMaxPdfSize = 256 << 20;

// Resolves what the user typed: "-" is standard input, a pipe is read whole
// (up to kMaxPdfSize), a regular file is checked and left where it is;
// directories, devices and sockets are refused without being opened. Prints
// one line and returns false when the file cannot be used.
bool ResolveInput(const std::string& typed, Input* input);

// The add-on's message text in the tool's shape, "FILE: reason", when it
// names one of locations (location text -> the name the user typed); else
// text as it is.
std::string ExplainAddonMessage(const std::string& text,
                                const std::map<std::string, std::string>& locations);

class Session {
 public:
  // Loads the add-on at addon_path and creates an instance; on failure
  // prints one line and returns null.
  static std::unique_ptr<Session> Start(const std::string& addon_path);

  host::VfsInstance& vfs() { return hosted_->vfs(); }

  // Lets the add-on find input under location_text (the input's own name, or
  // another text for the same file): its bytes when it was read whole, and
  // the add-on's messages about it name it as the user typed it.
  // REQUIRES: no call into the add-on has started yet.
  void Serve(const Input& input, const std::string& location_text);

  // A file the caller opened, served under location texts of its own while
  // it is registered (ServeOpenFile): the add-on stats and reads that very
  // file, with the status it had when it was opened, whatever becomes of its
  // path meanwhile (the mount's versions of its PDF file). The descriptor is
  // closed when the last share goes.
  struct ServedFile {
    ServedFile(int fd, const struct stat& status, std::string shown);
    ~ServedFile();
    ServedFile(const ServedFile&) = delete;
    ServedFile& operator=(const ServedFile&) = delete;
    const int fd;
    const struct stat status;
    const std::string shown;  // as typed, for the add-on's messages
  };
  // Unlike Serve, these two may be called at any time from any thread.
  void ServeOpenFile(const std::string& location_text, std::shared_ptr<const ServedFile> file);
  void StopServing(const std::string& location_text);

  // Reports that an operation failed: prints "pdffolder: <text>" unless the
  // add-on has explained itself since mark (a value of Mark()). Returns 1,
  // the tool's exit status for every failure.
  int Fail(int mark, const std::string& text) const;
  int Mark() const { return services_.messages(); }

  // From now on the add-on's messages from the calling thread are dropped
  // and not counted: for a thread that works ahead of what was asked (the
  // mount's read-ahead), whose failures the one who asks will hear of.
  static void MuteThisThread();
  // The add-on's last message (level 3 or above, as it wrote it) from the
  // calling thread; empty when there was none. For a caller that must tell
  // failures apart (a password from damage).
  static std::string LastMessageOfThisThread();

 private:
  // The local file system and the inputs read whole, with the add-on's
  // messages on stderr. The inputs are set before the add-on runs, and only
  // read after that, from any thread.
  class ToolServices : public host::PosixServices {
   public:
    ToolServices() : PosixServices(nullptr) {}
    void Log(int32_t level, const char* text) override;
    bool StatFile(const char* location, STAT_STRUCTURE* status) override;
    void* OpenFile(const char* location, uint32_t flags) override;
    int64_t ReadFile(void* file, void* buffer, uint64_t size) override;
    int64_t GetFileLength(void* file) override;
    void CloseFile(void* file) override;
    int messages() const { return messages_.load(); }

    std::map<std::string, std::string> shown_names;  // location text -> as typed
    std::map<std::string, Input> inputs;             // location text -> bytes

    std::mutex open_files_mutex;
    std::map<std::string, std::shared_ptr<const ServedFile>> open_files;  // location text ->

   private:
    std::shared_ptr<const ServedFile> FindOpenFile(const char* location);

    std::atomic<int> messages_{0};
  };

  Session() = default;

  ToolServices services_;
  std::unique_ptr<host::HostedAddon> hosted_;  // goes before the services it calls
};

// The add-on beside the running tool, or else the one installed with it
// (lib/<multiarch>/pdffolder/ beside the tool's bin/).
std::string DefaultAddonPath();

// Checks that path names a readable regular file of a size that the add-on
// reads before the add-on sees it, so that a missing file gets the system's
// own words and a device is never opened. Prints one line and returns false
// otherwise.
bool CheckInputFile(const std::string& path);
// The same for a file whose status (stat(2)) is known.
bool CheckInputStatus(const std::string& path, const struct stat& st);

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_SESSION_H_
