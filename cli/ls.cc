// SPDX-License-Identifier: GPL-2.0-or-later
// ls: the folder's page entries with their sizes and times, the true sizes
// (--long) found ahead of the line printed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/cache/tool_cache.h"
#include "cli/commands.h"
#include "cli/pages_ahead.h"
#include "cli/render/command_pages.h"
#include "cli/render/pool.h"

namespace pdffolder {
namespace cli {

const char* LsUsage() {
  static const std::string text =
      "usage: pdffolder ls [-l|--long] [-h|--human-readable] [--jobs N] FILE.pdf\n"
      "\n"
      "Lists the page entries of FILE.pdf seen as a folder: name, size and time.\n"
      "The size shows \"?\" until a page has been rendered; --long asks for the\n"
      "status of every page, which renders each of them that the page cache does\n"
      "not hold. FILE.pdf \"-\" is read from standard input.\n"
      "\n"
      "  -l, --long              the true size of every page (renders each)\n"
      "  -h, --human-readable    sizes as 1.5M, 704K, as ls -h shows them\n"
      "  -j, --jobs N            pages --long renders at once, each in a render\n"
      "                          process of its own (default: one per core, within\n"
      "                          a quarter of the memory at " +
      std::to_string(render::kProcessBudget >> 20) +
      " MiB each)\n"
      "  --help                  this text\n" +
      CacheOptionsUsage();
  return text.c_str();
}

namespace {

// The bytes of the page entry at location, read whole from session's
// add-on; false when it does not open or reads short.
bool ReadEntry(Session& session, const host::Location& location, std::string* bytes) {
  void* handle = session.vfs().Open(location);
  if (handle == nullptr) return false;
  const int64_t length = session.vfs().GetLength(handle);
  bool whole = length >= 0;
  if (whole) {
    bytes->resize(static_cast<size_t>(length));
    int64_t done = 0;
    while (done < length) {
      const int64_t n =
          session.vfs().Read(handle, &(*bytes)[static_cast<size_t>(done)], length - done);
      if (n <= 0) break;
      done += n;
    }
    whole = done == length;
  }
  session.vfs().Close(handle);
  return whole;
}

// The true sizes that --long shows. A page the cache holds is not rendered
// to learn its size; the others come from render processes, on every core, a
// few pages ahead of the line printed, or else from the session's add-on, a
// page at a time. The pages rendered are kept.
class TrueSizes {
 public:
  TrueSizes(Session& session, const Input& input, const std::string& pdf,
            const std::string& addon_path, const cache::CacheSettings& cache_settings,
            const std::vector<host::Entry>& entries, int jobs)
      : session_(session),
        pdf_(pdf),
        entries_(entries),
        cache_(ToolCache::Start(cache_settings, pdf, input, addon_path)),
        rendered_(render::CommandPages::Start(input, pdf, addon_path, jobs)) {
    int64_t time = 0;
    if (rendered_ && rendered_->Pages(&time) != static_cast<int64_t>(entries.size())) {
      rendered_.reset();  // the file changed since it was listed: as before
    }
    if (rendered_) ahead_ = std::make_unique<PagesAhead>(*rendered_, cache_.get(), entries, jobs);
  }

  // Sets *size to the index-th entry's true size; false after one line
  // saying why it has none (*size is then what is shown, maybe unknown).
  bool Find(size_t index, int64_t* size) {
    const host::Entry& entry = entries_[index];
    const int64_t kept = cache_ ? cache_->Size(entry.name) : -1;
    if (kept >= 0) {
      *size = kept;
      return true;
    }
    if (ahead_) {
      *size = ahead_->Size(index);
      return *size >= 0;
    }
    // Read whole, as a status would render it, and kept.
    const int page_mark = session_.Mark();
    std::string bytes;
    if (!ReadEntry(session_, host::MakeLocation(pdf_, entry.name), &bytes)) {
      session_.Fail(page_mark, pdf_ + ": " + entry.name + " has no status");
      return false;
    }
    *size = static_cast<int64_t>(bytes.size());
    if (cache_) cache_->Put(entry.name, bytes);
    return true;
  }

 private:
  Session& session_;
  const std::string& pdf_;
  const std::vector<host::Entry>& entries_;
  const std::unique_ptr<ToolCache> cache_;
  std::unique_ptr<render::CommandPages> rendered_;
  std::unique_ptr<PagesAhead> ahead_;  // goes first, with its threads
};

// The lines of a listing, as printf's "%-9s %10s  %s\n", put together by
// hand and with the time formatted once per distinct time: a PDF of 10,000
// pages gives 10,000 lines, and printf and strftime for each would cost more
// than loading the document.
class ListingLines {
 public:
  explicit ListingLines(bool human) : human_(human) {}

  // The line of entry, of size bytes (negative: unknown).
  const std::string& Of(const host::Entry& entry, int64_t size) {
    const std::string shown = size < 0 ? "?"
                              : human_ ? HumanReadableSize(size)
                                       : std::to_string(size);
    if (time_text_.empty() || entry.time != formatted_time_) {
      time_text_ = FormatTime(entry.time);
      formatted_time_ = entry.time;
    }
    line_.assign(entry.name);
    if (line_.size() < 9) line_.append(9 - line_.size(), ' ');
    line_ += ' ';
    if (shown.size() < 10) line_.append(10 - shown.size(), ' ');
    line_ += shown;
    line_ += "  ";
    line_ += time_text_;
    line_ += '\n';
    return line_;
  }

 private:
  const bool human_;
  std::string line_;
  int64_t formatted_time_ = 0;
  std::string time_text_;
};

// Prints a line for each of entries, with its true size where sizes is
// given; the exit status.
int PrintListing(const std::vector<host::Entry>& entries, TrueSizes* sizes, bool human) {
  int status = 0;
  ListingLines lines(human);
  // Without true sizes to wait for, lines go out some hundreds at a time:
  // a listing of ten thousand pages is otherwise as many calls into stdio.
  // With them, each line goes out as its page is known.
  constexpr size_t kBatch = 32 << 10;
  std::string batch;
  for (size_t index = 0; index < entries.size(); ++index) {
    int64_t size = entries[index].size;
    if (sizes != nullptr && !sizes->Find(index, &size)) status = 1;  // said why
    const std::string& line = lines.Of(entries[index], size);
    if (sizes == nullptr) {
      batch += line;
      if (batch.size() < kBatch) continue;
    }
    // Nobody reads the rest: rendering it for --long would be wasted.
    if (!PutOut(sizes == nullptr ? batch : line)) break;
    batch.clear();
  }
  if (!batch.empty()) PutOut(batch);
  return FinishOutput() ? status : 1;
}

}  // namespace

int RunLs(const std::vector<std::string>& args, const std::string& default_addon) {
  std::string addon_path = default_addon;
  Arguments arguments;
  cache::CacheSettings cache_settings;
  const int parsed =
      ParseFileCommand("ls", LsUsage(), args,
                       {{"long", false, 'l'}, {"human-readable", false, 'h'}, {"jobs", true, 'j'}},
                       1, 1, &addon_path, &arguments, &cache_settings);
  if (parsed >= 0) return parsed;
  int jobs = 0;
  if (!JobsOf("ls", arguments, &jobs)) return 1;
  const std::string& pdf = arguments.operands[0];
  Input input;
  std::unique_ptr<Session> session = StartCommand(pdf, addon_path, &input);
  if (!session) return 1;
  const int mark = session->Mark();
  const auto entries =
      session->vfs().GetDirectory(host::MakeLocation(pdf), host::EntryTexts::kNameOnly);
  if (!entries) return session->Fail(mark, pdf + ": cannot be shown as a folder of pages");
  std::unique_ptr<TrueSizes> sizes;
  if (arguments.flags.count("long") != 0) {
    sizes = std::make_unique<TrueSizes>(*session, input, pdf, addon_path, cache_settings, *entries,
                                        jobs);
  }
  return PrintListing(*entries, sizes.get(), arguments.flags.count("human-readable") != 0);
}

}  // namespace cli
}  // namespace pdffolder
