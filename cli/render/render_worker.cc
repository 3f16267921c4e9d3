// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/render/render_worker.h"

#include <dlfcn.h>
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

// The memfd that carries every page of the process to the tool, handed over
// once with kHello and reused, so that a page costs no new descriptor,
// mapping or fresh zeroed memory: grown to the largest page lately rendered
// and shrunk back after an exceptional one. Under a file size limit (which
// holds memfds too) it may not grow, and the page goes in chunks.
class PageMemfd {
 public:
  PageMemfd() : fd_(memfd_create("pdffolder-pages", MFD_CLOEXEC)) {}
  ~PageMemfd() {
    if (map_ != MAP_FAILED) munmap(map_, capacity_);
    if (fd_ >= 0) close(fd_);
  }
  PageMemfd(const PageMemfd&) = delete;
  PageMemfd& operator=(const PageMemfd&) = delete;

  int fd() const { return fd_; }

  // Room for size bytes at its start, mapped; null where it cannot be had.
  char* Room(size_t size) {
    if (fd_ < 0) return nullptr;
    const size_t wanted = RoundUp(size);
    // A page far larger than usual is not held on to for the pages after.
    const bool shrink = capacity_ > kKeptBytes && wanted < capacity_ / 2;
    if (wanted > capacity_ || shrink) {
      const size_t capacity = shrink ? std::max(wanted, kKeptBytes) : wanted;
      if (map_ != MAP_FAILED) munmap(map_, capacity_);
      map_ = MAP_FAILED;
      capacity_ = 0;
      if (ftruncate(fd_, static_cast<off_t>(capacity)) != 0) return nullptr;
      map_ = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
      if (map_ == MAP_FAILED) return nullptr;
      capacity_ = capacity;
    }
    return static_cast<char*>(map_);
  }

 private:
  static constexpr size_t kStep = size_t{1} << 20;
  static constexpr size_t kKeptBytes = size_t{16} << 20;
  static size_t RoundUp(size_t size) { return (size + kStep - 1) / kStep * kStep; }

  const int fd_;
  void* map_ = MAP_FAILED;
  size_t capacity_ = 0;
};

class Worker {
 public:
  Worker(int socket, Session& session, PageMemfd& pages)
      : socket_(socket), session_(session), pages_(pages) {}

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
        // The count alone: the names are the tool's to make.
        int64_t time = 0;
        const auto count = session_.vfs().CountDirectory(host::MakeLocation(location), &time);
        const int64_t pages = count ? static_cast<int64_t>(*count) : -1;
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
        const bool ok = session_.vfs().Stat(host::MakeLocation(location, PageEntryName(index + 1)),
                                            &status) == 0;
        return Send(
            socket_,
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
  // The page's bytes read from the add-on straight into the process's
  // memfd, or sent in chunks where it cannot hold them; kFailed when the
  // page does not render.
  bool SendPage(const std::string& location, uint32_t index) {
    host::VfsInstance& vfs = session_.vfs();
    void* handle = vfs.Open(host::MakeLocation(location, PageEntryName(index + 1)));
    const int64_t size = handle != nullptr ? vfs.GetLength(handle) : -1;
    if (size <= 0 || static_cast<uint64_t>(size) > kMaxPageBytes) {
      if (handle != nullptr) vfs.Close(handle);
      return Send(socket_, Writer(Kind::kFailed, id_).Done());
    }
    char* const room = pages_.Room(static_cast<size_t>(size));
    std::string bytes;
    if (room == nullptr) bytes.resize(static_cast<size_t>(size));
    const bool read = ReadPage(vfs, handle, room != nullptr ? room : &bytes[0], size);
    vfs.Close(handle);
    if (!read) return Send(socket_, Writer(Kind::kFailed, id_).Done());
    const uint32_t where = room != nullptr ? kInMemfd : kInChunks;
    if (!Send(socket_, Writer(Kind::kPageBytes, id_).I64(size).U32(where).Done())) return false;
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
  PageMemfd& pages_;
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
  PageMemfd pages;
  const std::string unconfined = EnterSandbox();
  Worker worker(socket, *session, pages);
  session->SendMessagesTo(
      [&worker](int32_t level, const std::string& text, const std::string& reason) {
        worker.Say(level, text, reason);
      });
  if (!Send(socket,
            Writer(Kind::kHello, 0).U32(static_cast<uint32_t>(getpid())).Text(unconfined).Done(),
            pages.fd())) {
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
