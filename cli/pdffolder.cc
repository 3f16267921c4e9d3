// pdffolder: shows a PDF file as a folder of JPEG pages, through the very
// add-on that the Orvex host loads (libpdffolder.so) and our stand-in host.
//
//   pdffolder ls book.pdf                 0001.jpg, 0002.jpg, ... with size and time
//   pdffolder stat book.pdf 0001.jpg      renders page 1 and shows its status
//   pdffolder cat book.pdf 0001.jpg > p1.jpg
//   pdffolder extract book.pdf pages/     every page as pages/NNNN.jpg
//
// --addon PATH loads another build of the add-on; by default the tool loads
// the libpdffolder.so beside its own binary, or else the installed one. Every
// failure prints one line on stderr and exits with status 1; the add-on's own
// error messages appear on stderr as they are logged (poppler's own diagnostics only with --verbose).


#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#ifdef PDFFOLDER_HAVE_FUSE
#include "cli/mount.h"
#endif
#include "cli/session.h"
#include "cli/stderr_filter.h"

namespace {

using pdffolder::cli::PrintError;

const char kUsage[] =
    "usage: pdffolder [--addon PATH] COMMAND FILE.pdf [ARGS]\n"
    "\n"
    "Shows a PDF file as a read-only folder of JPEG pages 0001.jpg, 0002.jpg, ...\n"
    "(longer side 2560 pixels, quality 90), through the libpdffolder add-on.\n"
    "\n"
    "commands:\n"
    "  ls FILE.pdf [--long]          list the page entries\n"
    "  stat FILE.pdf [ENTRY]         status of the folder or of one entry\n"
    "  cat FILE.pdf ENTRY            one page's JPEG file to standard output\n"
    "  extract FILE.pdf [OUTDIR] [--pages LIST] [--jobs N]\n"
    "                                every page as OUTDIR/NNNN.jpg\n"
#ifdef PDFFOLDER_HAVE_FUSE
    "  mount FILE.pdf MOUNTPOINT [-f] [-o OPTIONS] [--prefetch K]\n"
    "                                the folder for every program (FUSE)\n"
#endif
    "\n"
    "options:\n"
    "  --addon PATH   the add-on to load (default: libpdffolder.so beside this tool,\n"
    "                 else the installed one)\n"
    "  --verbose      also show poppler's own diagnostics\n"
    "  --help         this text; COMMAND --help describes one command\n"
    "  --version      the tool's version and the add-on's interface versions\n";

struct Command {
  const char* name;
  const char* usage;
  int (*run)(const std::vector<std::string>& args, const std::string& addon_path);
};

const Command kCommands[] = {
    {"ls", pdffolder::cli::kLsUsage, pdffolder::cli::RunLs},
    {"stat", pdffolder::cli::kStatUsage, pdffolder::cli::RunStat},
    {"cat", pdffolder::cli::kCatUsage, pdffolder::cli::RunCat},
    {"extract", pdffolder::cli::kExtractUsage, pdffolder::cli::RunExtract},
#ifdef PDFFOLDER_HAVE_FUSE
    {"mount", pdffolder::cli::kMountUsage, pdffolder::cli::RunMount},
#endif
};

// The version texts the add-on declares for each interface it knows.
int PrintVersion(const std::string& addon_path) {
  std::printf("pdffolder %s\n", PDFFOLDER_VERSION);
  std::string error;
  std::unique_ptr<pdffolder::host::Addon> addon = pdffolder::host::Addon::Load(addon_path, &error);
  if (!addon) {
    PrintError("cannot load the add-on: " + error + " (use --addon PATH)");
    return 1;
  }
  std::printf("add-on %s\n", addon_path.c_str());
  for (int32_t type = 0; type < 128; ++type) {
    const char* version = addon->GetTypeVersion(type);
    if (version == nullptr || std::strcmp(version, "0.0.0") == 0) continue;
    std::printf("  interface type %3d: version %s, accepts from %s\n", type, version,
                addon->GetTypeMinVersion(type));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string addon_path = pdffolder::cli::DefaultAddonPath();
  std::vector<std::string> args;
  bool help = false;
  bool version = false;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--addon" || arg.rfind("--addon=", 0) == 0) {
      if (arg.size() > 7) {
        addon_path = arg.substr(8);
      } else if (i + 1 < argc) {
        addon_path = argv[++i];
      } else {
        PrintError("--addon needs a path");
        return 1;
      }
    } else if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg == "--verbose") {
      verbose = true;
    } else {
      args.push_back(arg);
    }
  }
  std::unique_ptr<pdffolder::cli::StderrFilter> filter;
  if (!verbose) filter = std::make_unique<pdffolder::cli::StderrFilter>();
  if (version) return PrintVersion(addon_path);
  if (args.empty()) {
    std::fputs(kUsage, help ? stdout : stderr);
    return help ? 0 : 1;
  }
  for (const Command& command : kCommands) {
    if (args[0] != command.name) continue;
    if (help) {
      std::fputs(command.usage, stdout);
      return 0;
    }
    return command.run(std::vector<std::string>(args.begin() + 1, args.end()), addon_path);
  }
#ifdef PDFFOLDER_HAVE_FUSE
  // mount.fuse3 (mount -t fuse.pdffolder, /etc/fstab) runs the tool as
  // "pdffolder FILE.pdf MOUNTPOINT -o OPTIONS", without the command's name.
  struct stat mount_point;
  if (args.size() >= 2 && stat(args[1].c_str(), &mount_point) == 0 &&
      S_ISDIR(mount_point.st_mode)) {
    return pdffolder::cli::RunMount(args, addon_path);
  }
#endif
  PrintError("unknown command \"" + args[0] + "\" (see pdffolder --help)");
  return 1;
}
