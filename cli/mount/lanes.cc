// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/mount/lanes.h"

#include <algorithm>

namespace pdffolder {
namespace cli {

int Lanes::Acquire(int preferred) {
  std::unique_lock<std::mutex> lock(mutex_);
  const size_t wanted = static_cast<size_t>(preferred);
  for (;;) {
    if (preferred >= 0 && wanted < busy_.size() && !busy_[wanted]) {
      busy_[wanted] = true;
      return preferred;
    }
    const auto free = std::find(busy_.begin(), busy_.end(), false);
    if (free != busy_.end()) {
      *free = true;
      return static_cast<int>(free - busy_.begin());
    }
    released_.wait(lock);
  }
}

void Lanes::Release(int lane) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_[static_cast<size_t>(lane)] = false;
  }
  released_.notify_one();
}

}  // namespace cli
}  // namespace pdffolder
