// SPDX-License-Identifier: GPL-2.0-or-later
// stat: the status of the folder (with its page count) or of one page entry,
// whose size the page cache knows or a render process learns by rendering.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/cache/tool_cache.h"
#include "cli/commands.h"
#include "cli/entry_names.h"
#include "cli/render/command_pages.h"

namespace pdffolder {
namespace cli {

const char* StatUsage() {
  static const std::string text =
      std::string(
          "usage: pdffolder stat FILE.pdf [ENTRY]\n"
          "\n"
          "Shows the status of the folder FILE.pdf (with its number of pages), or of\n"
          "one page entry such as 0001.jpg (rendering it to learn its size, unless the\n"
          "page cache holds it). FILE.pdf \"-\" is read from standard input.\n"
          "\n") +
      CacheOptionsUsage();
  return text.c_str();
}

namespace {

// What stat asks of, and learns about, one file.
struct StatRun {
  Session& session;
  const std::string& pdf;
  const std::string& entry;        // empty for the folder
  int mark;                        // of the session, before anything was asked
  ToolCache* cache;                // null when off, and for the folder
  int64_t kept;                    // the kept page's size; -1 when not kept
  render::CommandPages* rendered;  // null when none was started
  int64_t count;                   // the pages the render process listed; -1 unknown
};

// The status of run's page entry, rendered by its render process to learn
// the size. -1 to go on, else the exit status.
int RenderedStatus(const StatRun& run, STAT_STRUCTURE* st) {
  const int64_t index = PageIndexOf(run.entry, static_cast<size_t>(run.count));
  if (index < 0) {
    PrintError(NoEntry(run.pdf, run.entry, static_cast<size_t>(run.count)));
    return 1;
  }
  std::string bytes;
  if (!run.rendered->Page(static_cast<uint32_t>(index), &bytes)) return 1;  // said why
  if (run.cache != nullptr) run.cache->Put(run.entry, bytes);
  if (run.session.vfs().Stat(host::MakeLocation(run.pdf), st) != 0) {
    return run.session.Fail(run.mark, run.pdf + ": no status");
  }
  st->size = bytes.size();
  return -1;
}

// The status of run's folder or entry. -1 to go on, else the exit status.
int FindStatus(const StatRun& run, STAT_STRUCTURE* st) {
  // A kept page: the folder's status gives the time.
  if (run.kept >= 0 && run.session.vfs().Stat(host::MakeLocation(run.pdf), st) == 0) {
    st->size = static_cast<uint64_t>(run.kept);
    return -1;
  }
  if (run.rendered != nullptr && !run.entry.empty()) return RenderedStatus(run, st);
  if (run.session.vfs().Stat(host::MakeLocation(run.pdf, run.entry), st) == 0) return -1;
  if (run.session.Mark() != run.mark) return 1;  // the add-on has said why
  return run.session.Fail(run.mark, run.entry.empty() ? run.pdf + ": no status"
                                                      : NoEntry(run.session, run.pdf, run.entry));
}

// Prints the status found, with the folder's page count (listed by the
// session's add-on when no render process counted); the exit status.
int PrintStatus(const StatRun& run, const STAT_STRUCTURE& st) {
  int64_t count = run.count;
  // Nothing is printed before the status is complete: a failure leaves
  // standard output empty.
  std::string text = "file: " + run.pdf + "\n";
  if (run.entry.empty()) {
    // A folder status needs no loadable PDF; the user wants to know if it is one.
    if (count < 0) {
      const auto entries = run.session.vfs().GetDirectory(host::MakeLocation(run.pdf));
      if (!entries) {
        return run.session.Fail(run.mark, run.pdf + ": cannot be shown as a folder of pages");
      }
      count = static_cast<int64_t>(entries->size());
    }
    text += "type: folder\npages: " + std::to_string(count) + "\n";
  } else {
    text += "entry: " + run.entry + "\ntype: file\nsize: " + std::to_string(st.size) + "\n";
  }
  text += "modified: " + FormatTime(st.modificationTime) + "\n";
  PrintOut("%s", text.c_str());
  return FinishOutput() ? 0 : 1;
}

}  // namespace

int RunStat(const std::vector<std::string>& args, const std::string& default_addon) {
  std::string addon_path = default_addon;
  Arguments arguments;
  cache::CacheSettings cache_settings;
  const int parsed = ParseFileCommand("stat", StatUsage(), args, {}, 1, 2, &addon_path, &arguments,
                                      &cache_settings);
  if (parsed >= 0) return parsed;
  const std::string& pdf = arguments.operands[0];
  const std::string entry = arguments.operands.size() > 1 ? arguments.operands[1] : "";
  Input input;
  std::unique_ptr<Session> session = StartCommand(pdf, addon_path, &input);
  if (!session) return 1;
  const int mark = session->Mark();
  // A page the cache holds is not rendered to learn its size.
  const std::unique_ptr<ToolCache> cache =
      entry.empty() ? nullptr : ToolCache::Start(cache_settings, pdf, input, addon_path);
  const int64_t kept = cache ? cache->Size(entry) : -1;
  // The document is parsed and its page rendered in a render process (the
  // folder's own status is the host's stat alone).
  const std::unique_ptr<render::CommandPages> rendered =
      kept >= 0 ? nullptr : render::CommandPages::Start(input, pdf, addon_path, 1);
  int64_t count = -1;
  if (rendered) {
    int64_t time = 0;
    count = rendered->Pages(&time);
    if (count < 0) return 1;  // said why
  }
  const StatRun run{*session, pdf, entry, mark, cache.get(), kept, rendered.get(), count};
  STAT_STRUCTURE st{};
  const int found = FindStatus(run, &st);
  if (found >= 0) return found;
  return PrintStatus(run, st);
}

}  // namespace cli
}  // namespace pdffolder
