// SPDX-License-Identifier: GPL-2.0-or-later
// The tool's side of one render process (cli/render/render_worker.h): starts
// it, hands it PDF files as open descriptors, and asks it for page counts,
// page bytes and sizes, each within a deadline. Whatever the process sends is
// checked (cli/render/protocol.h); a process that answers anything but what
// was asked, dies, or misses the deadline is killed and reaped, and says
// nothing more: the caller starts another.
//
// One caller at a time (the pool hands a process to one user); not
// thread-safe.
#ifndef PDFFOLDER_CLI_RENDER_RENDER_PROCESS_H_
#define PDFFOLDER_CLI_RENDER_RENDER_PROCESS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "cli/common/addon_session.h"

namespace pdffolder {
namespace cli {
namespace render {

enum class Outcome {
  kDone,      // answered
  kRefused,   // the add-on could not do it (it has said why, through the sink)
  kCrashed,   // the process died (Ending() says how); it is gone
  kDeadline,  // no answer within the deadline: killed; it is gone
  kBroken,    // it answered what it must not: killed; it is gone
};

class RenderProcess {
 public:
  // Starts exe (the tool's own binary) as a render process of the add-on at
  // addon_path; the add-on's messages reach sink, from the thread that asks.
  // Null with *error set when it does not start or does not greet.
  static std::unique_ptr<RenderProcess> Start(const std::string& exe, const std::string& addon_path,
                                              Session::MessageSink sink, std::string* error);
  // Kills and reaps the process if it still runs.
  ~RenderProcess();
  RenderProcess(const RenderProcess&) = delete;
  RenderProcess& operator=(const RenderProcess&) = delete;

  // Lets the process read fd (a regular file; the process gets its own
  // copy of the descriptor) under location, with status as the add-on is
  // to see it and shown as the file is named to people.
  bool Serve(const std::string& location, const std::string& shown, int fd,
             const struct stat& status);
  void Forget(const std::string& location);

  // The document's page count (and the listing's time), its page's bytes,
  // its page's size: kDone, or what became of the process.
  Outcome List(const std::string& location, std::chrono::milliseconds deadline, int64_t* pages,
               int64_t* time);
  Outcome Page(const std::string& location, uint32_t index, std::chrono::milliseconds deadline,
               std::string* bytes);
  Outcome Size(const std::string& location, uint32_t index, std::chrono::milliseconds deadline,
               int64_t* size);

  pid_t pid() const { return pid_; }
  bool alive() const { return pid_ > 0; }
  // How the process ended ("was killed by signal 11 (Segmentation
  // fault)", "exited with status 1");
  // empty while it runs.
  const std::string& Ending() const { return ending_; }
  // The signal that ended it; 0 while it runs or when it exited.
  int ending_signal() const { return ending_signal_; }
  // Its resident memory now, from /proc; 0 when gone.
  uint64_t ResidentBytes() const;
  // Why it renders without its sandbox (cli/render/sandbox.h); empty when
  // it is confined.
  const std::string& unconfined() const { return unconfined_; }
  // Requests answered since it started.
  uint64_t answered() const { return answered_; }

 private:
  RenderProcess(pid_t pid, int socket, Session::MessageSink sink);
  // Waits for the process's greeting (its pid, its memfd, whether it renders
  // unconfined) up to the start deadline; false for anything else.
  bool Greeted();
  // Sends request and waits for its answer of kind answer, passing the
  // add-on's messages on meanwhile.
  Outcome Exchange(const std::string& request, int answer, std::chrono::milliseconds deadline,
                   std::string* reply, int* fd);
  // The length bytes of a page that come in chunks after its kPageBytes.
  bool ReceiveChunks(uint32_t id, size_t length, std::chrono::milliseconds deadline,
                     std::string* bytes);
  // Kills (when it still runs) and reaps the process, noting how it ended.
  void End();

  pid_t pid_;
  int socket_;
  Session::MessageSink sink_;
  uint32_t next_id_ = 1;
  uint64_t answered_ = 0;
  std::string ending_;
  int ending_signal_ = 0;
  std::string unconfined_;
  int pages_ = -1;  // the process's memfd of page bytes, when it has one
};

}  // namespace render
}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_RENDER_RENDER_PROCESS_H_
