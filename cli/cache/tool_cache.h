// SPDX-License-Identifier: GPL-2.0-or-later
// The page cache (cli/cache/page_cache.h) as the tool's commands use it: its
// options, the key of the PDF file a command reads, and the one call where a
// command gets or keeps a page's bytes; and the cache command itself.
//
// A command keys a regular file by its identity, and a file read whole from
// a pipe or standard input by all of its bytes, which the tool holds anyway.
// The pages of a regular file are kept only while nothing happened to the
// file since it was keyed, before the add-on read it (cache::Unchanged). Those of a pipe are
// not kept unless the user asks (--cache): it may be a document decrypted
// for the moment ("qpdf --decrypt ... | pdffolder cat - ..."), whose pages
// must not stay on disk in clear; what was kept is still served.
//
// Thread-safe, as the PageCache it holds: extract's workers share one.
#ifndef PDFFOLDER_CLI_CACHE_TOOL_CACHE_H_
#define PDFFOLDER_CLI_CACHE_TOOL_CACHE_H_

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/cache/page_cache.h"
#include "cli/common/arguments.h"
#include "cli/common/input.h"

namespace pdffolder {
namespace cli {

// --no-cache, --cache and --cache-size SIZE, for the commands that render.
extern const std::vector<OptionSpec> kCacheOptions;
// Their lines in a command's usage, to join to its text.
const std::string& CacheOptionsUsage();

class ToolCache {
 public:
  // The settings from a command's parsed options. False after one line on
  // stderr for a bad value.
  static bool SettingsOf(const char* command, const Arguments& arguments,
                         cache::CacheSettings* settings);
  // The cache for the PDF file input (named typed), whose add-on is loaded
  // from addon_path already. Null when the cache is off or this file cannot
  // be keyed; a cache that cannot be used has said so once on stderr.
  static std::unique_ptr<ToolCache> Start(const cache::CacheSettings& settings,
                                          const std::string& typed, const Input& input,
                                          const std::string& addon_path);

  // The kept bytes of the page entry name (such as 0001.jpg); false on a
  // miss, or when name is not a page.
  bool Get(const std::string& name, std::string* bytes);
  // The size of the kept page entry name; -1 on a miss.
  int64_t Size(const std::string& name);
  // Keeps what the add-on gave for name, if the PDF file is still the one
  // keyed (and, for a pipe, if the user asked).
  void Put(const std::string& name, const std::string& bytes);

 private:
  ToolCache() = default;

  std::unique_ptr<cache::PageCache> cache_;
  cache::DocumentKey key_;
  std::string path_;  // of a regular file, checked before Put; empty for bytes
  cache::FileIdentity identity_;
  struct stat keyed_ {};  // the file's status when it was keyed
  bool keep_ = true;      // false: read from a pipe, and the user did not ask
};

int RunCache(const std::vector<std::string>& args, const std::string& addon_path);
extern const char kCacheUsage[];

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_CACHE_TOOL_CACHE_H_
