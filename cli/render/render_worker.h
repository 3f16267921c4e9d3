// SPDX-License-Identifier: GPL-2.0-or-later
// A render process: the tool started again by itself, which loads the
// add-on through the stand-in host exactly as the tool does and answers the
// requests of cli/render/protocol.h on one socket, one at a time, for PDF
// files it is handed as open descriptors. It opens no path of its own for
// them: it reads exactly the bytes of the version the tool holds.
//
// Pages are parsed and rendered here rather than in the tool so that a PDF
// that crashes poppler or never lets go costs this process alone, and its
// memory goes back when the process ends.
#ifndef PDFFOLDER_CLI_RENDER_RENDER_WORKER_H_
#define PDFFOLDER_CLI_RENDER_RENDER_WORKER_H_

#include <string>

namespace pdffolder {
namespace cli {
namespace render {

// The first argument that starts the tool as a render process (never shown
// to users), followed by the add-on's path; the socket is descriptor 3.
constexpr char kRenderProcessMode[] = "--render-process";
constexpr int kRenderSocket = 3;

// Serves socket until the tool closes its end; returns the process's exit
// status (0 then, 1 when the add-on does not load or a request is refused).
int RunRenderWorker(int socket, const std::string& addon_path);

}  // namespace render
}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_RENDER_RENDER_WORKER_H_
