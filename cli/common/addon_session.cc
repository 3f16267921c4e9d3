// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/common/addon_session.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cli/common/arguments.h"
#include "cli/common/output.h"
#include "cli/common/render_failure.h"

namespace pdffolder {
namespace cli {

namespace {

// Set by MuteThisThread and not set back here: from then on Log and Say drop everything this
// thread would report, and other threads are not affected.
thread_local bool muted = false;
thread_local std::string last_message;  // the add-on's, from this thread

// The add-on stats a PDF first thing whenever it is asked for a page, and
// logs a page that did not render right after trying: the time since this
// thread's last stat of that location is how long the attempt took.
struct LastStat {
  std::string location;
  std::chrono::steady_clock::time_point at;
};
thread_local LastStat last_stat;

// What a handle of ToolServices stands for: a file of the host, or an input
// held in memory.
struct ToolFile {
  // An open handle has one source: posix, bytes or open_file. ReadFile, GetFileLength and
  // CloseFile choose their way by which of them is set.
  void* posix = nullptr;
  std::shared_ptr<const InputBytes> bytes;
  std::shared_ptr<const Session::ServedFile> open_file;
  // Holding the descriptor here lets a handle read on after StopServing has dropped the location.
  std::shared_ptr<const Session::Descriptor> open_fd;  // open_file's, while open
  size_t offset = 0;
};

// name as one word of a shell command line that reads it as a file, not
// as an option: quoted where the shell would split or expand it.
std::string ShellWord(const std::string& name) {
  // "-a.pdf" becomes "./-a.pdf" before it is quoted, since quotes alone would not keep a program
  // from taking it as an option.
  return ShellQuoted(name.rfind('-', 0) == 0 ? "./" + name : name);
}

}  // namespace

// Control bytes become question marks, so that a file name can neither break a message's single
// line nor send escape sequences to the terminal. The cast matters where char is signed: bytes
// from 0x80 up, as in UTF-8 names, would otherwise count as below 0x20.
std::string Printable(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return shown;
}

// Looks for a known location in quotes and rewrites the message around the name the user knows it
// by. The text before and after the quotes decides which form it takes; a message of no known form
// is kept whole behind that name, and one that names no known location is only made printable.
std::string ExplainAddonMessage(const std::string& text,
                                const std::map<std::string, std::string>& locations) {
  for (const auto& [location, shown] : locations) {
    const std::string quoted = "\"" + location + "\"";
    const size_t at = text.find(quoted);
    if (at == std::string::npos) continue;
    const std::string before = Printable(text.substr(0, at));
    const std::string after = Printable(text.substr(at + quoted.size()));
    auto starts = [](const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; };
    auto ends = [](const std::string& s, const std::string& suffix) {
      return s.size() >= suffix.size() &&
             s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (before.empty() && after == ": password protected") {
      // The password reaches qpdf through a pipe: on a command line it would
      // stay in the shell's history and show in ps. read and printf are bash's
      // own, run by no new program; read -s shows nothing of what is typed.
      return shown + after +
             "; to read it, decrypt it into a pipe, which in bash asks for the password "
             "without showing it (pages of a PDF read from a pipe are not kept on disk): "
             "(IFS= read -rsp 'Password: ' pw </dev/tty; echo >&2; printf '%s\\n' \"$pw\") | "
             "qpdf --decrypt --password-file=- " +
             (shown == "-" ? std::string("FILE.pdf") : ShellWord(shown)) + " - | " +
             CommandReadingStdin(shown);
    }
    // Has to come after the password case, which this test would match as well.
    if (before.empty() && starts(after, ": ")) return shown + after;
    if (before == "Failed to open " && after.empty()) return shown + ": cannot be opened";
    if (before == "Refusing " && starts(after, ", size ") && ends(after, " bytes")) {
      // 7 and 6 are the lengths of ", size " and " bytes": ", size 300 bytes" has 16 characters,
      // which leaves the 3 of "300".
      const std::string size = after.substr(7, after.size() - 7 - 6);
      return shown + ": " + SizeRefusal(std::atoll(size.c_str()));
    }
    if (starts(before, "Read ") && ends(before, " from ") && after.empty()) {
      return shown + ": could read only " + before.substr(5, before.size() - 5 - 6);
    }
    if (starts(before, "Page ") && ends(before, " of ") && after == " did not render") {
      // Cuts "Page " (5) and " of " (4) away, so "Page 3 of " leaves "3" and the line ends in
      // "page 3 did not render".
      return shown + ": page " + before.substr(5, before.size() - 5 - 4) + after;
    }
    return shown + ": " + Printable(text);
  }
  return Printable(text);
}

void Session::MuteThisThread() { muted = true; }

std::string Session::LastMessageOfThisThread() { return last_message; }

// A Descriptor owns its fd alone; the last shared pointer to it closes the file.
Session::Descriptor::~Descriptor() { close(fd); }

Session::ServedFile::ServedFile(const struct stat& status_in, std::string shown_in,
                                std::function<std::shared_ptr<const Descriptor>()> descriptor_in)
    : status(status_in), shown(std::move(shown_in)), descriptor(std::move(descriptor_in)) {}

// Takes over fd: the function holds the one Descriptor and hands it to each caller, so the file
// stays open as long as this ServedFile or a handle made from it lives.
Session::ServedFile::ServedFile(int fd, const struct stat& status_in, std::string shown_in)
    : ServedFile(status_in, std::move(shown_in),
                 [kept = std::make_shared<const Descriptor>(fd)] { return kept; }) {}

void Session::ServeOpenFile(const std::string& location_text,
                            std::shared_ptr<const ServedFile> file) {
  std::lock_guard<std::mutex> lock(services_.open_files_mutex);
  services_.open_files[location_text] = std::move(file);
}

void Session::StopServing(const std::string& location_text) {
  // Declared before the lock, so it is destroyed after the lock is released; closing a file then
  // holds up no other thread.
  std::shared_ptr<const ServedFile> going;  // closed outside the lock
  std::lock_guard<std::mutex> lock(services_.open_files_mutex);
  const auto served = services_.open_files.find(location_text);
  if (served == services_.open_files.end()) return;
  going = std::move(served->second);
  services_.open_files.erase(served);
}

// Returns a shared pointer, not a reference into the map, so the file outlives the lock even if
// another thread stops serving it meanwhile.
std::shared_ptr<const Session::ServedFile> Session::ToolServices::FindOpenFile(
    const char* location) {
  if (location == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(open_files_mutex);
  const auto served = open_files.find(location);
  return served == open_files.end() ? nullptr : served->second;
}

std::map<std::string, std::string> Session::ToolServices::Names() {
  std::map<std::string, std::string> names = shown_names;
  std::lock_guard<std::mutex> lock(open_files_mutex);
  // A file served open takes the place of a name that Serve gave to the same location.
  for (const auto& [location, file] : open_files) names[location] = file->shown;
  return names;
}

void Session::ToolServices::Log(int32_t level, const char* text) {
  // What is dropped here changes neither the thread's last message nor the count, so Fail will
  // still print its own text.
  if (level < 3 || muted) return;
  last_message = text != nullptr ? text : "";
  const std::map<std::string, std::string> names = Names();
  const std::string reason = WhyNotRendered(last_message, names);
  ++messages_;
  // A sink takes the raw message and the reason in place of the printing, but the message is
  // counted either way.
  if (sink) {
    sink(level, last_message, reason);
    return;
  }
  Print(names, last_message, reason);
}

void Session::ToolServices::Print(const std::map<std::string, std::string>& names,
                                  const std::string& text, const std::string& reason) {
  std::string said = ExplainAddonMessage(text, names);
  if (!reason.empty()) said += ": " + reason;
  PrintError(said);
}

// Reports a message whose reason the caller knows already, so no page is examined again. It counts
// as Log's do but is printed even when a sink is set.
void Session::Say(int32_t level, const std::string& text, const std::string& reason) {
  if (level < 3 || muted) return;
  last_message = text;
  ++services_.messages_;
  services_.Print(services_.Names(), text, reason);
}

std::string Session::ToolServices::WhyNotRendered(const std::string& text,
                                                  const std::map<std::string, std::string>& names) {
  unsigned page = 0;
  int end = 0;
  // %n is not counted in sscanf's result, so end staying 0 is what shows that the text after the
  // number did not match. Page 0 is refused because page - 1 below would wrap around.
  if (std::sscanf(text.c_str(), "Page %u of \"%n", &page, &end) != 1 || end == 0 || page == 0) {
    return std::string();
  }
  static const std::string kTail = "\" did not render";
  // The length is compared first, or the subtraction in compare could wrap. The tail is matched
  // from the end, so a location may itself hold quotes: in Page 3 of "a" did not render, end is
  // 11, the tail has 16 characters, and 28 - 11 - 16 leaves the one of a.
  if (text.size() < end + kTail.size() ||
      text.compare(text.size() - kTail.size(), kTail.size(), kTail) != 0) {
    return std::string();
  }
  const std::string location = text.substr(end, text.size() - end - kTail.size());
  if (names.count(location) == 0) return std::string();
  // Measured before the file is read again, so that this reading does not count as rendering time.
  // It is zero when the thread's last stat was of another location.
  const std::chrono::milliseconds took =
      last_stat.location == location ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - last_stat.at)
                                     : std::chrono::milliseconds(0);
  // The very bytes the add-on was served, through the same services.
  void* file = OpenFile(location.c_str(), 0);
  if (file == nullptr) return std::string();
  std::string bytes;
  const int64_t length = GetFileLength(file);
  // An empty or oversized file, or one of unknown length, leaves bytes empty and so gives no
  // reason.
  if (length > 0 && length <= kMaxPdfSize) {
    bytes.resize(static_cast<size_t>(length));
    size_t done = 0;
    while (done < bytes.size()) {
      const int64_t n = ReadFile(file, &bytes[done], bytes.size() - done);
      // A read that fails or ends early keeps what came so far; the resize below cuts off the
      // unread rest.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    bytes.resize(done);
  }
  CloseFile(file);
  if (bytes.empty()) return std::string();
  // The message counts pages from 1, this call from 0.
  return WhyPageDidNotRender(bytes.data(), bytes.size(), page - 1, took);
}

bool Session::ToolServices::StatFile(const char* location, STAT_STRUCTURE* status) {
  if (location != nullptr) {
    // Noted before the lookup, whichever source answers, because WhyNotRendered takes this moment
    // as the start of the attempt.
    last_stat.location = location;
    last_stat.at = std::chrono::steady_clock::now();
  }
  // Files served open come first, then inputs in memory, then the host's own files. OpenFile keeps
  // the same order, so that a location's status and its bytes come from the same source.
  if (const std::shared_ptr<const ServedFile> file = FindOpenFile(location)) {
    if (status == nullptr) return false;
    // The status is the one handed over with the file, not a fresh one, and GetFileLength answers
    // from it too.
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
  // An input in memory has a single time, which stands for all three.
  status->timeA = status->modificationTime = status->timeB = input->second.time;
  status->isFolder = 0;
  status->isRegularFile = 1;
  return true;
}

void* Session::ToolServices::OpenFile(const char* location, uint32_t flags) {
  auto file = std::make_unique<ToolFile>();
  const auto input = location != nullptr ? inputs.find(location) : inputs.end();
  if ((file->open_file = FindOpenFile(location))) {
    // Read at offsets of its own: the descriptor is shared.
    file->open_fd = file->open_file->descriptor();
    // The function may give no descriptor; the unique_ptr then frees the half-made handle, as it
    // does when the host's open fails.
    if (!file->open_fd) return nullptr;
  } else if (input != inputs.end()) {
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
    // pread leaves the descriptor's own position alone, so handles that share it do not disturb
    // each other. A call broken off by a signal is repeated; at the end of the file n is 0.
    do {
      n = pread(file->open_fd->fd, buffer, static_cast<size_t>(std::min<uint64_t>(size, SSIZE_MAX)),
                static_cast<off_t>(file->offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    file->offset += static_cast<size_t>(n);
    return n;
  }
  if (!file->bytes) return PosixServices::ReadFile(file->posix, buffer, size);
  // offset grows only by what was copied, so it never passes the size and the subtraction cannot
  // wrap; at the end count is 0.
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
  std::unique_ptr<ToolFile> file(static_cast<ToolFile*>(handle));
  // Only a host file needs a call to close it. The other two kinds drop their references as the
  // ToolFile is destroyed.
  if (!file->bytes && !file->open_file) PosixServices::CloseFile(file->posix);
}

// Neither map is locked, unlike open_files, so inputs have to be registered before other threads
// use the session. Without bytes only the shown name is kept, and the file is read through
// PosixServices.
void Session::Serve(const Input& input, const std::string& location_text) {
  services_.shown_names[location_text] = input.shown;
  if (input.bytes) services_.inputs[location_text] = input;
}

std::unique_ptr<Session> Session::Start(const std::string& addon_path) {
  std::unique_ptr<Session> session(new Session());
  std::string error;
  // The add-on is given the address of services_, a member, so the session lives on the heap,
  // where passing on its unique_ptr does not move it.
  session->hosted_ = host::HostedAddon::Load(addon_path, &session->services_, &error);
  if (!session->hosted_) {
    PrintError(error + " (use --addon PATH)");
    return nullptr;
  }
  return session;
}

// Prints text only if nothing was reported since mark was taken, so that one failure does not get
// two lines. The result is the exit status, to be returned as it is.
int Session::Fail(int mark, const std::string& text) const {
  if (Mark() == mark) PrintError(text);
  return 1;
}

}  // namespace cli
}  // namespace pdffolder
