// poppler writes its diagnostics ("poppler/error: Couldn't read xref table")
// straight to the process's stderr unless a message handler is installed.
// The add-on installs none: the handler is one for the whole process, and an
// add-on must not take it from the host that loaded it. The tool could install
// one, but it does not link poppler; it only loads the add-on, which may be
// any build (--addon). The diagnostics tell a user of the tool nothing that
// the add-on's own message does not, so the tool passes its stderr through a
// pipe and drops the lines that start with "poppler/" (--verbose keeps them).
#ifndef PDFFOLDER_CLI_STDERR_FILTER_H_
#define PDFFOLDER_CLI_STDERR_FILTER_H_

#include <thread>

namespace pdffolder {
namespace cli {

class StderrFilter {
 public:
  // Routes file descriptor 2 through the filter; on any failure stderr stays
  // as it was.
  StderrFilter();
  // Restores stderr and waits until every line has been passed on.
  // REQUIRES: no other thread writes to stderr any more.
  ~StderrFilter();
  StderrFilter(const StderrFilter&) = delete;
  StderrFilter& operator=(const StderrFilter&) = delete;

 private:
  int saved_stderr_ = -1;
  std::thread copier_;
};

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_STDERR_FILTER_H_
