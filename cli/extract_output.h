// SPDX-License-Identifier: GPL-2.0-or-later
// The page files of extract's output folder. Each is made under a temporary
// name of its own beside it, ".NNNN.jpg.PID-N" (hidden from ls and from
// globs such as *.jpg), with mode 0666 less the umask, and renamed to its
// name once whole (cache/file_io.h): nobody ever finds a part of a page
// under a page's name. A page becomes written, and counted, in one step with
// its rename; an interrupt removes the temporary files in one step and
// closes the folder to further work.
//
// Thread-safe: extract's workers share one, and so does its interrupt.
#ifndef PDFFOLDER_CLI_EXTRACT_OUTPUT_H_
#define PDFFOLDER_CLI_EXTRACT_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "cli/cache/file_io.h"
#include "port/thread_annotations.h"

namespace pdffolder {
namespace cli {

// The folder named after the PDF file path: its name without .pdf, or with
// .pages after it.
std::string DefaultOutputDir(const std::string& path);
// Makes the folder dir and its parents as mkdir -p does. False after saying
// why.
bool MakeDirectories(const std::string& dir);

class OutputFiles {
 public:
  // What is told of the pages written: how many, and their bytes.
  using Tell = std::function<void(size_t written, int64_t bytes)>;

  // Makes the temporary file that becomes the page file path. False with
  // errno set (EINTR once interrupted).
  bool Start(const std::string& path, cache::NewFile* file);
  // Removes the temporary file of a page that failed (unless an interrupt
  // did already).
  void Abandon(cache::NewFile* file);
  // Renames the whole, closed file into place as path and counts its bytes;
  // counted runs then, in the same step. False with errno set, the temporary
  // file removed; EINTR once interrupted.
  bool Commit(cache::NewFile* file, const std::string& path, int64_t bytes,
              const std::function<void()>& counted);

  // The pages' work begins: from now on an interrupt has something to tell.
  void Begin();
  // On an interrupt: closes the folder to further work, removes the
  // temporary files, and tells what was written if the work had begun.
  void Interrupt(const Tell& tell);
  // The work is over: tells what was written, once, and an interrupt from
  // now on has nothing to tell. The pages written.
  size_t End(const Tell& tell);

 private:
  std::mutex mutex_;
  std::set<std::string> temporary_ GUARDED_BY(mutex_);  // made, not yet renamed
  bool writing_ GUARDED_BY(mutex_) = false;             // the pages' work has begun
  bool interrupted_ GUARDED_BY(mutex_) = false;         // nothing more is made or renamed
  size_t written_ GUARDED_BY(mutex_) = 0;
  int64_t bytes_ GUARDED_BY(mutex_) = 0;
};

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_EXTRACT_OUTPUT_H_
