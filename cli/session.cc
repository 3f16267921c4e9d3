#include "cli/session.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace pdffolder {
namespace cli {

namespace {
std::mutex stderr_mutex;  // keeps lines of concurrent workers whole
bool to_syslog = false;   // set once, before any thread
thread_local bool muted = false;
}  // namespace

void PrintError(const std::string& text) {
  if (to_syslog) {
    syslog(LOG_ERR, "%s", text.c_str());
    return;
  }
  std::lock_guard<std::mutex> lock(stderr_mutex);
  std::fprintf(stderr, "pdffolder: %s\n", text.c_str());
}

void ReportToSyslog() { to_syslog = true; }

void Session::MuteThisThread() { muted = true; }

void Session::ToolServices::Log(int32_t level, const char* text) {
  if (level < 3 || muted) return;
  PrintError(text != nullptr ? text : "");
  ++messages_;
}

std::unique_ptr<Session> Session::Start(const std::string& addon_path) {
  std::unique_ptr<Session> session(new Session());
  std::string error;
  session->hosted_ = host::HostedAddon::Load(addon_path, &session->services_, &error);
  if (!session->hosted_) {
    PrintError(error + " (use --addon PATH)");
    return nullptr;
  }
  return session;
}

int Session::Fail(int mark, const std::string& text) const {
  if (Mark() == mark) PrintError(text);
  return 1;
}

std::string DefaultAddonPath() {
  char exe[4096];
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (length <= 0) return "libpdffolder.so";
  std::string dir(exe, static_cast<size_t>(length));
  const size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
  const std::string beside = dir + "/libpdffolder.so";
#ifdef PDFFOLDER_INSTALLED_ADDON_DIR
  // An installed tool finds the add-on where it was installed, relative to
  // the tool's own directory so that the whole tree may move.
  struct stat st;
  if (stat(beside.c_str(), &st) != 0) {
    const std::string installed = dir + "/" PDFFOLDER_INSTALLED_ADDON_DIR "/libpdffolder.so";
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
  if (S_ISDIR(st.st_mode)) {
    PrintError(path + ": is a directory, not a PDF file");
    return false;
  }
  if (access(path.c_str(), R_OK) != 0) {
    PrintError(path + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace cli
}  // namespace pdffolder
