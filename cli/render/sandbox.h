// SPDX-License-Identifier: GPL-2.0-or-later
// What a render process may still do once it parses PDFs: read files,
// allocate, and talk over the socket it was given. It may not open a file for
// writing or make, rename, link or remove one, create or connect a socket,
// start a program or another process, signal any process but itself, read
// another's memory or descriptors, or type into a terminal (TIOCSTI)
// (PR_SET_NO_NEW_PRIVS and a seccomp filter): a process that tries is killed
// by the kernel (SIGSYS), so that a PDF that takes over the parser cannot use
// the user's rights for more than reading.
//
// The filter is laid on after the add-on is loaded and fontconfig has read
// its configuration (which may write fontconfig's own cache), and holds for
// the rest of the process's life.
#ifndef PDFFOLDER_CLI_RENDER_SANDBOX_H_
#define PDFFOLDER_CLI_RENDER_SANDBOX_H_

#include <string>

namespace pdffolder {
namespace cli {
namespace render {

// Lays the filter on the calling process. Empty on success, else why not
// (a kernel or build without seccomp): the caller goes on without it.
std::string EnterSandbox();

}  // namespace render
}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_RENDER_SANDBOX_H_
