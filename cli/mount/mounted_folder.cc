// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/mount/mounted_folder.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "cli/common/output.h"
#include "store/cache_limits.h"
#include "vfs/page_name.h"

namespace pdffolder {
namespace cli {

namespace {

// Renders that run at once in this process's add-on, each on a lane of its
// own: one per core, within the add-on's documents (each lane needs a
// location text of its own to run beside the others). Each text is a
// document loaded, with a page bitmap of its own: no more of them than the
// cores can keep busy.
int LaneCount() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, static_cast<int>(kCachedDocuments) - 1);
}

// Renders that run at once: the render processes, else the lanes.
int RendersAtOnce(int render_jobs) { return render_jobs > 0 ? render_jobs : LaneCount(); }

// Read-ahead workers: as many as the renders that run at once.
int Workers(int prefetch, int render_jobs) {
  return prefetch == 0 ? 0 : RendersAtOnce(render_jobs);
}

// How long a file stays empty before the mount says so.
constexpr time_t kSettleSeconds = 2;

// The readers followed, by process: enough for the viewers of one person.
constexpr size_t kReadersFollowed = 16;

// A document of this many pages or more costs the add-on a listing worth
// handing back to the system once it is freed.
constexpr size_t kManyPages = 10000;

}  // namespace

MountedFolder::MountedFolder(std::unique_ptr<Session> session, int prefetch, bool lazy_sizes,
                             int render_jobs)
    : session_(std::move(session)),
      render_jobs_(render_jobs),
      lazy_sizes_(lazy_sizes),
      prefetch_(prefetch),
      listing_depth_(prefetch == 0 ? 0 : std::max(prefetch, Workers(prefetch, render_jobs))),
      versions_(session_.get(), LaneCount()),
      lanes_(LaneCount()),
      prefetcher_(
          Workers(prefetch, render_jobs), RendersAtOnce(render_jobs), kAddonPageCache,
          [this](const PageKey& key, int lane, bool ahead) { return Render(key, lane, ahead); }) {
  // A folder mount enters any number of PDF files: their versions' keys go
  // with them.
  versions_.OnRetired([this](uint64_t id) {
    std::lock_guard<std::mutex> lock(keys_mutex_);
    keys_.erase(id);
  });
}

MountedFolder::~MountedFolder() {
  prefetcher_.Stop();
  pool_.reset();
}

void MountedFolder::RenderInProcesses(render::PoolSettings settings) {
  settings.jobs = std::max(1, render_jobs_);
  pool_settings_ = settings;
  Session* const session = session_.get();
  pool_ = std::make_unique<render::RenderPool>(
      std::move(settings),
      [session](int32_t level, const std::string& text, const std::string& reason) {
        session->Say(level, text, reason);
      });
}

void MountedFolder::StopRenderProcesses() { pool_.reset(); }

void MountedFolder::ResumeRenderProcesses() {
  if (pool_settings_ && !pool_) RenderInProcesses(*pool_settings_);
}

std::shared_ptr<const render::Source> MountedFolder::SourceOf(PdfVersion& version) {
  const std::shared_ptr<const Session::Descriptor> own = version.Descriptor();
  if (!own) return nullptr;
  // One source for as long as the version keeps its descriptor: each render
  // process is handed the file once, not for every page and told to forget
  // it after.
  return std::static_pointer_cast<const render::Source>(version.Attached(own, [&] {
    return std::make_shared<const render::Source>(own->fd, own, version.status(), version.Text(0),
                                                  version.shown());
  }));
}

namespace {

// What became of a render process that did not answer, said once for the
// page (a failed page is remembered): the add-on said nothing of it.
void SayEnding(const std::string& shown, const std::string& what, const render::Answer& answer,
               std::chrono::milliseconds deadline) {
  const std::string ending = render::WhatBecameOf(answer, deadline);
  if (!ending.empty()) PrintError(shown + ": " + what + ": " + ending);
}

}  // namespace

PageBytes MountedFolder::FromRenderProcess(PdfVersion& version, int page, bool* here) {
  *here = false;
  const std::shared_ptr<const render::Source> source = SourceOf(version);
  if (!source) return nullptr;
  render::Answer answer = pool_->Page(source, static_cast<uint32_t>(page));
  if (answer.unstarted) {
    *here = true;
    return nullptr;
  }
  if (answer.outcome == render::Outcome::kDone) {
    return std::make_shared<const std::string>(std::move(answer.bytes));
  }
  // Said whoever asked, read-ahead too: the page is remembered as failed,
  // and nobody would hear of it otherwise.
  SayEnding(version.shown(), "page " + std::to_string(page + 1) + " did not render", answer,
            pool_->settings().deadline);
  return nullptr;
}

std::optional<size_t> MountedFolder::CountInRenderProcess(PdfVersion& version, bool* here) {
  *here = false;
  const std::shared_ptr<const render::Source> source = SourceOf(version);
  if (!source) return std::nullopt;
  const render::Answer answer = pool_->List(source);
  if (answer.unstarted) {
    *here = true;
    return std::nullopt;
  }
  if (answer.outcome == render::Outcome::kDone && answer.value >= 0) {
    return static_cast<size_t>(answer.value);
  }
  SayEnding(version.shown(), "its pages could not be listed", answer, pool_->settings().deadline);
  return std::nullopt;
}

std::optional<size_t> MountedFolder::Count(PdfVersion& version) {
  if (pool_) {
    bool here = false;
    std::optional<size_t> pages = CountInRenderProcess(version, &here);
    if (!here) return pages;
  }
  return vfs().CountDirectory(host::MakeLocation(version.Text(0)));
}

int MountedFolder::Pages(PdfVersion& version) {
  if (version.pages() == -1) {
    // The add-on reads the file now unless it did before: bytes read while
    // the file changed count for nothing.
    struct stat before;
    if (!version.BeginUse(&before)) return -1;
    // Every use is finished, however the listing ends.
    struct Finish {
      PdfVersion& version;
      const struct stat& before;
      bool done = false;
      bool operator()() {
        done = true;
        return version.FinishUse(before);
      }
      ~Finish() {
        if (!done) version.FinishUse(before);
      }
    } finish{version, before};
    // A file is empty or cut short for a moment while it is written anew
    // (cp, a LaTeX run): what is wrong with a file written within the last
    // seconds is said once it stays so, not for every state it passes.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const bool settled =
        !serving_.load() || now.tv_sec - version.status().st_mtim.tv_sec >= kSettleSeconds;
    if (version.status().st_size == 0) {
      if (!settled) return -1;
      PrintError(version.shown() + ": is empty, not a PDF file");
      version.SetPages(-1);
      return -1;
    }
    // The count alone: the entries themselves are names the mount makes.
    std::optional<size_t> entries;
    if (settled) {
      const int mark = session_->Mark();
      entries = Count(version);
      // The add-on may have said why already, unheard, while the file was
      // young; it need not say it again.
      if (!entries) session_->Fail(mark, version.shown() + ": cannot be shown as a folder");
    } else {
      std::thread([&] {
        Session::MuteThisThread();
        entries = Count(version);
      }).join();
      // Asked again, and said, once the file settles.
      if (!entries) return -1;
    }
    // The add-on's listing of a long document is gone again (and a document
    // it loaded may have pushed an older one out): what the allocator kept of
    // it goes back to the system, so that the mount returns to its size.
#ifdef __GLIBC__
    if (entries && *entries >= kManyPages) malloc_trim(0);
#endif
    if (!finish()) return -1;
    version.SetPages(entries ? static_cast<int>(std::min<size_t>(*entries, INT32_MAX)) : -1);
  }
  return std::max(version.pages(), -1);
}

PageBytes MountedFolder::Bytes(PdfVersion& version, int page,
                               const Prefetcher::Interrupted& interrupted, int* error) {
  PageBytes bytes = prefetcher_.Get(PageKey{version.id(), page}, interrupted);
  const int64_t size = version.Size(page);
  if (bytes && (size < 0 || size == static_cast<int64_t>(bytes->size()))) return bytes;
  if (bytes || version.ended()) {
    // A page kept from before the size was given another way: never bytes
    // that contradict the size.
    if (bytes) version.End();
    *error = ESTALE;
  } else if (prefetcher_.Failed(PageKey{version.id(), page})) {
    *error = EIO;
  } else {
    *error = ENOTCONN;  // nobody waits any more: the asker is dying, or the mount going
  }
  return nullptr;
}

PageBytes MountedFolder::FromAddon(PdfVersion& version, int page, int preferred, bool ahead) {
  if (pool_) {
    bool here = false;
    PageBytes bytes = FromRenderProcess(version, page, &here);
    if (!here) return bytes;
  }
  const int lane = lanes_.Acquire(preferred);
  void* handle = vfs().Open(
      host::MakeLocation(version.Text(lane), PageEntryName(static_cast<uint32_t>(page) + 1)));
  lanes_.Release(lane);
  if (handle == nullptr) return nullptr;
  const int64_t length = vfs().GetLength(handle);
  auto bytes = std::make_shared<std::string>();
  if (length > 0) {
    bytes->resize(static_cast<size_t>(length));
    size_t done = 0;
    while (done < bytes->size()) {
      const int64_t n =
          vfs().Read(handle, &(*bytes)[done], static_cast<int64_t>(bytes->size() - done));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    bytes->resize(done);
  }
  vfs().Close(handle);
  if (length < 0 || static_cast<int64_t>(bytes->size()) != length) {
    if (!ahead) {
      PrintError(version.path() + ": page " + std::to_string(page + 1) +
                 " could not be read whole");
    }
    return nullptr;
  }
  return bytes;
}

PageBytes MountedFolder::Render(const PageKey& key, int lane, bool ahead) {
  const std::shared_ptr<PdfVersion> version = versions_.Find(key.version);
  if (!version) return nullptr;
  if (cache_) {
    // Pages kept on disk under the version's key were rendered from its
    // bytes: an ended version still serves them.
    const cache::DocumentKey document = CacheKey(*version);
    auto kept = std::make_shared<std::string>();
    if (document.valid && cache_->Get(document, static_cast<uint32_t>(key.page), kept.get())) {
      version->LearnSize(key.page, static_cast<int64_t>(kept->size()));
      // A size the kernel heard must stay the page's size.
      if (version->Size(key.page) == static_cast<int64_t>(kept->size())) return kept;
    }
  }
  // The add-on reads the file when it has not loaded the version's document
  // yet: a render is worth only what the file was throughout. A status
  // change meanwhile (a write, or a link added beside one) ends the version.
  struct stat before;
  if (!version->BeginUse(&before)) return nullptr;
  PageBytes bytes = FromAddon(*version, key.page, lane, ahead);
  if (!version->FinishUse(before) || !bytes) return nullptr;
  const int64_t length = static_cast<int64_t>(bytes->size());
  version->LearnSize(key.page, length);
  if (cache_) KeepOnDisk(*version, key.page, *bytes);
  if (version->Size(key.page) != length) {
    // The version gave the size of a page file on disk whose bytes turned
    // out damaged. The page just put there in its place gives the next
    // version the true size; where the cache could not take it, the next
    // version does not ask the cache for that size.
    if (cache_) {
      const cache::DocumentKey document = CacheKey(*version);
      std::lock_guard<std::mutex> lock(keys_mutex_);
      if (document.valid) wrong_sizes_.emplace(document.Hex(), key.page);
    }
    version->End();
    return nullptr;
  }
  return bytes;
}

void MountedFolder::Listed(PdfVersion& version, int page) {
  int direction = 0;
  {
    std::lock_guard<std::mutex> lock(cursor_mutex_);
    if (listed_.version == version.id() && (page == listed_.page + 1 || page == listed_.page - 1)) {
      direction = page - listed_.page;
    }
    // The first page of a listing starts one.
    if (listed_.version != version.id() && page == 0) direction = 1;
    listed_ = Cursor{version.id(), page};
  }
  if (direction != 0) ReadAhead(version, page, direction, listing_depth_, true);
}

void MountedFolder::Reading(PdfVersion& version, int page, int64_t reader) {
  int direction = 0;
  {
    std::lock_guard<std::mutex> lock(cursor_mutex_);
    auto it = readers_.find(reader);
    if (it == readers_.end() || it->second.version != version.id()) {
      direction = 1;  // a reader starts forwards
    } else if (page == it->second.page + 1 || page == it->second.page - 1) {
      direction = page - it->second.page;
    }
    // A reader who jumps about (a search, a random sample) gets nothing read
    // ahead until it turns a page again.
    if (it == readers_.end()) {
      if (readers_.size() >= kReadersFollowed) readers_.erase(readers_.begin());
      it = readers_.emplace(reader, Cursor()).first;
    }
    it->second = Cursor{version.id(), page};
  }
  if (direction != 0) ReadAhead(version, page, direction, prefetch_, false);
}

void MountedFolder::ReadAhead(PdfVersion& version, int page, int direction, int depth,
                              bool for_sizes) {
  if (depth <= 0) return;
  const int pages = Pages(version);
  std::vector<PageKey> ahead;
  for (int step = 1; step <= depth; ++step) {
    const int next = page + direction * step;
    if (next < 0 || next >= pages) break;
    // A listing needs sizes only: a page whose size is known is not
    // rendered again for it.
    if (for_sizes && KnownSize(version, next) >= 0) continue;
    ahead.push_back(PageKey{version.id(), next});
  }
  // A listing whose next pages are all known leaves the queue to readers.
  if (for_sizes && ahead.empty()) return;
  prefetcher_.Ahead(ahead);
}

}  // namespace cli
}  // namespace pdffolder
