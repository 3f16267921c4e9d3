// SPDX-License-Identifier: GPL-2.0-or-later
// The tool's commands that read a PDF file (ls.cc, stat.cc, cat.cc and
// extract.cc, each with its usage text), and what they share. Each takes its
// own arguments (after the command name) and the add-on's path, and returns
// the exit status: 0, or 1 after printing one line on stderr for each
// failure.
#ifndef PDFFOLDER_CLI_COMMANDS_H_
#define PDFFOLDER_CLI_COMMANDS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/cache/tool_cache.h"
#include "cli/common/addon_session.h"
#include "cli/common/arguments.h"
#include "cli/common/input.h"
#include "cli/common/output.h"

namespace pdffolder {
namespace cli {

// The add-on beside the running tool, or else the one installed with it
// (lib/<multiarch>/pdffolder/ beside the tool's bin/).
std::string DefaultAddonPath();

// Resolves the PDF file the user typed and starts a session that serves it
// under that name. Null after one line on stderr.
std::unique_ptr<Session> StartCommand(const std::string& typed, const std::string& addon_path,
                                      Input* input);

// "2024-05-01 12:00:00" in local time, for the time values of the local host.
std::string FormatTime(int64_t seconds);

// size in bytes as ls -h shows it: "1023", "1.0K", "9.9K", "10K", "1.5M",
// powers of 1024 rounded up, one decimal below 10.
std::string HumanReadableSize(int64_t size);

// The start of a command that reads a PDF file: ParseCommand with specs and
// the page cache's options (kCacheOptions), then the cache's settings.
// Returns -1 to go on, else the exit status.
int ParseFileCommand(const char* command, const char* usage, const std::vector<std::string>& args,
                     std::vector<OptionSpec> specs, size_t min, size_t max, std::string* addon_path,
                     Arguments* arguments, cache::CacheSettings* cache_settings);

// The render processes command may use: its --jobs N (1 to
// render::kMaxJobs) when given, else render::DefaultJobs(). False after one
// line for a bad value.
bool JobsOf(const char* command, const Arguments& arguments, int* jobs);

int RunLs(const std::vector<std::string>& args, const std::string& addon_path);
int RunStat(const std::vector<std::string>& args, const std::string& addon_path);
int RunCat(const std::vector<std::string>& args, const std::string& addon_path);
int RunExtract(const std::vector<std::string>& args, const std::string& addon_path);

// Their --help texts, made once.
const char* LsUsage();
const char* StatUsage();
const char* CatUsage();
const char* ExtractUsage();

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_COMMANDS_H_
