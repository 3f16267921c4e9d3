// SPDX-License-Identifier: GPL-2.0-or-later
// The pages of the PDF file that one of the tool's commands names, listed and
// rendered in render processes (cli/render/pool.h), as many at once as the
// command has jobs: the command's own process parses no PDF.
//
// The processes read the file through a descriptor the tool opened (a pipe's
// bytes through a memfd holding them), and their messages are said as the
// add-on's are in the tool's own process: "FILE: reason", with the reason
// the tool finds for a page that did not render.
//
// Thread-safe: extract's workers ask at once.
#ifndef PDFFOLDER_CLI_RENDER_COMMAND_PAGES_H_
#define PDFFOLDER_CLI_RENDER_COMMAND_PAGES_H_

#include <cstdint>
#include <memory>
#include <string>

#include "cli/common/input.h"
#include "cli/render/pool.h"

namespace pdffolder {
namespace cli {
namespace render {

class CommandPages {
 public:
  // For input (its add-on location text location), with at most jobs
  // processes of the add-on at addon_path. Null when no render process can
  // be started here (an emulator that cannot start the tool again, a
  // system that refuses): the command then renders in its own process.
  static std::unique_ptr<CommandPages> Start(const Input& input, const std::string& location,
                                             const std::string& addon_path, int jobs);

  // The page count, and the listing's time; -1 after one line saying why.
  int64_t Pages(int64_t* time);
  // The bytes of the page index (0-based); false after one line saying why.
  bool Page(uint32_t index, std::string* bytes);

 private:
  CommandPages(std::shared_ptr<const Source> source, std::unique_ptr<RenderPool> pool)
      : source_(std::move(source)), pool_(std::move(pool)) {}
  // False after saying why answer is not one: refused when the add-on
  // refused and said nothing, what ended a process for what was asked.
  bool Said(const Answer& answer, const std::string& what, const std::string& refused);

  std::shared_ptr<const Source> source_;
  std::unique_ptr<RenderPool> pool_;
  Answer listed_;
};

// The tool's own binary, which render processes run.
std::string OwnExecutable();

}  // namespace render
}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_RENDER_COMMAND_PAGES_H_
