// SPDX-License-Identifier: GPL-2.0-or-later
// What extract shows while it works: a bar redrawn in place on a terminal
// (stderr), and one line per page on standard output unless that is a
// terminal. The lines come in the order of the pages asked for, whichever
// worker finishes first: a page's line waits until every page before it is
// written or has failed (Settle).
//
// Thread-safe: extract's workers share one Progress. Locked after the
// output folder's files (extract_output.h) where both are held.
#ifndef PDFFOLDER_CLI_EXTRACT_PROGRESS_H_
#define PDFFOLDER_CLI_EXTRACT_PROGRESS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "port/thread_annotations.h"

namespace pdffolder {
namespace cli {

// "1 page", "3 pages".
std::string Pages(size_t count);

class Progress {
 public:
  // names: the entries to extract, in order.
  Progress(const std::vector<std::string>& names, bool bar, bool lines);

  // The page file path is written. False when standard output has failed.
  bool Done(const std::string& path, int64_t bytes, double seconds);
  // The index-th page is done with, written or not: its line and those of
  // the pages after it that are done too go out, line by line, for whoever
  // follows the work through a pipe. False when standard output has failed.
  bool Settle(size_t index);
  // The lines of pages written after a page that was never settled (the
  // work stopped), in order.
  void Finish();

 private:
  void PrintWaiting(size_t index) REQUIRES(mutex_);

  const size_t total_;
  const bool bar_;
  const bool lines_;
  std::map<std::string, size_t> index_;  // entry name -> place in the order asked
  std::mutex mutex_;
  size_t done_ GUARDED_BY(mutex_) = 0;
  std::vector<std::string> lines_waiting_ GUARDED_BY(mutex_);
  std::vector<bool> settled_ GUARDED_BY(mutex_);
  size_t printed_ GUARDED_BY(mutex_) = 0;  // lines [0, printed_) are out
  bool output_ GUARDED_BY(mutex_) = true;
};

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_EXTRACT_PROGRESS_H_
