// One loaded add-on with one file-system instance, as the tool's commands
// and its mount use them: the stand-in host serves the local file system, and
// every message that the add-on logs at level 3 or above is reported as one
// line (PrintError).
//
// The instance may be called from several threads at once (extract and the
// mount do).
#ifndef PDFFOLDER_CLI_SESSION_H_
#define PDFFOLDER_CLI_SESSION_H_

#include <atomic>
#include <memory>
#include <string>

#include "host/hosted_addon.h"
#include "host/posix_services.h"

namespace pdffolder {
namespace cli {

// Prints "pdffolder: <text>" on stderr, or logs text to syslog (LOG_ERR)
// once ReportToSyslog has been called.
void PrintError(const std::string& text);
// For a process in the background, whose stderr nobody reads. The caller
// opens the log. REQUIRES: no other thread runs yet.
void ReportToSyslog();

class Session {
 public:
  // Loads the add-on at addon_path and creates an instance; on failure
  // prints one line and returns null.
  static std::unique_ptr<Session> Start(const std::string& addon_path);

  host::VfsInstance& vfs() { return hosted_->vfs(); }

  // Reports that an operation failed: prints "pdffolder: <text>" unless the
  // add-on has explained itself since mark (a value of Mark()). Returns 1,
  // the tool's exit status for every failure.
  int Fail(int mark, const std::string& text) const;
  int Mark() const { return services_.messages(); }

  // From now on the add-on's messages from the calling thread are dropped
  // and not counted: for a thread that works ahead of what was asked (the
  // mount's read-ahead), whose failures the one who asks will hear of.
  static void MuteThisThread();

 private:
  // The local file system, with the add-on's messages on stderr.
  class ToolServices : public host::PosixServices {
   public:
    ToolServices() : PosixServices(nullptr) {}
    void Log(int32_t level, const char* text) override;
    int messages() const { return messages_.load(); }

   private:
    std::atomic<int> messages_{0};
  };

  Session() = default;

  ToolServices services_;
  std::unique_ptr<host::HostedAddon> hosted_;  // goes before the services it calls
};

// The add-on beside the running tool, or else the one installed with it
// (lib/<multiarch>/pdffolder/ beside the tool's bin/).
std::string DefaultAddonPath();

// Checks that path names a readable ordinary file before the add-on sees it,
// so that a missing file gets the system's own words. Prints one line and
// returns false otherwise.
bool CheckInputFile(const std::string& path);

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_SESSION_H_
