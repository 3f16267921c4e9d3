// SPDX-License-Identifier: GPL-2.0-or-later
// The sizes of a listing's pages (ls --long), rendered by a few threads, one
// per render process, ahead of the one who asks for them in order; each page
// rendered goes into the page cache. It ends its threads when it goes, at
// once: pages not yet begun are not rendered for nobody.
//
// Thread safety: Size is for one caller, the one who prints the listing; the
// threads are the object's own.
#ifndef PDFFOLDER_CLI_PAGES_AHEAD_H_
#define PDFFOLDER_CLI_PAGES_AHEAD_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/cache/tool_cache.h"
#include "cli/render/command_pages.h"
#include "host/hosted_addon.h"

namespace pdffolder {
namespace cli {

class PagesAhead {
 public:
  // The pages of entries, from pages, by jobs threads; cache may be null.
  PagesAhead(render::CommandPages& pages, ToolCache* cache, const std::vector<host::Entry>& entries,
             int jobs);
  ~PagesAhead();
  PagesAhead(const PagesAhead&) = delete;
  PagesAhead& operator=(const PagesAhead&) = delete;

  // The index-th page's size; -1 after one line saying why it has none.
  int64_t Size(size_t index);

 private:
  static constexpr int64_t kNotYet = -2;

  void Work();
  // The size of the index-th page, from the cache or rendered (and kept).
  int64_t Find(size_t index);

  render::CommandPages& pages_;
  ToolCache* const cache_;
  const std::vector<host::Entry>& entries_;
  const size_t jobs_;
  std::mutex mutex_;
  std::condition_variable wanted_, done_;
  std::vector<int64_t> sizes_;
  size_t next_ = 0;
  size_t asked_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_PAGES_AHEAD_H_
