// SPDX-License-Identifier: GPL-2.0-or-later
#include "vfs/pdf_file.h"

#include <memory>

#include "frame/host_services.h"
#include "store/pdf_cache.h"
#include "vfs/location.h"
#include "vfs/page_handle.h"
#include "vfs/page_name.h"

using orvex::addon::VFSUrl;
using orvex::vfs::DirectoryEntry;
using orvex::vfs::FileStatus;

// Answers the host's file calls for one PDF by splitting a location into the decoded PDF path and
// the inner path, then asking PdfCache for a document or a page image. An empty inner path means
// the folder; anything else has to pass PageIndexFromName, whose 0-based result is the index given
// to the cache. Listing and existence checks work from the document alone, while Stat on a page
// and Open fetch the image. Open hands that image to a heap-allocated PageHandle, which the calls
// taking a handle cast back from void* until Close deletes it.
void ListPageEntries(const std::string& pdf_location, const std::string& base_path,
                     std::vector<DirectoryEntry>& entries) {
  int64_t time = 0;
  const std::shared_ptr<CPdfPages> document = PdfCache::Instance().GetDocument(pdf_location, &time);
  if (!document) return;
  const uint32_t page_count = document->PageCount();
  // The list may already hold entries, so the room is counted on top of them; the loop then
  // appends without moving any.
  entries.reserve(entries.size() + page_count);
  // Each path is allocated once, at its size: a listing of 10,000 pages
  // would otherwise spend more on its texts than on loading the document.
  PageNameSequence name(1);
  // The index counts from 0 and the name from 1: three pages give 0001.jpg to 0003.jpg, and the
  // last Next() leaves an unused 0004.jpg.
  for (uint32_t index = 0; index < page_count; ++index, name.Next()) {
    DirectoryEntry& entry = entries.emplace_back();
    entry.name.assign(name.data(), name.size());
    entry.path.reserve(base_path.size() + name.size());
    entry.path.append(base_path).append(name.data(), name.size());
    entry.isFolder = false;
    entry.size = -1;
    entry.time = time;
  }
}

bool CPdfFile::GetDirectory(const VFSUrl& url, std::vector<DirectoryEntry>& entries,
                            void* /*hostArgument*/) {
  // The order matters: the inner path is dereferenced only once HasLocationTexts has accepted the
  // location.
  if (!HasLocationTexts(url) || url.GetInnerPath()[0] != '\0') return false;
  std::string base_path = url.GetURL();
  if (base_path.empty() || base_path.back() != '/') base_path += '/';
  ListPageEntries(DecodeLocation(url), base_path, entries);
  // ListPageEntries reports no result, so the list is judged instead: if it came in empty, an
  // unreadable document and one without pages both give false.
  return !entries.empty();
}

int32_t CPdfFile::Stat(const VFSUrl& url, FileStatus& buffer) {
  if (!HasLocationTexts(url)) return -1;
  const std::string pdf_location = DecodeLocation(url);
  // The host takes a zero-terminated text: with a zero byte inside it would
  // stat some other file. The document store refuses such locations too.
  if (pdf_location.find('\0') != std::string::npos) return -1;
  FileStatus pdf_status;
  if (!orvex::vfs::StatFile(pdf_location, pdf_status)) return -1;
  // Set before folder and page part ways, so a page carries the PDF's own times; they stay in the
  // buffer even if the page is then refused with -1.
  buffer.SetTimeA(pdf_status.GetTimeA());
  buffer.SetModificationTime(pdf_status.GetModificationTime());
  buffer.SetTimeB(pdf_status.GetTimeB());
  if (url.GetInnerPath()[0] == '\0') {
    buffer.SetIsFolder(true);
    return 0;
  }
  const int32_t page_index = PageIndexFromName(url.GetInnerPath());
  if (page_index < 0) return -1;
  const std::shared_ptr<const PageImage> image =
      PdfCache::Instance().GetPageImage(pdf_location, static_cast<uint32_t>(page_index));
  if (!image) return -1;
  buffer.SetIsRegularFile(true);
  buffer.SetSize(image->size());
  return 0;
}

bool CPdfFile::Exists(const VFSUrl& url) {
  if (!HasLocationTexts(url)) return false;
  const int32_t page_index = PageIndexFromName(url.GetInnerPath());
  if (page_index < 0) return false;
  const std::shared_ptr<CPdfPages> document = PdfCache::Instance().GetDocument(DecodeLocation(url));
  // A well-formed name says nothing about the page count: with 12 pages, 0012.jpg (index 11)
  // exists and 0013.jpg (index 12) does not. The cast keeps the value because negatives have
  // already returned.
  return document && static_cast<uint32_t>(page_index) < document->PageCount();
}

bool CPdfFile::DirectoryExists(const VFSUrl& url) {
  if (!HasLocationTexts(url) || url.GetInnerPath()[0] != '\0') return false;
  return PdfCache::Instance().GetDocument(DecodeLocation(url)) != nullptr;
}

void* CPdfFile::Open(const VFSUrl& url) {
  if (!HasLocationTexts(url)) return nullptr;
  const int32_t page_index = PageIndexFromName(url.GetInnerPath());
  if (page_index < 0) return nullptr;
  std::shared_ptr<const PageImage> image =
      PdfCache::Instance().GetPageImage(DecodeLocation(url), static_cast<uint32_t>(page_index));
  if (!image) return nullptr;
  return new PageHandle(std::move(image));
}

bool CPdfFile::Close(void* handle) {
  // The cast restores the type Open created, so that the right destructor runs; deleting null does
  // nothing.
  delete static_cast<PageHandle*>(handle);
  return true;
}

int64_t CPdfFile::Read(void* handle, uint8_t* buffer, int64_t size) {
  if (handle == nullptr) return -1;
  return static_cast<PageHandle*>(handle)->Read(buffer, size);
}

int64_t CPdfFile::Seek(void* handle, int64_t offset, int32_t whence) {
  if (handle == nullptr) return -1;
  return static_cast<PageHandle*>(handle)->Seek(offset, whence);
}

int64_t CPdfFile::GetLength(void* handle) {
  if (handle == nullptr) return -1;
  return static_cast<PageHandle*>(handle)->Length();
}

int64_t CPdfFile::GetPosition(void* handle) {
  if (handle == nullptr) return -1;
  return static_cast<PageHandle*>(handle)->position;
}
