// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/render/command_pages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <utility>

#include "cli/common/addon_session.h"
#include "cli/common/output.h"
#include "store/page_raster.h"
#include "vfs/page_name.h"

namespace pdffolder {
namespace cli {
namespace render {

namespace {

// Lines said for the asking thread's current request: a failure the add-on
// explained needs no line of the tool's.
thread_local int said = 0;

// A descriptor of input's bytes as the render processes are to read them,
// with the status the add-on is to see; -1 when there is none.
int OpenSource(const Input& input, const std::string& location, struct stat* status) {
  if (input.bytes) {
    const int fd = memfd_create("pdffolder-input", MFD_CLOEXEC);
    if (fd < 0) return -1;
    if (!WriteAll(fd, input.bytes->data(), input.bytes->size())) {
      close(fd);
      return -1;
    }
    *status = {};
    status->st_size = static_cast<off_t>(input.bytes->size());
    status->st_atime = status->st_mtime = status->st_ctime = static_cast<time_t>(input.time);
    return fd;
  }
  // Checked as a regular file before; O_NONBLOCK in case a FIFO took its
  // place since, which is then refused rather than waited on.
  const int fd = open(location.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  if (fstat(fd, status) != 0 || !S_ISREG(status->st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string OwnExecutable() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::unique_ptr<CommandPages> CommandPages::Start(const Input& input, const std::string& location,
                                                  const std::string& addon_path, int jobs) {
  const std::string exe = OwnExecutable();
  struct stat status {};
  const int fd = exe.empty() ? -1 : OpenSource(input, location, &status);
  if (fd < 0) return nullptr;
  auto source = std::make_shared<const Source>(fd, status, location, input.shown);
  const std::map<std::string, std::string> names = {{location, input.shown}};
  PoolSettings settings;
  settings.exe = exe;
  settings.addon = addon_path;
  settings.jobs = std::max(1, jobs);
  // The add-on gives up a page at its own deadline; this is for a process
  // stuck where the add-on cannot look.
  settings.deadline = RenderDeadline() + std::chrono::seconds(5);
  // For tests of a process that never answers.
  if (const char* deadline = getenv("PDFFOLDER_RENDER_PROCESS_DEADLINE_MS")) {
    settings.deadline = std::chrono::milliseconds(std::max(1L, std::atol(deadline)));
  }
  auto pool = std::make_unique<RenderPool>(
      settings, [names](int32_t, const std::string& text, const std::string& reason) {
        ++said;
        PrintError(ExplainAddonMessage(text, names) + (reason.empty() ? "" : ": " + reason));
      });
  std::unique_ptr<CommandPages> pages(new CommandPages(std::move(source), std::move(pool)));
  said = 0;
  pages->listed_ = pages->pool_->List(pages->source_);
  if (pages->listed_.unstarted) return nullptr;
  return pages;
}

bool CommandPages::Said(const Answer& answer, const std::string& what, const std::string& refused) {
  if (answer.outcome == Outcome::kDone) return true;
  if (answer.outcome == Outcome::kRefused) {
    if (said == 0) PrintError(source_->shown + ": " + refused);
  } else {
    PrintError(source_->shown + ": " + what + ": " +
               WhatBecameOf(answer, pool_->settings().deadline));
  }
  return false;
}

int64_t CommandPages::Pages(int64_t* time) {
  // Listed once, when started: that also tells whether processes start.
  if (!Said(listed_, "its pages could not be listed", "cannot be shown as a folder of pages")) {
    return -1;
  }
  *time = listed_.time;
  return listed_.value;
}

bool CommandPages::Page(uint32_t index, std::string* bytes) {
  said = 0;
  Answer answer = pool_->Page(source_, index);
  const std::string name = PageEntryName(index + 1);
  if (!Said(answer, "page " + std::to_string(index + 1) + " did not render",
            name + " could not be opened")) {
    return false;
  }
  *bytes = std::move(answer.bytes);
  return true;
}

}  // namespace render
}  // namespace cli
}  // namespace pdffolder
