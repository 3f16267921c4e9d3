// SPDX-License-Identifier: GPL-2.0-or-later
// pdffolder_soak SECONDS [THREADS]: one loaded add-on driven from THREADS host
// threads (default 8) with a realistic mix of listings, stats, existence
// queries, opens, reads at random offsets, seeks and closes, over six PDFs (more
// than the document cache holds, with more pages than the page-image cache
// holds), while another thread rewrites one of them now and then. Exits 1 on
// any mismatch or unexpected answer.
//
// Reference bytes are the add-on's own single-threaded answers, taken before
// the threads start, for every page of every content. The rewritten file
// alternates between two contents with different page counts and pictures; the
// writer bumps a generation counter to odd before its rename(2) and to even
// after it. An answer obtained while the generation stayed the same even value
// must match that generation's content exactly; one that overlapped a rename
// may match either content, but nothing else. A handle's reads are checked
// against the content it was opened under, whatever happens to the file later.
// Rewrites are more than a second apart, so that the file's size and
// modification time (whole seconds) never repeat an earlier content's key.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/hosted_addon.h"
#include "host/location.h"
#include "host/posix_services.h"
#include "tests/host/fault_services.h"

namespace {

using pdffolder::host::MakeLocation;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

std::string EntryName(int page) {
  char name[16];
  std::snprintf(name, sizeof(name), "%04d.jpg", page);
  return name;
}

struct Content {
  std::string source;        // fixture it is copied from
  std::vector<Bytes> pages;  // reference JPEG files, page 1 first
};

struct File {
  std::string path;
  // One content, or two for the rewritten file (indexed by generation / 2 % 2).
  std::vector<const Content*> contents;
};

struct Counters {
  std::atomic<long> operations{0}, listings{0}, stats{0}, queries{0}, opens{0}, reads{0}, seeks{0},
      fast_opens{0}, rewrites{0}, mismatches{0}, unexpected{0};
};

class Soak {
 public:
  Soak(pdffolder::host::VfsInstance* vfs, std::vector<File> files, std::atomic<long>* generation,
       Counters* counters)
      : vfs_(vfs), files_(std::move(files)), generation_(generation), counters_(counters) {}

  void Run(unsigned seed, Clock::time_point end);

 private:
  struct Held {
    void* handle;
    const Bytes* bytes;  // what the handle must read
  };

  // The contents an answer obtained between generations g1 and g2 may show.
  std::vector<const Content*> Allowed(const File& file, long g1, long g2) const {
    if (file.contents.size() == 1) return file.contents;
    if (g1 == g2 && g1 % 2 == 0) return {file.contents[(g1 / 2) % 2]};
    return file.contents;
  }
  void Mismatch(const std::string& what) {
    counters_->mismatches++;
    std::fprintf(stderr, "mismatch: %s\n", what.c_str());
  }
  void Unexpected(const std::string& what) {
    counters_->unexpected++;
    std::fprintf(stderr, "unexpected: %s\n", what.c_str());
  }
  void CheckRead(Held& held, std::mt19937& rng);

  pdffolder::host::VfsInstance* const vfs_;
  const std::vector<File> files_;
  std::atomic<long>* const generation_;
  Counters* const counters_;
};

void Soak::CheckRead(Held& held, std::mt19937& rng) {
  const int64_t length = static_cast<int64_t>(held.bytes->size());
  if (vfs_->GetLength(held.handle) != length) Mismatch("length of a held handle changed");
  const int64_t offset = std::uniform_int_distribution<int64_t>(0, length)(rng);
  const int whence = std::uniform_int_distribution<int>(0, 2)(rng);
  const int64_t position = vfs_->GetPosition(held.handle);
  const int64_t target = whence == 0 ? offset : whence == 1 ? offset - position : offset - length;
  counters_->seeks++;
  if (vfs_->Seek(held.handle, target, whence) != offset) Mismatch("seek");
  const int64_t want = std::uniform_int_distribution<int64_t>(0, 70000)(rng);
  Bytes buffer(static_cast<size_t>(want));
  const int64_t got = vfs_->Read(held.handle, buffer.data(), want);
  counters_->reads++;
  const int64_t expect = std::min(want, length - offset);
  if (got != expect || std::memcmp(buffer.data(), held.bytes->data() + offset, expect) != 0) {
    Mismatch("read of " + std::to_string(want) + " at " + std::to_string(offset));
  }
}

void Soak::Run(unsigned seed, Clock::time_point end) {
  std::mt19937 rng(seed);
  std::vector<Held> held;
  auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  while (Clock::now() < end) {
    counters_->operations++;
    const File& file = files_[pick(static_cast<int>(files_.size()))];
    const int roll = pick(100);
    const long g1 = generation_->load();
    if (roll < 10) {
      counters_->listings++;
      const auto entries = vfs_->GetDirectory(MakeLocation(file.path));
      const long g2 = generation_->load();
      bool ok = false;
      for (const Content* c : Allowed(file, g1, g2)) {
        ok = ok || (entries && entries->size() == c->pages.size());
      }
      if (!ok) Mismatch("listing of " + file.path);
    } else if (roll < 25) {
      counters_->stats++;
      const int page = 1 + pick(12);
      STAT_STRUCTURE status{};
      const int32_t answer = vfs_->Stat(MakeLocation(file.path, EntryName(page)), &status);
      const long g2 = generation_->load();
      bool ok = false;
      for (const Content* c : Allowed(file, g1, g2)) {
        const bool exists = page <= static_cast<int>(c->pages.size());
        ok =
            ok || (exists ? answer == 0 && status.size == c->pages[page - 1].size() : answer == -1);
      }
      if (!ok) Mismatch("stat of " + file.path + "/" + EntryName(page));
    } else if (roll < 35) {
      counters_->queries++;
      const int page = 1 + pick(12);
      const bool exists = vfs_->Exists(MakeLocation(file.path, EntryName(page)));
      const bool folder = vfs_->DirectoryExists(MakeLocation(file.path));
      STAT_STRUCTURE status{};
      const int32_t folder_stat = vfs_->Stat(MakeLocation(file.path), &status);
      const long g2 = generation_->load();
      bool ok = false;
      for (const Content* c : Allowed(file, g1, g2)) {
        ok = ok || exists == (page <= static_cast<int>(c->pages.size()));
      }
      if (!ok || !folder || folder_stat != 0 || status.isFolder != 1) {
        Mismatch("existence queries of " + file.path);
      }
    } else if (roll < 65 && held.size() < 6) {
      counters_->opens++;
      const int page = 1 + pick(12);
      const auto start = Clock::now();
      void* handle = vfs_->Open(MakeLocation(file.path, EntryName(page)));
      if (Clock::now() - start < std::chrono::milliseconds(2)) counters_->fast_opens++;
      const long g2 = generation_->load();
      if (handle == nullptr) {
        bool may_be_missing = false;
        for (const Content* c : Allowed(file, g1, g2)) {
          may_be_missing = may_be_missing || page > static_cast<int>(c->pages.size());
        }
        if (!may_be_missing) Unexpected("open of " + file.path + "/" + EntryName(page));
        continue;
      }
      // The whole file once, then the handle is kept for later reads.
      Bytes all(static_cast<size_t>(std::max<int64_t>(vfs_->GetLength(handle), 0)));
      const int64_t got = vfs_->Read(handle, all.data(), static_cast<int64_t>(all.size()));
      const Bytes* match = nullptr;
      for (const Content* c : Allowed(file, g1, g2)) {
        if (page <= static_cast<int>(c->pages.size()) && c->pages[page - 1] == all &&
            got == static_cast<int64_t>(all.size())) {
          match = &c->pages[page - 1];
        }
      }
      if (match == nullptr) {
        Mismatch("bytes of " + file.path + "/" + EntryName(page));
        vfs_->Close(handle);
        continue;
      }
      counters_->reads++;
      held.push_back(Held{handle, match});
    } else if (!held.empty()) {
      // Reads and seeks on a handle held across whatever the caches did since.
      const size_t i = static_cast<size_t>(pick(static_cast<int>(held.size())));
      CheckRead(held[i], rng);
      if (pick(3) == 0) {
        vfs_->Close(held[i].handle);
        held.erase(held.begin() + static_cast<long>(i));
      }
    }
  }
  for (Held& h : held) {
    CheckRead(h, rng);
    vfs_->Close(h.handle);
  }
}

Bytes ReadAll(pdffolder::host::VfsInstance* vfs, const std::string& path, int page) {
  void* handle = vfs->Open(MakeLocation(path, EntryName(page)));
  if (handle == nullptr) return {};
  Bytes bytes(static_cast<size_t>(vfs->GetLength(handle)));
  vfs->Read(handle, bytes.data(), static_cast<int64_t>(bytes.size()));
  vfs->Close(handle);
  return bytes;
}

bool Copy(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SECONDS [THREADS]\n", argv[0]);
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  const int thread_count = argc > 2 ? std::atoi(argv[2]) : 8;
  if (seconds <= 0 || thread_count <= 0) {
    std::fprintf(stderr, "SECONDS and THREADS must be positive\n");
    return 2;
  }
  const std::string data = PDFFOLDER_TESTDATA;
  char dir_template[] = "/tmp/pdffolder-soak-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  const std::string dir = dir_template;

  pdffolder::host::LogSink log;
  pdffolder::host::PosixServices posix(&log);
  pdffolder::host::FaultServices services(&posix);  // for its counters only
  std::string error;
  auto hosted = pdffolder::host::HostedAddon::Load(PDFFOLDER_ADDON, &services, &error);
  if (!hosted) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  pdffolder::host::VfsInstance* vfs = &hosted->vfs();

  // Six files: five fixed, one rewritten between two contents. 21 pages in all.
  const char* kFixed[] = {"pages-12.pdf", "letter.pdf", "a4-landscape.pdf", "square.pdf",
                          "rotated.pdf"};
  const char* kAlternating[] = {"pages-3.pdf", "odd-width.pdf"};
  std::map<std::string, Content> contents;
  const auto reference_start = Clock::now();
  for (const char* name :
       {kFixed[0], kFixed[1], kFixed[2], kFixed[3], kFixed[4], kAlternating[0], kAlternating[1]}) {
    Content& content = contents[name];
    content.source = data + "/" + name;
    const std::string probe = dir + "/reference.pdf";
    if (!Copy(content.source, probe)) {
      std::fprintf(stderr, "cannot copy %s\n", content.source.c_str());
      return 2;
    }
    // Distinct locations per content, so references never come from the cache
    // entry of another content.
    const std::string path = dir + "/reference-" + name;
    std::filesystem::rename(probe, path);
    const auto entries = vfs->GetDirectory(MakeLocation(path));
    if (!entries) {
      std::fprintf(stderr, "%s does not load\n", name);
      return 2;
    }
    for (size_t page = 1; page <= entries->size(); ++page) {
      content.pages.push_back(ReadAll(vfs, path, static_cast<int>(page)));
      if (content.pages.back().empty()) {
        std::fprintf(stderr, "%s page %zu does not open\n", name, page);
        return 2;
      }
    }
  }
  const double reference_seconds =
      std::chrono::duration<double>(Clock::now() - reference_start).count();

  std::vector<File> files;
  for (const char* name : kFixed) {
    File file{dir + "/" + name, {&contents[name]}};
    Copy(contents[name].source, file.path);
    files.push_back(file);
  }
  File rewritten{dir + "/rewritten.pdf", {&contents[kAlternating[0]], &contents[kAlternating[1]]}};
  Copy(rewritten.contents[0]->source, rewritten.path);
  files.push_back(rewritten);
  log.Clear();

  std::atomic<long> generation{0};
  Counters counters;
  const auto start = Clock::now();
  const auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  Soak soak(vfs, files, &generation, &counters);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&soak, t, end] { soak.Run(1234u + static_cast<unsigned>(t), end); });
  }
  std::thread writer([&] {
    std::mt19937 rng(99);
    const std::string next = dir + "/rewritten.next";
    while (Clock::now() + std::chrono::milliseconds(1600) < end) {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::uniform_int_distribution<int>(1100, 1500)(rng)));
      const long g = generation.load();
      const Content* content = rewritten.contents[(g / 2 + 1) % 2];
      Copy(content->source, next);
      generation.store(g + 1);
      std::filesystem::rename(next, rewritten.path);
      generation.store(g + 2);
      counters.rewrites++;
    }
  });
  for (std::thread& t : threads) t.join();
  writer.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  long loads = 0, stats = 0;
  for (const File& file : files) {
    loads += services.OpenCount(file.path);
    stats += services.StatCount(file.path);
  }
  const std::vector<pdffolder::host::LogRecord> records = log.Records();
  for (const auto& record : records) {
    std::fprintf(stderr, "log %d: %s\n", record.level, record.text.c_str());
  }
  hosted.reset();
  std::filesystem::remove_all(dir);

  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("soak: %.1f s, %d threads (references: %.1f s for %zu contents)\n", elapsed,
              thread_count, reference_seconds, contents.size());
  std::printf("  operations      %ld (%.0f/s)\n", counters.operations.load(),
              counters.operations.load() / elapsed);
  std::printf("  listings        %ld\n", counters.listings.load());
  std::printf("  page stats      %ld\n", counters.stats.load());
  std::printf("  query rounds    %ld (Exists, DirectoryExists, Stat of the folder)\n",
              counters.queries.load());
  std::printf("  opens           %ld (%ld answered in under 2 ms: page-image cache hits)\n",
              counters.opens.load(), counters.fast_opens.load());
  std::printf("  reads / seeks   %ld / %ld\n", counters.reads.load(), counters.seeks.load());
  std::printf("  host stats      %ld\n", stats);
  std::printf("  document loads  %ld (host opens; every other document lookup was a hit)\n", loads);
  std::printf("  rewrites        %ld\n", counters.rewrites.load());
  std::printf("  log lines       %zu\n", records.size());
  std::printf("  mismatches      %ld\n", counters.mismatches.load());
  std::printf("  unexpected      %ld\n", counters.unexpected.load());
  std::printf("  peak memory     %ld MiB (maximum resident set)\n", usage.ru_maxrss / 1024);
  const bool ok = counters.mismatches == 0 && counters.unexpected == 0 && records.empty();
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
