// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/render/render_worker.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "cli/common/addon_session.h"
#include "cli/render/protocol.h"
#include "cli/render/sandbox.h"
#include "host/location.h"
#include "vfs/page_name.h"

namespace pdffolder {
namespace cli {
namespace render {

namespace {

// A process whose tool is gone and that is stuck in a page nobody waits for
// ends by itself: the tool kills it at the render deadline, this bounds an
// orphan.
constexpr unsigned kOrphanSeconds = 180;

// Reads the open page handle's size bytes into out.
bool ReadPage(host::VfsInstance& vfs, void* handle, char* out, int64_t size) {
  int64_t done = 0;
  while (done < size) {
    const int64_t n = vfs.Read(handle, out + done, size - done);
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// A memfd of size bytes, mapped at *map; -1 where none can be had (a file
// size limit holds memfds too).
int PageMemfd(int64_t size, void** map) {
  const int fd = memfd_create("pdffolder-page", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (ftruncate(fd, size) == 0) {
    *map = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (*map != MAP_FAILED) return fd;
  }
  close(fd);
  return -1;
}

class Worker {
 public:
  Worker(int socket, Session& session) : socket_(socket), session_(session) {}

  // False when the request is refused: the tool sent something it must not.
  bool Answer(const std::string& message, int fd) {
    Reader in(message.data(), message.size());
    // Only a file to serve comes with a descriptor.
    if (!in.ok() || (fd >= 0) != (in.kind() == Kind::kServe)) {
      if (fd >= 0) close(fd);
      return false;
    }
    id_ = in.id();
    switch (in.kind()) {
      case Kind::kServe: {
        const std::string location = in.Text();
        const std::string shown = in.Text();
        struct stat status {};
        status.st_size = in.I64();
        status.st_atime = in.I64();
        status.st_mtime = in.I64();
        status.st_ctime = in.I64();
        if (!in.End()) {
          close(fd);
          return false;
        }
        session_.ServeOpenFile(location, std::make_shared<Session::ServedFile>(fd, status, shown));
        return true;
      }
      case Kind::kForget: {
        const std::string location = in.Text();
        if (!in.End()) return false;
        session_.StopServing(location);
        return true;
      }
      case Kind::kList: {
        const std::string location = in.Text();
        if (!in.End()) return false;
        const auto entries = session_.vfs().GetDirectory(host::MakeLocation(location));
        const int64_t pages = entries ? static_cast<int64_t>(entries->size()) : -1;
        const int64_t time = entries && !entries->empty() ? entries->front().time : 0;
        return Send(socket_, Writer(Kind::kListed, id_).I64(pages).I64(time).Done());
      }
      case Kind::kPage: {
        const std::string location = in.Text();
        const uint32_t index = in.U32();
        if (!in.End()) return false;
        return SendPage(location, index);
      }
      case Kind::kSize: {
        const std::string location = in.Text();
        const uint32_t index = in.U32();
        if (!in.End()) return false;
        STAT_STRUCTURE status{};
        const bool ok =
            session_.vfs().Stat(host::MakeLocation(location, PageEntryName(index + 1)), &status) == 0;
        return Send(socket_,
                    Writer(Kind::kSized, id_).I64(ok ? static_cast<int64_t>(status.size) : -1).Done());
      }
      default:
        return false;
    }
  }

  void Say(int32_t level, const std::string& text, const std::string& reason) {
    Send(socket_, Writer(Kind::kMessage, id_)
                      .U32(static_cast<uint32_t>(level))
                      .Text(text)
                      .Text(reason)
                      .Done());
  }

 private:
  // The page's bytes read from the add-on straight into a sealed memfd's
  // mapping, or sent in chunks where no memfd can be had; kFailed when the
  // page does not render.
  bool SendPage(const std::string& location, uint32_t index) {
    host::VfsInstance& vfs = session_.vfs();
    void* handle = vfs.Open(host::MakeLocation(location, PageEntryName(index + 1)));
    const int64_t size = handle != nullptr ? vfs.GetLength(handle) : -1;
    if (size <= 0 || static_cast<uint64_t>(size) > kMaxPageBytes) {
      if (handle != nullptr) vfs.Close(handle);
      return Send(socket_, Writer(Kind::kFailed, id_).Done());
    }
    void* map = MAP_FAILED;
    const int fd = PageMemfd(size, &map);
    std::string bytes;
    bool read;
    if (fd >= 0) {
      read = ReadPage(vfs, handle, static_cast<char*>(map), size);
      munmap(map, static_cast<size_t>(size));
    } else {
      bytes.resize(static_cast<size_t>(size));
      read = ReadPage(vfs, handle, &bytes[0], size);
    }
    vfs.Close(handle);
    // Sealed, so that what the tool checks is what it reads.
    if (!read || (fd >= 0 && fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE |
                                                       F_SEAL_SEAL) != 0)) {
      if (fd >= 0) close(fd);
      return Send(socket_, Writer(Kind::kFailed, id_).Done());
    }
    const std::string header = Writer(Kind::kPageBytes, id_).I64(size).Done();
    if (fd >= 0) {
      const bool sent = Send(socket_, header, fd);
      close(fd);
      return sent;
    }
    if (!Send(socket_, header)) return false;
    for (size_t at = 0; at < bytes.size(); at += kChunkBytes) {
      const size_t n = std::min(kChunkBytes, bytes.size() - at);
      if (!Send(socket_, Writer(Kind::kPageChunk, id_).Bytes(bytes.data() + at, n).Done())) {
        return false;
      }
    }
    return true;
  }

  const int socket_;
  Session& session_;
  uint32_t id_ = 0;
};

// Lets fontconfig read its configuration and build its caches now, while
// files may still be written: the fontconfig that the add-on's poppler
// loaded (none loaded: nothing to set up).
void SetUpFontconfig() {
  void* library = dlopen("libfontconfig.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) return;
  using Init = int (*)();
  if (const auto init = reinterpret_cast<Init>(dlsym(library, "FcInit"))) init();
  dlclose(library);
}

}  // namespace

int RunRenderWorker(int socket, const std::string& addon_path) {
  std::unique_ptr<Session> session = Session::Start(addon_path);
  if (!session) return 1;
  SetUpFontconfig();
  const std::string unconfined = EnterSandbox();
  Worker worker(socket, *session);
  session->SendMessagesTo([&worker](int32_t level, const std::string& text,
                                    const std::string& reason) { worker.Say(level, text, reason); });
  if (!Send(socket,
            Writer(Kind::kHello, 0).U32(static_cast<uint32_t>(getpid())).Text(unconfined).Done())) {
    return 1;
  }
  for (;;) {
    std::string message;
    int fd = -1;
    const int got = Receive(socket, &message, &fd);
    if (got == 0) return 0;
    if (got < 0) return 1;
    alarm(kOrphanSeconds);
    const bool answered = worker.Answer(message, fd);
    alarm(0);
    if (!answered) return 1;
  }
}

}  // namespace render
}  // namespace cli
}  // namespace pdffolder
