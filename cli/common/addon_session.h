// SPDX-License-Identifier: GPL-2.0-or-later
// One loaded add-on with one file-system instance, as the tool's commands
// and its mount use them: the stand-in host serves the local file system, and
// the PDF files read whole from a pipe (Serve), and every message that the
// add-on logs at level 3 or above is reported as one line (PrintError), in
// the tool's shape "FILE: reason" for the files named with Serve.
//
// The instance may be called from several threads at once (extract and the
// mount do).
#ifndef PDFFOLDER_CLI_COMMON_ADDON_SESSION_H_
#define PDFFOLDER_CLI_COMMON_ADDON_SESSION_H_

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cli/common/input.h"
#include "host/hosted_addon.h"
#include "host/posix_services.h"

namespace pdffolder {
namespace cli {

// text with every control character ('\n', ESC...) as '?': a message that
// came from elsewhere (a render process a PDF may have taken over) can
// neither forge a line of the tool's nor send a terminal its commands.
std::string Printable(const std::string& text);

// The add-on's message text in the tool's shape, "FILE: reason", when it
// names one of locations (location text -> the name the user typed); else
// text as it is. Whatever of it is the add-on's is made Printable; the name
// stays as the user typed it.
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

  // An open descriptor, closed when the last share goes.
  struct Descriptor {
    explicit Descriptor(int fd_in) : fd(fd_in) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    const int fd;
  };
  // A file the caller opened, served under location texts of its own while
  // it is registered (ServeOpenFile): the add-on stats and reads that very
  // file, with the status it had when it was opened, whatever becomes of its
  // path meanwhile (the mount's versions of its PDF file). The add-on reads
  // through the descriptor that descriptor() gives when the add-on opens the
  // file, held until it closes it (null: the add-on's open fails), so that
  // the caller may let its descriptor go while the add-on does not read.
  struct ServedFile {
    ServedFile(const struct stat& status, std::string shown,
               std::function<std::shared_ptr<const Descriptor>()> descriptor);
    // A file that keeps its descriptor fd (taken) for as long as it is.
    ServedFile(int fd, const struct stat& status, std::string shown);
    ServedFile(const ServedFile&) = delete;
    ServedFile& operator=(const ServedFile&) = delete;
    const struct stat status;
    const std::string shown;  // as typed, for the add-on's messages
    const std::function<std::shared_ptr<const Descriptor>()> descriptor;
  };
  // Unlike Serve, these two may be called at any time from any thread.
  void ServeOpenFile(const std::string& location_text, std::shared_ptr<const ServedFile> file);
  void StopServing(const std::string& location_text);

  // From now on the add-on's messages go to sink instead of stderr: the
  // text as the add-on wrote it, and for a page that did not render the
  // reason the tool finds (else empty). For a render process, whose tool
  // says them. REQUIRES: no call into the add-on has started yet.
  using MessageSink =
      std::function<void(int32_t level, const std::string& text, const std::string& reason)>;
  void SendMessagesTo(MessageSink sink) { services_.sink = std::move(sink); }

  // Says a message of the add-on that ran elsewhere (a render process), with
  // the reason found there, as if this session's add-on had logged it: from
  // the thread it belongs to, muted or counted as the add-on's own are.
  void Say(int32_t level, const std::string& text, const std::string& reason);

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
    // When text is the add-on's "did not render" for one of names, why
    // that page failed, as the tool finds it (cli/common/render_failure.h);
    // else empty.
    std::string WhyNotRendered(const std::string& text,
                               const std::map<std::string, std::string>& names);
    // Location texts -> the names shown for them, of the inputs and the
    // files served.
    std::map<std::string, std::string> Names();
    void Print(const std::map<std::string, std::string>& names, const std::string& text,
               const std::string& reason);

    std::map<std::string, std::string> shown_names;  // location text -> as typed
    std::map<std::string, Input> inputs;             // location text -> bytes
    MessageSink sink;

    std::mutex open_files_mutex;
    std::map<std::string, std::shared_ptr<const ServedFile>> open_files;  // location text ->

    std::atomic<int> messages_{0};

   private:
    std::shared_ptr<const ServedFile> FindOpenFile(const char* location);
  };

  Session() = default;

  ToolServices services_;
  std::unique_ptr<host::HostedAddon> hosted_;  // goes before the services it calls
};

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_COMMON_ADDON_SESSION_H_
