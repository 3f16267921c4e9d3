// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/extract_progress.h"

#include <cstdio>

#include "cli/common/output.h"

namespace pdffolder {
namespace cli {

namespace {

// "1:05", or "1:02:05" from an hour on.
std::string Duration(double seconds) {
  // Rounds to the nearest second: 64.6 becomes 65, shown as "1:05".
  const long long s = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof(text), "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof(text), "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

}  // namespace

std::string Pages(size_t count) {
  return std::to_string(count) + (count == 1 ? " page" : " pages");
}

Progress::Progress(const std::vector<std::string>& names, bool bar, bool lines)
    : total_(names.size()),
      bar_(bar),
      lines_(lines),
      lines_waiting_(names.size()),
      settled_(names.size(), false) {
  // For a repeated name the last index wins.
  for (size_t i = 0; i < names.size(); ++i) index_[names[i]] = i;
}

bool Progress::Done(const std::string& path, int64_t bytes, double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++done_;
  if (lines_) {
    // The file name must equal the entry name, or no line is stored.
    const auto at = index_.find(path.substr(path.rfind('/') + 1));
    if (at != index_.end()) {
      lines_waiting_[at->second] = path + " " + std::to_string(bytes) + " bytes\n";
    }
  }
  if (!bar_) return output_;
  // "[#####.......]  3/12 pages  25%  1.5 pages/s  0:06 left": within 80
  // columns up to 9999 pages at 99 pages/s.
  constexpr size_t kWidth = 20;
  // Needs total_ above zero and done_ no greater than it. With 3 of 12 pages, 3 * 20 / 12 fills 5
  // cells.
  const size_t filled = done_ * kWidth / total_;
  const double rate = seconds > 0 ? done_ / seconds : 0.0;
  char numbers[96];
  std::snprintf(numbers, sizeof(numbers), "%zu/%s  %3zu%%  %.1f pages/s  ", done_,
                Pages(total_).c_str(), done_ * 100 / total_, rate);
  // At 1.5 pages/s, 9 remaining pages give 6 seconds, "0:06 left"; a zero rate shows no time.
  const std::string time = done_ == total_ ? "in " + Duration(seconds)
                           : rate > 0      ? Duration((total_ - done_) / rate) + " left"
                                           : "";
  ShowProgress("[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " + numbers +
               time);
  return output_;
}

// Call it after Done for a written page: once printed_ has passed an index, a line stored there
// later is never printed. Settling 1 before 0 prints nothing; settling 0 then releases both.
bool Progress::Settle(size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  settled_[index] = true;
  while (printed_ < total_ && settled_[printed_]) PrintWaiting(printed_++);
  return output_;
}

void Progress::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ignores settled_, so a gap left by an unsettled page no longer holds back later lines.
  for (; printed_ < total_; ++printed_) PrintWaiting(printed_);
}

void Progress::PrintWaiting(size_t index) {
  // An empty line means nothing was stored, as for a failed page; callers still advance printed_
  // past it.
  if (lines_waiting_[index].empty() || !output_) return;
  // Once false, output_ stays false: later lines are dropped, and Done and Settle report it to
  // their callers.
  output_ = PrintOut("%s", lines_waiting_[index].c_str()) && FlushOut();
  lines_waiting_[index].clear();
}

}  // namespace cli
}  // namespace pdffolder
