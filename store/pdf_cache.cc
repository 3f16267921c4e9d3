// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/pdf_cache.h"

#include <utility>

#include "frame/host_services.h"

using orvex::addon::kLogError;
using pdffolder::port::MutexLock;

// Fails with one line that says why; a failure of parsing the file's bytes
// gives the same answer until the file changes and is remembered, one of the
// host's open, length or read costs no parse to ask again.
std::shared_ptr<CPdfPages> PdfCache::ReadAndLoad(const std::string& location,
                                                 LoadFailure* failure) {
  orvex::vfs::CFile file;
  if (!file.OpenFile(location)) {
    failure->kind = LoadFailure::kOpen;
    return nullptr;
  }
  const int64_t length = file.GetLength();
  // One unsigned comparison refuses 0, negative lengths and anything above the limit.
  if (static_cast<uint64_t>(length) - 1 > static_cast<uint64_t>(PdfCache::kMaxFileSize) - 1) {
    failure->kind = LoadFailure::kSize;
    failure->length = length;
    return nullptr;
  }
  PdfBytes bytes(static_cast<size_t>(length));
  size_t delivered = 0;
  while (delivered < bytes.size()) {
    const int64_t got = file.Read(bytes.data() + delivered, bytes.size() - delivered);
    if (got <= 0) break;
    // A host that claims more than was asked for ends the reading too: the
    // count then differs from the length and the file is refused below.
    delivered += static_cast<uint64_t>(got);
  }
  if (delivered != bytes.size()) {
    failure->kind = LoadFailure::kRead;
    failure->delivered = delivered;
    failure->length = length;
    return nullptr;
  }
  std::string reason;
  std::shared_ptr<CPdfPages> document = CPdfPages::Load(std::move(bytes), reason);
  if (!document) {
    failure->kind = LoadFailure::kParse;
    failure->reason = std::move(reason);
  }
  file.Close();
  return document;
}

// Every asker whose request fails hears why, once: the loader, those that
// waited for its load, and those answered from a remembered failure.
void PdfCache::Say(const std::string& location, const LoadFailure& failure) {
  switch (failure.kind) {
    case LoadFailure::kNone:
      return;
    case LoadFailure::kOpen:
      Log(kLogError, "Failed to open \"%s\"", location.c_str());
      return;
    case LoadFailure::kSize:
      Log(kLogError, "Refusing \"%s\", size %lld bytes", location.c_str(),
          static_cast<long long>(failure.length));
      return;
    case LoadFailure::kRead:
      Log(kLogError, "Read %zu of %zu bytes from \"%s\"", failure.delivered,
          static_cast<size_t>(failure.length), location.c_str());
      return;
    case LoadFailure::kParse:
      Log(kLogError, "\"%s\": %s", location.c_str(), failure.reason.c_str());
      return;
  }
}

std::string PdfCache::FreshnessKey(uint64_t size, int64_t modification_time) {
  return std::to_string(size) + ":" + std::to_string(modification_time);
}

PdfCache& PdfCache::Instance() {
  static PdfCache cache;
  return cache;
}

std::shared_ptr<CPdfPages> PdfCache::GetDocument(const std::string& location, int64_t* time_out) {
  if (location.find('\0') != std::string::npos) {
    // The host takes NUL-terminated texts: it would stat and open the file
    // named by the part before the zero byte, which is not this location.
    if (time_out != nullptr) *time_out = 0;
    Log(kLogError, "Failed to open \"%s\"", location.c_str());
    return nullptr;
  }

  orvex::vfs::FileStatus status;
  const bool have_status = orvex::vfs::StatFile(location, status);
  if (time_out != nullptr) *time_out = have_status ? status.GetModificationTime() : 0;
  // A cached document is reused only while size and modification time are
  // unchanged; without a status the key is empty.
  std::string key =
      have_status ? FreshnessKey(status.GetSize(), status.GetModificationTime()) : std::string();

  std::shared_ptr<Load> load;
  LoadFailure failure;  // when the answer is a failure that another load met
  if (std::shared_ptr<CPdfPages> cached = FindOrBegin(location, key, &load, &failure))
    return cached;
  if (!load) {
    // Said as the load that failed said it.
    Say(location, failure);
    return nullptr;
  }

  std::shared_ptr<CPdfPages> document;
  try {
    document = ReadAndLoad(location, &load->failure);
  } catch (...) {
    // Those waiting for this load must not wait for ever.
    MutexLock lock(&mutex_);
    Finish(load, nullptr);
    throw;
  }
  if (!document) Say(location, load->failure);
  Keep(location, std::move(key), load, document);
  return document;
}

std::shared_ptr<CPdfPages> PdfCache::FindOrBegin(const std::string& location,
                                                 const std::string& key,
                                                 std::shared_ptr<Load>* load,
                                                 LoadFailure* failure) {
  MutexLock lock(&mutex_);
  for (auto it = documents_.begin(); it != documents_.end(); ++it) {
    if (it->location == location && it->key == key) {
      documents_.splice(documents_.begin(), documents_, it);
      return it->document;
    }
  }
  // Without a status there is no file version to remember a failure by.
  if (!key.empty()) {
    for (auto it = failed_loads_.begin(); it != failed_loads_.end(); ++it) {
      if (it->location == location && it->key == key) {
        failed_loads_.splice(failed_loads_.begin(), failed_loads_, it);
        *failure = it->failure;
        break;
      }
    }
  }
  std::shared_ptr<Load> other;
  for (const std::shared_ptr<Load>& loading : loads_) {
    if (failure->kind == LoadFailure::kNone && loading->location == location &&
        loading->key == key) {
      other = loading;
    }
  }
  if (other) {
    // Its result, whatever it is.
    while (!other->done) load_done_.Wait(&mutex_);
    if (other->document) return other->document;
    *failure = other->failure;
  }
  if (failure->kind == LoadFailure::kNone) {
    *load = std::make_shared<Load>();
    (*load)->location = location;
    (*load)->key = key;
    loads_.push_back(*load);
  }
  return nullptr;
}

void PdfCache::Keep(const std::string& location, std::string key, const std::shared_ptr<Load>& load,
                    const std::shared_ptr<CPdfPages>& document) {
  // Entries leave the lists under the mutex but are destroyed after it is
  // released: the last share of a document may take a while to tear down.
  std::list<CachedDocument> dropped_documents;
  std::list<CachedPageImage> dropped_images;
  MutexLock lock(&mutex_);
  Finish(load, document);
  if (!document) return;
  for (auto it = documents_.begin(); it != documents_.end();) {
    auto next = std::next(it);
    if (it->location == location) dropped_documents.splice(dropped_documents.end(), documents_, it);
    it = next;
  }
  // A page image carries no key: whatever was rendered for this location
  // may come from an older file.
  for (auto it = page_images_.begin(); it != page_images_.end();) {
    auto next = std::next(it);
    if (it->location == location) dropped_images.splice(dropped_images.end(), page_images_, it);
    it = next;
  }
  documents_.push_front(CachedDocument{location, std::move(key), document});
  if (documents_.size() > kMaxDocuments) {
    dropped_documents.splice(dropped_documents.end(), documents_, std::prev(documents_.end()));
  }
}

void PdfCache::Finish(const std::shared_ptr<Load>& load, std::shared_ptr<CPdfPages> document) {
  load->done = true;
  load->document = document;
  loads_.remove(load);
  // A location's newest result replaces what was remembered of it.
  failed_loads_.remove_if(
      [&](const FailedLoad& failed) { return failed.location == load->location; });
  if (!document && load->failure.kind == LoadFailure::kParse && !load->key.empty()) {
    failed_loads_.push_front(FailedLoad{load->location, load->key, load->failure});
    if (failed_loads_.size() > kMaxFailedLoads) failed_loads_.pop_back();
  }
  load_done_.SignalAll();
}

std::shared_ptr<const PageImage> PdfCache::GetPageImage(const std::string& location,
                                                        uint32_t page_index) {
  // Held until the call returns, so the document outlives its render even if
  // the document list drops it meanwhile.
  std::shared_ptr<CPdfPages> document = GetDocument(location);
  if (!document || page_index >= document->PageCount()) return nullptr;

  {
    MutexLock lock(&mutex_);
    for (auto it = page_images_.begin(); it != page_images_.end(); ++it) {
      if (it->page_index == page_index && it->location == location) {
        page_images_.splice(page_images_.begin(), page_images_, it);
        return it->image;
      }
    }
  }

  auto rendered = std::make_shared<PageImage>();
  if (!document->RenderJpeg(page_index, kPixelBudget, *rendered)) {
    // The host hears that the page failed, never why: the reasons are for
    // people, and the tool finds them itself.
    Log(kLogError, "Page %u of \"%s\" did not render", page_index + 1, location.c_str());
    return nullptr;
  }
  std::shared_ptr<const PageImage> image = std::move(rendered);

  std::list<CachedPageImage> dropped;
  {
    MutexLock lock(&mutex_);
    // Cache the picture only while its document is still the location's
    // current one: if the file was reloaded during the render, this picture
    // shows the old file and the reload has already dropped its siblings.
    bool current = false;
    for (const CachedDocument& entry : documents_) {
      if (entry.location == location) {
        current = entry.document == document;
        break;
      }
    }
    if (current) {
      page_images_.push_front(CachedPageImage{location, page_index, image});
      if (page_images_.size() > kMaxPageImages) {
        dropped.splice(dropped.end(), page_images_, std::prev(page_images_.end()));
      }
    }
  }
  return image;
}
