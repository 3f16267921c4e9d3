// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/mount/lanes.h"

#include <algorithm>

namespace pdffolder {
namespace cli {

// Lends out indexes into busy_, blocking while all are taken; an index from Acquire stays taken
// until Release.
int Lanes::Acquire(int preferred) {
  port::MutexLock lock(&mutex_);
  const size_t wanted = static_cast<size_t>(preferred);
  for (;;) {
    // A negative or too large preferred falls through to the lowest free lane.
    if (preferred >= 0 && wanted < busy_.size() && !busy_[wanted]) {
      busy_[wanted] = true;
      return preferred;
    }
    const auto free = std::find(busy_.begin(), busy_.end(), false);
    if (free != busy_.end()) {
      *free = true;
      return static_cast<int>(free - busy_.begin());
    }
    released_.Wait(&mutex_);
  }
}

void Lanes::Release(int lane) {
  port::MutexLock lock(&mutex_);
  busy_[static_cast<size_t>(lane)] = false;
  // Each woken waiter rescans busy_; those finding no free lane wait again.
  released_.SignalAll();
}

}  // namespace cli
}  // namespace pdffolder
