// SPDX-License-Identifier: GPL-2.0-or-later
// pdffolder: shows a PDF file as a folder of JPEG pages, through the very
// add-on that the Orvex host loads (libpdffolder.so) and our stand-in host.
// The commands are in Usage() below, and each in its own file; this is where
// the command word is found, or the mount that mount.fuse3 runs without one.
//
// poppler's own diagnostics reach the tool through poppler's error callback,
// which the tool installs before it loads the add-on: the add-on renders with
// the same libpoppler-cpp, and must leave that one process-wide handler to
// its host. They are shown only with --verbose, on stderr like every other
// message, so that they never cut through a progress line.

#include <getopt.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <poppler-global.h>

#include "cli/cache/tool_cache.h"
#include "cli/commands.h"
#include "cli/huge_pages.h"
#include "cli/render/render_worker.h"
#include "store/cache_limits.h"
#include "store/jpeg_encoder.h"
#ifdef PDFFOLDER_HAVE_FUSE
#include "cli/mount/mount.h"
#include "cli/open.h"
#endif

namespace {

using pdffolder::cli::PrintError;

// The tool's --help text, made once.
const char* Usage() {
  static const std::string text =
      std::string(
          "usage: pdffolder [--addon PATH] [--verbose] COMMAND FILE.pdf [ARGS]\n"
#ifdef PDFFOLDER_HAVE_FUSE
          "       pdffolder [--addon PATH] FILE.pdf|DIR MOUNTPOINT [-o OPTIONS]\n"
#endif
          "\n"
          "Shows a PDF file as a read-only folder of JPEG pages 0001.jpg, 0002.jpg, ...\n"
          "(longer side ") +
      std::to_string(kPagePixelBudget) + " pixels, quality " + std::to_string(kJpegQuality) +
      "), through the libpdffolder add-on.\n"
      "\n"
      "commands:\n"
      "  ls FILE.pdf [-l] [-h]         list the page entries (-h: sizes as 1.5M)\n"
      "  stat FILE.pdf [ENTRY]         status of the folder or of one entry\n"
      "  cat FILE.pdf ENTRY            one page's JPEG file to standard output\n"
      "  extract FILE.pdf [OUTDIR] [--pages LIST] [--jobs N]\n"
      "                                every page as OUTDIR/NNNN.jpg\n"
      "  cache [--clear]               the rendered pages kept on disk: where,\n"
      "                                how much; --clear removes them\n"
#ifdef PDFFOLDER_HAVE_FUSE
      "  mount FILE.pdf|DIR MOUNTPOINT [-f] [-d] [-s] [-o OPTIONS]\n"
      "                                the folder for every program (FUSE), or\n"
      "                                a folder's tree with its PDF files as\n"
      "                                folders; pdffolder mount --help tells more\n"
      "  open [--show] FILE.pdf|DIR... mounts each under $XDG_RUNTIME_DIR/pdffolder/\n"
      "                                and prints the folder (--show: opens it);\n"
      "                                open --list shows them, ending unused\n"
      "  close FILE.pdf|DIR|FOLDER...  unmounts what open mounted\n"
#endif
      "\n"
      "FILE.pdf \"-\" reads the PDF file from standard input; a pipe such as\n"
      "<(command) is read whole too. Options may follow the operands; \"--\" ends\n"
      "the options, so that a file named \"-x\" can be given as -- -x or ./-x.\n"
      "cat, extract and mount keep the pages they render in $XDG_CACHE_HOME/pdffolder\n"
      "(~/.cache/pdffolder) and copy them from there the next time; --no-cache\n"
      "turns that off (see pdffolder cache --help).\n"
#ifdef PDFFOLDER_HAVE_FUSE
      "Without a command word, FILE.pdf MOUNTPOINT [-o OPTIONS] mounts, as\n"
      "mount -t fuse.pdffolder and /etc/fstab run the tool; a file named like a\n"
      "command is mounted that way as ./ls or after \"--\".\n"
#endif
      "\n"
      "options:\n"
      "  --addon PATH   the add-on to load (default: libpdffolder.so beside this tool,\n"
      "                 else the installed one)\n"
      "  --verbose      also show poppler's own diagnostics\n"
      "  -h, --help     this text (also: pdffolder help); COMMAND --help, or\n"
      "                 pdffolder help COMMAND, describes one command\n"
      "  -V, --version  the tool's version and the add-on's interface versions\n";
  return text.c_str();
}

struct Command {
  const char* name;
  const char* (*usage)();
  int (*run)(const std::vector<std::string>& args, const std::string& addon_path);
  bool renders;  // pages, in page bitmaps (see cli/huge_pages.h)
};

const Command kCommands[] = {
    {"ls", pdffolder::cli::LsUsage, pdffolder::cli::RunLs, false},
    {"stat", pdffolder::cli::StatUsage, pdffolder::cli::RunStat, true},
    {"cat", pdffolder::cli::CatUsage, pdffolder::cli::RunCat, true},
    {"extract", pdffolder::cli::ExtractUsage, pdffolder::cli::RunExtract, true},
    {"cache", [] { return pdffolder::cli::kCacheUsage; }, pdffolder::cli::RunCache, false},
#ifdef PDFFOLDER_HAVE_FUSE
    {"mount", pdffolder::cli::MountUsage, pdffolder::cli::RunMount, true},
    {"open", [] { return pdffolder::cli::kOpenUsage; }, pdffolder::cli::RunOpen, false},
    {"close", [] { return pdffolder::cli::kCloseUsage; }, pdffolder::cli::RunClose, false},
#endif
};

// The version texts the add-on declares for each interface it knows.
int PrintVersion(const std::string& addon_path) {
  pdffolder::cli::PrintOut("pdffolder %s\n", PDFFOLDER_VERSION);
  std::string error;
  std::unique_ptr<pdffolder::host::Addon> addon = pdffolder::host::Addon::Load(addon_path, &error);
  if (!addon) {
    PrintError("cannot load the add-on: " + error + " (use --addon PATH)");
    return 1;
  }
  // The file itself, not the way the tool found it ("bin/../lib/...").
  char* real = realpath(addon_path.c_str(), nullptr);
  pdffolder::cli::PrintOut("add-on %s\n", real != nullptr ? real : addon_path.c_str());
  std::free(real);
  for (int32_t type = 0; type < 128; ++type) {
    const char* version = addon->GetTypeVersion(type);
    if (version == nullptr || std::strcmp(version, "0.0.0") == 0) continue;
    pdffolder::cli::PrintOut("  interface type %3d: version %s, accepts from %s\n", type, version,
                             addon->GetTypeMinVersion(type));
  }
  return pdffolder::cli::FinishOutput() ? 0 : 1;
}

// poppler's lines, "poppler/error (1234): ..." as poppler itself would print
// them without a handler.
void PopplerDiagnostic(const std::string& message, void* /*closure*/) {
  if (pdffolder::cli::Verbose()) pdffolder::cli::PrintDiagnostic("poppler/" + message);
}

const Command* FindCommand(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

#ifdef PDFFOLDER_HAVE_FUSE
// Whether word, which is no command, names the file of a mount as mount.fuse3
// passes it, rather than a mistyped command.
bool LooksLikeAFile(const std::string& word) {
  struct stat st;
  return word.find('/') != std::string::npos || word.find('.') != std::string::npos ||
         stat(word.c_str(), &st) == 0;
}

// Whether word, given where a mount point goes, is rather a page entry that
// someone meant to read with a command they forgot ("pdffolder book.pdf
// 0003.jpg"): spelt like one, and no directory to mount on.
bool LooksLikeAnEntry(const std::string& word) {
  const size_t n = word.size();
  const bool jpg = n > 4 && strcasecmp(word.c_str() + n - 4, ".jpg") == 0;
  const bool number = n > 0 && word.find_first_not_of("0123456789") == std::string::npos;
  struct stat st;
  return (jpg || number) && !(stat(word.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}
#endif

bool IsRegularFile(const std::string& word) {
  struct stat st;
  return stat(word.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The tool's own options, which come before the command.
struct ToolOptions {
  std::string addon_path = pdffolder::cli::DefaultAddonPath();
  bool help = false;
  bool version = false;
  bool options_ended = false;     // by "--"
  std::vector<std::string> args;  // the command word and what follows
};

// Parses the tool's own options into *options; false after one line on
// stderr for a bad one.
bool ParseToolOptions(int argc, char** argv, ToolOptions* options) {
  // "+" stops at the first operand, which is the command word, so that its
  // options are its own.
  static const struct option kOptions[] = {
      {"addon", required_argument, nullptr, 'a'},
      {"verbose", no_argument, nullptr, 'v'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  int code;
  while ((code = getopt_long(argc, argv, "+:hV", kOptions, nullptr)) != -1) {
    switch (code) {
      case 'a':
        options->addon_path = optarg;
        break;
      case 'v':
        pdffolder::cli::SetVerbose(true);
        break;
      case 'h':
        options->help = true;
        break;
      case 'V':
        options->version = true;
        break;
      default:  // '?' or ':'
        PrintError(pdffolder::cli::OptionRefusal(code, argv[optind - 1], kOptions) +
                   " (see pdffolder --help)");
        return false;
    }
  }
  options->options_ended = optind > 1 && std::strcmp(argv[optind - 1], "--") == 0;
  options->args.assign(argv + optind, argv + argc);
  return true;
}

// The usage of command (null: the tool's), on standard output when asked
// for, else on stderr as a mistake's answer; the exit status.
int PrintUsage(const Command* command, bool asked) {
  const char* usage = command != nullptr ? command->usage() : Usage();
  if (!asked) {
    std::fputs(usage, stderr);
    return 1;
  }
  pdffolder::cli::PrintOut("%s", usage);
  return pdffolder::cli::FinishOutput() ? 0 : 1;
}

#ifdef PDFFOLDER_HAVE_FUSE
// mount.fuse3 runs "pdffolder SOURCE MOUNTPOINT -o OPTIONS", with no
// command word. -1 when args are no such mount, else the exit status.
int MountWithoutCommand(const ToolOptions& options, char** argv) {
  const std::vector<std::string>& args = options.args;
  if (args.size() >= 2 && args[1][0] != '-' && (options.options_ended || LooksLikeAFile(args[0]))) {
    if (LooksLikeAnEntry(args[1])) {
      PrintError(args[0] + ": no command given, and " + args[1] +
                 " is no directory to mount on; to read that page: pdffolder cat " + args[0] + " " +
                 args[1] + " > page.jpg (see pdffolder --help)");
      return 1;
    }
    // After "--" the files may begin with "-": the mount's parser must hear
    // that the options have ended too.
    std::vector<std::string> mount_args;
    if (options.options_ended) mount_args.push_back("--");
    mount_args.insert(mount_args.end(), args.begin(), args.end());
    pdffolder::cli::RestartWithHugePages(argv);
    return pdffolder::cli::RunMount(mount_args, options.addon_path);
  }
  if (options.options_ended) {
    PrintError(args[0] + ": no command after \"--\", and no mount point (see pdffolder --help)");
    return 1;
  }
  return -1;
}
#endif

// A word where the command goes that names none; the exit status.
int UnknownCommand(const std::string& word) {
  // A file where the command goes: the command word was forgotten. A word
  // one slip of the keys from a command: that command.
  std::vector<std::string> names = {"help"};
  for (const Command& known : kCommands) names.push_back(known.name);
  const std::string nearest = pdffolder::cli::NearestCommand(word, names);
  PrintError("unknown command \"" + word + "\"" +
             (IsRegularFile(word) ? "; the command comes first, as in pdffolder ls " + word
              : !nearest.empty()  ? "; did you mean " + nearest + "?"
                                  : std::string()) +
             " (see pdffolder --help)");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  poppler::set_debug_error_function(PopplerDiagnostic, nullptr);
  // A file-size limit (ulimit -f) must fail the write that reaches it, which
  // extract reports and cleans up after, not kill the tool in mid-page.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc == 3 && std::strcmp(argv[1], pdffolder::cli::render::kRenderProcessMode) == 0) {
    // Ended at once: a render process has nothing to flush, and no exit
    // handler (a sanitizer's leak check stops every thread with ptrace,
    // which the process may no longer call) may keep it.
    _exit(pdffolder::cli::render::RunRenderWorker(pdffolder::cli::render::kRenderSocket, argv[2]));
  }
  pdffolder::cli::SetCommandLine(std::vector<std::string>(argv, argv + argc));
  ToolOptions options;
  if (!ParseToolOptions(argc, argv, &options)) return 1;
  const std::vector<std::string>& args = options.args;
  if (options.version) return PrintVersion(options.addon_path);
  const Command* command = args.empty() || options.options_ended ? nullptr : FindCommand(args[0]);
  // "pdffolder help [COMMAND]", as git and many others take it.
  if (!options.options_ended && command == nullptr && !args.empty() && args[0] == "help" &&
      (args.size() == 1 || (args.size() == 2 && FindCommand(args[1]) != nullptr))) {
    options.help = true;
    command = args.size() == 2 ? FindCommand(args[1]) : nullptr;
  }
  if (options.help || args.empty()) return PrintUsage(command, options.help);
  if (command != nullptr) {
    if (command->renders) pdffolder::cli::RestartWithHugePages(argv);
    return command->run(std::vector<std::string>(args.begin() + 1, args.end()), options.addon_path);
  }
#ifdef PDFFOLDER_HAVE_FUSE
  const int mounted = MountWithoutCommand(options, argv);
  if (mounted >= 0) return mounted;
#endif
  return UnknownCommand(args[0]);
}
