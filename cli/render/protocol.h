// SPDX-License-Identifier: GPL-2.0-or-later
// What the tool and a render process (cli/render/render_worker.h) say to each
// other over a socket pair of datagrams (SOCK_SEQPACKET: one message, one
// datagram, never split or merged).
//
// Every message is a fixed header and a payload of fields, each read back
// with its length checked: a message that is short, long, of another
// version, of an unknown kind or with a field out of bounds is refused as a
// whole. The render process parses hostile PDFs, so whatever it sends is
// checked as if the PDF had written it; the tool ends a process that sends
// anything it did not ask for.
//
//   tool -> process                     process -> tool
//   kServe  location, shown + the PDF's descriptor   (no answer)
//   kForget location                    (no answer)
//   kList   location                    kListed  pages (-1: not listed), time
//   kPage   location, page index        kPageBytes length, where: kInMemfd
//                                       (the first length bytes of the
//                                       process's memfd), or kInChunks (the
//                                       bytes in kPageChunk messages, where
//                                       the memfd cannot hold them: a file
//                                       size limit); or kFailed
//   kSize   location, page index        kSized   size (-1: not rendered)
//                                       kMessage level, text, reason: the
//                                       add-on's, before the answer it
//                                       belongs to
//   (on start)                          kHello   pid, why it runs without
//                                       its sandbox (empty: it does not),
//                                       + its memfd for pages, when it has
//                                       one
//
// The memfd is one for the process's life, rewritten for every page: the
// tool reads a page from it with pread before it asks anything else, and
// takes exactly the length announced or nothing (a short read is refused).
// It needs no seals: a process that changed the bytes meanwhile could as
// well have written other bytes. That it is a memfd (shared memory, never a
// file whose reads could block) is checked when it comes.
//
// Plain values and functions; no state.
#ifndef PDFFOLDER_CLI_RENDER_PROTOCOL_H_
#define PDFFOLDER_CLI_RENDER_PROTOCOL_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace pdffolder {
namespace cli {
namespace render {

constexpr uint32_t kMagic = 0x50465250;  // "PFRP"
constexpr uint16_t kVersion = 2;

// The largest message either side sends or takes: location texts are paths,
// page bytes travel in a memfd.
constexpr size_t kMaxMessage = 64 * 1024;
// The largest page file a process may hand back.
constexpr uint64_t kMaxPageBytes = uint64_t{256} << 20;
// The bytes of a page in one kPageChunk, the header and length field apart.
constexpr size_t kChunkBytes = kMaxMessage - 64;
// Where kPageBytes says a page's bytes are.
constexpr uint32_t kInMemfd = 0;
constexpr uint32_t kInChunks = 1;

enum class Kind : uint16_t {
  kHello = 1,
  kServe,
  kForget,
  kList,
  kListed,
  kPage,
  kPageBytes,
  kFailed,
  kSize,
  kSized,
  kMessage,
  kPageChunk,
};

struct Header {
  uint32_t magic;
  uint16_t version;
  uint16_t kind;
  uint32_t id;      // the request's; 0 for kHello
  uint32_t length;  // of the payload after the header
};
static_assert(sizeof(Header) == 16, "the header is sent as it is laid out");

// Builds one message.
class Writer {
 public:
  Writer(Kind kind, uint32_t id);
  Writer& U32(uint32_t value);
  Writer& I64(int64_t value);
  Writer& Text(const std::string& value);
  Writer& Bytes(const char* data, size_t size);
  // The message, its header's length filled in (a copy: the writer is
  // mostly a temporary).
  std::string Done();

 private:
  std::string bytes_;
};

// Reads one message; every accessor fails (and the reader stays failed) when
// the field is not there whole. Text refuses a NUL byte and any text longer
// than the message allows.
class Reader {
 public:
  // Checks the header: magic, version, a known kind and a length that is
  // the datagram's. ok() tells.
  Reader(const char* data, size_t size);
  bool ok() const { return ok_; }
  Kind kind() const { return kind_; }
  uint32_t id() const { return id_; }

  uint32_t U32();
  int64_t I64();
  std::string Text();
  // Raw bytes, NULs and all; into *out, appended.
  bool Bytes(std::string* out);
  // True when the payload was read to its end and nothing failed: a message
  // with bytes left over is as wrong as a short one.
  bool End();

 private:
  bool Take(void* out, size_t size);
  const char* data_;
  size_t size_;
  size_t at_ = sizeof(Header);
  bool ok_ = false;
  Kind kind_ = Kind::kHello;
  uint32_t id_ = 0;
};

// Sends message on socket, with fd attached when fd >= 0. False on failure
// (errno set); retries EINTR.
bool Send(int socket, const std::string& message, int fd = -1);

// Receives one message into *message, and the descriptor that came with it
// into *fd (-1 when none; a message with more than one, or cut short, is
// refused and its descriptors closed). Returns 1 for a message, 0 when the
// other side closed, -1 on failure or a refused message (errno set).
int Receive(int socket, std::string* message, int* fd);

}  // namespace render
}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_RENDER_PROTOCOL_H_
