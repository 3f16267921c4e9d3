// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/render/render_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cli/common/output.h"
#include "cli/render/protocol.h"
#include "cli/render/render_worker.h"

#if !defined(__GLIBC__) || __GLIBC__ < 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ < 34)
#error "render processes are spawned with posix_spawn_file_actions_addclosefrom_np (glibc 2.34)"
#endif

extern char** environ;

namespace pdffolder {
namespace cli {
namespace render {

namespace {

// A process has this long to load the add-on and greet.
constexpr std::chrono::milliseconds kStartDeadline{10000};
// The add-on says a line or two about a request (why a page failed): a
// process that says more is flooding the tool's log, and is ended.
constexpr int kMessagesPerRequest = 64;

std::string Describe(int status) {
  char text[96];
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* name = strsignal(signal);
    std::snprintf(text, sizeof(text), "was killed by signal %d (%s)", signal, name ? name : "?");
  } else if (WIFEXITED(status)) {
    std::snprintf(text, sizeof(text), "exited with status %d", WEXITSTATUS(status));
  } else {
    std::snprintf(text, sizeof(text), "ended (status %#x)", status);
  }
  return text;
}

// Whether fd, handed over with kHello, is shared memory (a memfd or a tmpfs
// file, the only kinds of file that have seals), so that reading it never
// waits on anything: a file on a FUSE mount, say this tool's own, could hold
// the reader.
bool IsMemfd(int fd) {
  struct stat status {};
  return fcntl(fd, F_GET_SEALS) >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// The first length bytes of the process's memfd, all of them or nothing.
bool ReadPageFrom(int fd, int64_t length, std::string* bytes) {
  bytes->resize(static_cast<size_t>(length));
  return bytes->empty() || ReadAt(fd, &(*bytes)[0], bytes->size(), 0);
}

}  // namespace

namespace {

// Starts exe as a render process of addon_path on socket (which it finds on
// kRenderSocket); 0, or the errno of the failure.
int Spawn(const std::string& exe, const std::string& addon_path, int socket, pid_t* pid) {
  if (socket < 0) return EMFILE;
  // The process holds its socket, standard error (a sanitizer's report, a
  // message of the libraries) and nothing else of the tool's: a render
  // process a PDF took over could otherwise read the tool's standard input
  // (a PDF piped to extract) or write into its standard output (the page
  // that cat writes) and into whatever descriptor the tool was started
  // with. The PDFs it serves come over the socket.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, socket, kRenderSocket);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Before the program runs, so that what a preloaded library or a
  // sanitizer opens at its start stays open.
  posix_spawn_file_actions_addclosefrom_np(&actions, kRenderSocket + 1);
  std::string mode = kRenderProcessMode;
  std::string addon = addon_path;
  std::string name = exe;
  char* argv[] = {&name[0], &mode[0], &addon[0], nullptr};
  const int spawned = posix_spawn(pid, exe.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned;
}

}  // namespace

std::unique_ptr<RenderProcess> RenderProcess::Start(const std::string& exe,
                                                    const std::string& addon_path,
                                                    Session::MessageSink sink, std::string* error) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    *error = std::string("cannot make a socket pair: ") + std::strerror(errno);
    return nullptr;
  }
  // dup2 onto the descriptor the process expects clears its close-on-exec
  // flag, unless it already is that descriptor: then it is moved first.
  if (ends[1] == kRenderSocket) {
    const int moved = fcntl(ends[1], F_DUPFD_CLOEXEC, kRenderSocket + 1);
    close(ends[1]);
    ends[1] = moved;
  }
  pid_t pid = -1;
  const int spawned = Spawn(exe, addon_path, ends[1], &pid);
  if (ends[1] >= 0) close(ends[1]);
  if (spawned != 0) {
    close(ends[0]);
    *error = "cannot start " + exe + ": " + std::strerror(spawned);
    return nullptr;
  }
  std::unique_ptr<RenderProcess> process(new RenderProcess(pid, ends[0], std::move(sink)));
  if (!process->Greeted()) {
    process->End();
    *error = "a render process (" + exe + ") did not start (" +
             (process->ending_.empty() ? std::string("no greeting") : process->ending_) + ")";
    return nullptr;
  }
  return process;
}

bool RenderProcess::Greeted() {
  pollfd ready{socket_, POLLIN, 0};
  int polled;
  do {
    polled = poll(&ready, 1, static_cast<int>(kStartDeadline.count()));
  } while (polled < 0 && errno == EINTR);
  std::string hello;
  int fd = -1;
  const int got = polled > 0 ? Receive(socket_, &hello, &fd) : -1;
  pages_ = fd;
  Reader in(hello.data(), hello.size());
  const bool greeted = got == 1 && (fd < 0 || IsMemfd(fd)) && in.ok() &&
                       in.kind() == Kind::kHello && in.U32() == static_cast<uint32_t>(pid_);
  unconfined_ = greeted ? Printable(in.Text()) : std::string();
  return greeted && in.End();
}

RenderProcess::RenderProcess(pid_t pid, int socket, Session::MessageSink sink)
    : pid_(pid), socket_(socket), sink_(std::move(sink)) {}

RenderProcess::~RenderProcess() {
  End();
  close(socket_);
  if (pages_ >= 0) close(pages_);
}

void RenderProcess::End() {
  if (pid_ <= 0) return;
  // Killed before it is reaped, also when it already closed its socket: a
  // process that closes its end and goes on must not hold the caller.
  kill(pid_, SIGKILL);
  int status = 0;
  pid_t reaped;
  do {
    reaped = waitpid(pid_, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  ending_ = reaped == pid_ ? Describe(status) : std::string("lost");
  ending_signal_ = reaped == pid_ && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  pid_ = -1;
}

bool RenderProcess::Serve(const std::string& location, const std::string& shown, int fd,
                          const struct stat& status) {
  if (!alive()) return false;
  const std::string message = Writer(Kind::kServe, next_id_++)
                                  .Text(location)
                                  .Text(shown)
                                  .I64(status.st_size)
                                  .I64(status.st_atime)
                                  .I64(status.st_mtime)
                                  .I64(status.st_ctime)
                                  .Done();
  if (Send(socket_, message, fd)) return true;
  End();
  return false;
}

void RenderProcess::Forget(const std::string& location) {
  if (!alive()) return;
  if (!Send(socket_, Writer(Kind::kForget, next_id_++).Text(location).Done())) End();
}

Outcome RenderProcess::Exchange(const std::string& request, int answer,
                                std::chrono::milliseconds deadline, std::string* reply, int* fd) {
  *fd = -1;
  if (!alive()) return Outcome::kCrashed;
  Reader sent(request.data(), request.size());
  const uint32_t id = sent.id();
  if (!Send(socket_, request)) {
    End();
    return Outcome::kCrashed;
  }
  const auto until = std::chrono::steady_clock::now() + deadline;
  int messages = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd ready{socket_, POLLIN, 0};
    const int polled =
        left.count() <= 0
            ? 0
            : poll(&ready, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      End();
      return Outcome::kDeadline;
    }
    const int got = polled > 0 ? Receive(socket_, reply, fd) : -1;
    if (got == 0) {
      End();
      return Outcome::kCrashed;
    }
    Reader in(reply->data(), reply->size());
    if (got < 0 || !in.ok() || in.id() != id) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
      End();
      return got < 0 && errno != EPROTO ? Outcome::kCrashed : Outcome::kBroken;
    }
    if (in.kind() == Kind::kMessage && *fd < 0) {
      const uint32_t level = in.U32();
      const std::string text = in.Text();
      const std::string reason = in.Text();
      if (!in.End() || level > 10 || ++messages > kMessagesPerRequest) {
        End();
        return Outcome::kBroken;
      }
      // The text is made printable where it becomes a line of the tool's
      // (ExplainAddonMessage); the reason is appended as it comes.
      if (sink_) sink_(static_cast<int32_t>(level), text, Printable(reason));
      continue;
    }
    // No answer comes with a descriptor: page bytes are in the memfd of
    // kHello.
    if ((static_cast<int>(in.kind()) != answer && in.kind() != Kind::kFailed) || *fd >= 0) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
      End();
      return Outcome::kBroken;
    }
    ++answered_;
    return in.kind() == Kind::kFailed ? Outcome::kRefused : Outcome::kDone;
  }
}

Outcome RenderProcess::List(const std::string& location, std::chrono::milliseconds deadline,
                            int64_t* pages, int64_t* time) {
  std::string reply;
  int fd;
  Outcome outcome = Exchange(Writer(Kind::kList, next_id_++).Text(location).Done(),
                             static_cast<int>(Kind::kListed), deadline, &reply, &fd);
  if (outcome != Outcome::kDone) return outcome == Outcome::kRefused ? Outcome::kBroken : outcome;
  Reader in(reply.data(), reply.size());
  *pages = in.I64();
  *time = in.I64();
  if (!in.End() || *pages < -1 || *pages > INT_MAX) {
    End();
    return Outcome::kBroken;
  }
  return *pages < 0 ? Outcome::kRefused : Outcome::kDone;
}

Outcome RenderProcess::Page(const std::string& location, uint32_t index,
                            std::chrono::milliseconds deadline, std::string* bytes) {
  std::string reply;
  int fd;
  const Outcome outcome = Exchange(Writer(Kind::kPage, next_id_++).Text(location).U32(index).Done(),
                                   static_cast<int>(Kind::kPageBytes), deadline, &reply, &fd);
  if (outcome != Outcome::kDone) return outcome;
  Reader in(reply.data(), reply.size());
  const int64_t length = in.I64();
  const uint32_t where = in.U32();
  bool read = in.End() && length > 0 && static_cast<uint64_t>(length) <= kMaxPageBytes;
  if (read && where == kInMemfd) {
    read = pages_ >= 0 && ReadPageFrom(pages_, length, bytes);
  } else if (read && where == kInChunks) {
    read = ReceiveChunks(in.id(), static_cast<size_t>(length), deadline, bytes);
  } else {
    read = false;
  }
  if (!read) {
    bytes->clear();
    End();
    return Outcome::kBroken;
  }
  return Outcome::kDone;
}

Outcome RenderProcess::Size(const std::string& location, uint32_t index,
                            std::chrono::milliseconds deadline, int64_t* size) {
  std::string reply;
  int fd;
  const Outcome outcome = Exchange(Writer(Kind::kSize, next_id_++).Text(location).U32(index).Done(),
                                   static_cast<int>(Kind::kSized), deadline, &reply, &fd);
  if (outcome != Outcome::kDone) return outcome == Outcome::kRefused ? Outcome::kBroken : outcome;
  Reader in(reply.data(), reply.size());
  *size = in.I64();
  if (!in.End() || *size < -1 || static_cast<uint64_t>(*size + 1) > kMaxPageBytes + 1) {
    End();
    return Outcome::kBroken;
  }
  return *size < 0 ? Outcome::kRefused : Outcome::kDone;
}

bool RenderProcess::ReceiveChunks(uint32_t id, size_t length, std::chrono::milliseconds deadline,
                                  std::string* bytes) {
  bytes->clear();
  bytes->reserve(length);
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (bytes->size() < length) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd ready{socket_, POLLIN, 0};
    const int polled = left.count() <= 0 ? 0 : poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    std::string message;
    int fd = -1;
    if (polled <= 0 || Receive(socket_, &message, &fd) != 1 || fd >= 0) {
      if (fd >= 0) close(fd);
      return false;
    }
    Reader in(message.data(), message.size());
    const size_t before = bytes->size();
    if (!in.ok() || in.kind() != Kind::kPageChunk || in.id() != id || !in.Bytes(bytes) ||
        !in.End() || bytes->size() == before || bytes->size() > length) {
      return false;
    }
  }
  return true;
}

uint64_t RenderProcess::ResidentBytes() const {
  if (!alive()) return 0;
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%d/statm", static_cast<int>(pid_));
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return 0;
  unsigned long long size = 0, resident = 0;
  const int got = std::fscanf(file, "%llu %llu", &size, &resident);
  std::fclose(file);
  return got == 2 ? resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace render
}  // namespace cli
}  // namespace pdffolder
