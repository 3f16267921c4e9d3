// SPDX-License-Identifier: GPL-2.0-or-later
// cat: one page entry's JPEG bytes to standard output, from the page cache,
// a render process, or else the session's add-on.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/cache/tool_cache.h"
#include "cli/commands.h"
#include "cli/entry_names.h"
#include "cli/render/command_pages.h"

namespace pdffolder {
namespace cli {

const char* CatUsage() {
  static const std::string text =
      std::string(
          "usage: pdffolder cat FILE.pdf ENTRY > page.jpg\n"
          "\n"
          "Writes the JPEG file of one page entry, such as 0001.jpg, to standard\n"
          "output. Refuses to write it to a terminal. FILE.pdf \"-\" is read from\n"
          "standard input.\n"
          "\n") +
      CacheOptionsUsage();
  return text.c_str();
}

namespace {

// Says that writing to standard output failed with error; the exit status.
int OutputFailed(int error) {
  PrintError(std::string("standard output: ") + std::strerror(error));
  return 1;
}

// Writes bytes to standard output; the exit status.
int WriteOut(const std::string& bytes) {
  return WriteAll(STDOUT_FILENO, bytes.data(), bytes.size()) ? 0 : OutputFailed(errno);
}

// The page entry rendered by a render process, written out and kept; the
// exit status.
int CatRendered(render::CommandPages& rendered, const std::string& pdf, const std::string& entry,
                ToolCache* cache) {
  int64_t time = 0;
  const int64_t count = rendered.Pages(&time);
  if (count < 0) return 1;  // said why
  const int64_t index = PageIndexOf(entry, static_cast<size_t>(count));
  if (index < 0) {
    PrintError(NoEntry(pdf, entry, static_cast<size_t>(count)));
    return 1;
  }
  std::string bytes;
  if (!rendered.Page(static_cast<uint32_t>(index), &bytes)) return 1;  // said why
  if (WriteOut(bytes) != 0) return 1;
  if (cache != nullptr) cache->Put(entry, bytes);
  return 0;
}

// The page entry read through the session's add-on as it comes, written out
// and kept; the exit status.
int CatThroughAddon(Session& session, const std::string& pdf, const std::string& entry,
                    ToolCache* cache) {
  const int mark = session.Mark();
  void* handle = session.vfs().Open(host::MakeLocation(pdf, entry));
  if (handle == nullptr) {
    if (session.Mark() != mark) return 1;  // the add-on has said why
    return session.Fail(mark, NoEntry(session, pdf, entry));
  }
  std::vector<uint8_t> buffer(1 << 20);
  std::string kept;
  int write_error = 0;
  int64_t count;
  while ((count = session.vfs().Read(handle, buffer.data(), buffer.size())) > 0) {
    // Straight to the descriptor: nothing else goes to standard output, and
    // the write's own error is the one to report.
    if (!WriteAll(STDOUT_FILENO, buffer.data(), static_cast<size_t>(count))) {
      write_error = errno;
      break;
    }
    if (cache != nullptr) kept.append(reinterpret_cast<const char*>(buffer.data()), count);
  }
  session.vfs().Close(handle);
  if (write_error != 0) return OutputFailed(write_error);
  if (count < 0) return session.Fail(mark, pdf + ": reading " + entry + " failed");
  if (cache != nullptr) cache->Put(entry, kept);
  return 0;
}

}  // namespace

int RunCat(const std::vector<std::string>& args, const std::string& default_addon) {
  std::string addon_path = default_addon;
  Arguments arguments;
  cache::CacheSettings cache_settings;
  const int parsed =
      ParseFileCommand("cat", CatUsage(), args, {}, 2, 2, &addon_path, &arguments, &cache_settings);
  if (parsed >= 0) return parsed;
  if (isatty(STDOUT_FILENO)) {
    PrintError("cat: will not write JPEG data to a terminal; redirect it to a file or a pipe");
    return 1;
  }
  const std::string& pdf = arguments.operands[0];
  const std::string& entry = arguments.operands[1];
  Input input;
  std::unique_ptr<Session> session = StartCommand(pdf, addon_path, &input);
  if (!session) return 1;
  const std::unique_ptr<ToolCache> cache = ToolCache::Start(cache_settings, pdf, input, addon_path);
  std::string kept;
  if (cache && cache->Get(entry, &kept)) return WriteOut(kept);
  // In a render process: a PDF that crashes poppler, or takes it over,
  // costs that process alone.
  if (const auto rendered = render::CommandPages::Start(input, pdf, addon_path, 1)) {
    return CatRendered(*rendered, pdf, entry, cache.get());
  }
  return CatThroughAddon(*session, pdf, entry, cache.get());
}

}  // namespace cli
}  // namespace pdffolder
