// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef PDFFOLDER_CLI_MOUNT_LANES_H_
#define PDFFOLDER_CLI_MOUNT_LANES_H_

#include <vector>

#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace pdffolder {
namespace cli {

// The add-on's documents of a version (one per location text of the
// version), each rendering and encoding one page at a time. The add-on would
// render a second page of a document while the first is encoded, on a page
// bitmap of its own (20 MB for US Letter): that pays only when a document
// has the cores to itself, and the lanes already keep them busy.
class Lanes {
 public:
  explicit Lanes(int count) : busy_(static_cast<size_t>(count), false) {}
  // A lane nobody uses, preferred if it is free; waits for one. Thread-safe.
  int Acquire(int preferred);
  void Release(int lane);

 private:
  port::Mutex mutex_;
  port::CondVar released_;
  std::vector<bool> busy_ GUARDED_BY(mutex_);
};

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_MOUNT_LANES_H_
