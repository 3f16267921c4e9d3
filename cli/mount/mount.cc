// SPDX-License-Identifier: GPL-2.0-or-later
// pdffolder mount FILE.pdf|DIR MOUNTPOINT: the add-on's folder of a PDF file,
// or a tree with every PDF file in it as such a folder, brought up as for the
// other commands and served through FUSE until it is unmounted
// (cli/mount/serve.h; cli/mount/callbacks.h and cli/mount/tree_callbacks.h
// say what each request does). The command line is libfuse's
// (cli/mount/options.h), so that mount.fuse3 can run it.
//
// The mount checks what it can before mounting (cli/mount/mount_checks.h),
// so that a mistake gets one line on stderr and status 1.
#define FUSE_USE_VERSION 312

#include "cli/mount/mount.h"

#include <fuse_lowlevel.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cache/page_cache.h"
#include "cli/common/addon_session.h"
#include "cli/common/input.h"
#include "cli/common/output.h"
#include "cli/mount/callbacks.h"
#include "cli/mount/mount_checks.h"
#include "cli/mount/mounted_folder.h"
#include "cli/mount/options.h"
#include "cli/mount/serve.h"
#include "cli/mount/tree_server.h"
#include "cli/mount/versions.h"
#include "cli/render/command_pages.h"
#include "cli/render/pool.h"
#include "store/page_raster.h"

namespace pdffolder {
namespace cli {

namespace {

int ShowHelpOrVersion(const MountOptions& options) {
  if (options.help) {
    std::fputs(MountUsage(), stdout);
    std::fputs("\nFUSE options:\n", stdout);
    std::fflush(stdout);
    fuse_cmdline_help();
    fuse_lowlevel_help();
  } else {
    std::printf("pdffolder %s\nFUSE library version %s\n", PDFFOLDER_VERSION, fuse_pkgversion());
    std::fflush(stdout);
    fuse_lowlevel_version();
  }
  return FinishOutput() ? 0 : 1;
}

// The folder of pages every mount serves, with the add-on loaded, its
// render processes and its page cache; null when the add-on cannot be
// loaded (said).
std::unique_ptr<MountedFolder> MakeFolder(const MountOptions& options,
                                          const std::string& addon_path) {
  std::unique_ptr<Session> session = Session::Start(addon_path);
  if (!session) return nullptr;
  // Pages render in render processes, which the mount starts again after it
  // went into the background.
  render::PoolSettings render_settings;
  render_settings.exe = render::OwnExecutable();
  render_settings.addon = addon_path;
  render_settings.deadline = RenderDeadline() + std::chrono::seconds(5);
  if (const char* deadline = getenv("PDFFOLDER_RENDER_PROCESS_DEADLINE_MS")) {
    render_settings.deadline = std::chrono::milliseconds(std::max(1L, std::atol(deadline)));
  }
  const bool render_processes = !render_settings.exe.empty();
  auto folder = std::make_unique<MountedFolder>(
      std::move(session), options.prefetch, options.lazy_sizes,
      render_processes ? (options.jobs > 0 ? options.jobs : render::DefaultJobs()) : 0);
  if (render_processes) folder->RenderInProcesses(render_settings);
  if (options.cache.enabled && options.cache.max_bytes > 0) {
    std::string build = cache::RendererBuild(addon_path);
    if (!build.empty()) {
      folder->UseCache(
          cache::PageCache::Open(options.cache, [](const std::string& line) { PrintError(line); }),
          std::move(build));
    }
  }
  return folder;
}

// What serves the PDF file at pdf (absolute): its folder's pages, once the
// file is known to show; nullopt when it does not (said).
std::optional<Served> OpenPdf(std::unique_ptr<MountedFolder> folder, const std::string& pdf,
                              const std::string& shown) {
  folder->versions().AddPath(pdf, shown);
  // The add-on names what is wrong with the file, if anything, on stderr.
  const int mark = folder->session().Mark();
  const std::shared_ptr<PdfVersion> version = folder->versions().Current();
  if (!version) {
    PrintError(shown + ": " + std::strerror(errno));
    return std::nullopt;
  }
  if (folder->Pages(*version) < 0) {
    folder->session().Fail(mark, shown + ": cannot be shown as a folder");
    return std::nullopt;
  }
  Served served;
  served.ops = &MountOperations();
  served.user_data = folder.get();
  served.folder = std::move(folder);
  return served;
}

// What serves the tree at root (absolute), to be mounted on mount_point:
// its folders and files, and every PDF file in it as a folder of pages;
// nullopt when the tree cannot be opened (said).
std::optional<Served> OpenTree(std::unique_ptr<MountedFolder> folder, const std::string& root,
                               const std::string& shown, const std::string& mount_point) {
  std::shared_ptr<TreeServer> server = TreeServer::Open(root, shown, mount_point, folder.get());
  if (!server) return std::nullopt;
  Served served;
  served.ops = &TreeOperations();
  served.user_data = server->data();
  served.mounted = [tree = server.get()](dev_t dev) { tree->MountedAs(dev); };
  served.server = std::move(server);
  served.folder = std::move(folder);
  return served;
}

}  // namespace

int RunMount(const std::vector<std::string>& args, const std::string& addon_path) {
  MountOptions options;
  std::string error;
  if (!ParseMountOptions(args, &options, &error)) {
    PrintError(error);
    return 1;
  }
  if (options.help || options.version) return ShowHelpOrVersion(options);
  const std::string source = Absolute(options.pdf);
  const std::string mount_point = Absolute(options.mount_point);

  // A folder is mounted as the tree below it, with every PDF file in it as a
  // folder (cli/mount/tree_server.h).
  struct stat status;
  const bool tree = stat(options.pdf.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  if (!tree && !CheckInputFile(options.pdf)) return 1;
  if (!CheckMountPoint(options.mount_point)) return 1;
  if (!CheckFuseDevice()) return 1;

  std::unique_ptr<MountedFolder> folder = MakeFolder(options, addon_path);
  if (!folder) return 1;
  std::optional<Served> served = tree
                                     ? OpenTree(std::move(folder), source, options.pdf, mount_point)
                                     : OpenPdf(std::move(folder), source, options.pdf);
  if (!served) return 1;
  return Serve(options, mount_point, std::move(*served));
}

}  // namespace cli
}  // namespace pdffolder
