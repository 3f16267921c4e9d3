// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/render/protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pdffolder {
namespace cli {
namespace render {

namespace {

// Packs fields into one datagram, unpacks them again, and moves datagrams over a socket with at
// most one descriptor attached. Writer appends fields behind a header whose length stays 0 until
// Done; Reader checks that header first, then gives the fields back in the order they were
// written. A field that does not fit fails the Reader for good and reads as 0 or empty, so only
// End tells whether the values were real. Numbers keep the machine's own byte order.
bool KnownKind(uint16_t kind) {
  // A kind added after kPageChunk is refused until the upper bound moves with it.
  return kind >= static_cast<uint16_t>(Kind::kHello) &&
         kind <= static_cast<uint16_t>(Kind::kPageChunk);
}

}  // namespace

Writer::Writer(Kind kind, uint32_t id) {
  const Header header{kMagic, kVersion, static_cast<uint16_t>(kind), id, 0};
  bytes_.assign(reinterpret_cast<const char*>(&header), sizeof(header));
}

Writer& Writer::U32(uint32_t value) {
  bytes_.append(reinterpret_cast<const char*>(&value), sizeof(value));
  return *this;
}

Writer& Writer::I64(int64_t value) {
  bytes_.append(reinterpret_cast<const char*>(&value), sizeof(value));
  return *this;
}

Writer& Writer::Text(const std::string& value) {
  U32(static_cast<uint32_t>(value.size()));
  bytes_ += value;
  return *this;
}

Writer& Writer::Bytes(const char* data, size_t size) {
  U32(static_cast<uint32_t>(size));
  bytes_.append(data, size);
  return *this;
}

std::string Writer::Done() {
  // A kPage for "/a.pdf" carries 4 + 6 bytes of text and 4 of index: length is 14, the message 30
  // bytes.
  const uint32_t length = static_cast<uint32_t>(bytes_.size() - sizeof(Header));
  std::memcpy(&bytes_[offsetof(Header, length)], &length, sizeof(length));
  return bytes_;
}

Reader::Reader(const char* data, size_t size) : data_(data), size_(size) {
  Header header;
  if (size < sizeof(header) || size > kMaxMessage) return;
  std::memcpy(&header, data, sizeof(header));
  if (header.magic != kMagic || header.version != kVersion || !KnownKind(header.kind) ||
      header.length != size - sizeof(header)) {
    return;
  }
  kind_ = static_cast<Kind>(header.kind);
  id_ = header.id;
  ok_ = true;
}

bool Reader::Take(void* out, size_t size) {
  // ok_ is tested first: for a datagram shorter than the header, size_ - at_ would wrap around to
  // a huge number.
  if (!ok_ || size_ - at_ < size) {
    ok_ = false;
    return false;
  }
  std::memcpy(out, data_ + at_, size);
  at_ += size;
  return true;
}

uint32_t Reader::U32() {
  uint32_t value = 0;
  return Take(&value, sizeof(value)) ? value : 0;
}

int64_t Reader::I64() {
  int64_t value = 0;
  return Take(&value, sizeof(value)) ? value : 0;
}

std::string Reader::Text() {
  const uint32_t length = U32();
  // The length is the other side's word, so it is held against the bytes left before anything is
  // allocated or copied.
  if (!ok_ || size_ - at_ < length) {
    ok_ = false;
    return std::string();
  }
  std::string value(data_ + at_, length);
  at_ += length;
  if (value.find('\0') != std::string::npos) {
    ok_ = false;
    return std::string();
  }
  return value;
}

bool Reader::Bytes(std::string* out) {
  const uint32_t length = U32();
  if (!ok_ || size_ - at_ < length) {
    ok_ = false;
    return false;
  }
  out->append(data_ + at_, length);
  at_ += length;
  return true;
}

bool Reader::End() { return ok_ && at_ == size_; }

bool Send(int socket, const std::string& message, int fd) {
  iovec io{const_cast<char*>(message.data()), message.size()};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    cmsghdr* item = CMSG_FIRSTHDR(&header);
    item->cmsg_level = SOL_SOCKET;
    item->cmsg_type = SCM_RIGHTS;
    item->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(item), &fd, sizeof(int));
  }
  ssize_t sent;
  do {
    // With MSG_NOSIGNAL a peer that is gone gives EPIPE here, not a SIGPIPE that would by default
    // end the caller.
    sent = sendmsg(socket, &header, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return false;
  if (static_cast<size_t>(sent) != message.size()) {
    errno = EMSGSIZE;
    return false;
  }
  return true;
}

int Receive(int socket, std::string* message, int* fd) {
  *fd = -1;
  // One byte of room beyond the limit: a datagram of kMaxMessage + 1 arrives whole and is refused
  // by its size, a longer one by MSG_TRUNC.
  message->resize(kMaxMessage + 1);
  iovec io{&(*message)[0], message->size()};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  // Room for more descriptors than allowed, so that an extra one is seen
  // (and closed) rather than cut off unseen.
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
  header.msg_control = control;
  header.msg_controllen = sizeof(control);
  ssize_t got;
  do {
    got = recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return -1;
  int count = 0;
  for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr; item = CMSG_NXTHDR(&header, item)) {
    if (item->cmsg_level != SOL_SOCKET || item->cmsg_type != SCM_RIGHTS) continue;
    // Descriptors sent together share one item: two make 8 bytes of data, so n is 2.
    const size_t n = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < n; ++i) {
      int received;
      std::memcpy(&received, CMSG_DATA(item) + i * sizeof(int), sizeof(int));
      if (count++ == 0) {
        *fd = received;
      } else {
        close(received);
      }
    }
  }
  const bool cut = (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
  if (count > 1 || cut || static_cast<size_t>(got) > kMaxMessage) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
    // Set after the close, which could change errno; Exchange tells a broken process from a
    // crashed one by EPROTO.
    errno = EPROTO;
    return -1;
  }
  // An empty datagram without a descriptor cannot be told from a closed socket and counts as one.
  if (got == 0 && count == 0) return 0;
  message->resize(static_cast<size_t>(got));
  return 1;
}

}  // namespace render
}  // namespace cli
}  // namespace pdffolder
