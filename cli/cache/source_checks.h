// SPDX-License-Identifier: GPL-2.0-or-later
// Whether the PDF files that documents' pages came from are gone or were
// replaced, asked without ever waiting on another file system: a stat on a
// share that stopped answering (a dead NFS server, a stopped FUSE server)
// may never return. Threads of their own ask (at most kSourceAskers at
// once), and a trim takes the answers that come within kSourceWait. A file
// that does not answer counts as there, and is asked about again at a later
// trim unless the question is still pending; its thread then outlives the
// question and the cache, and ends with the process.
//
// Thread-safe; a fork leaves the asking threads behind, and the child asks
// anew.
#ifndef PDFFOLDER_CLI_CACHE_SOURCE_CHECKS_H_
#define PDFFOLDER_CLI_CACHE_SOURCE_CHECKS_H_

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/cache/page_file.h"

namespace pdffolder {
namespace cache {

// The questions a cache asks of other file systems, and their answers:
// shared with the threads that ask.
struct SourceChecks;
std::shared_ptr<SourceChecks> NewSourceChecks();

// A record as found in the folder, under its name.
struct FoundRecord {
  std::string name;
  SourceRecord record;
};

// The names of the records whose PDF file is gone or was replaced, of those
// answered in time; the others count as there.
std::set<std::string> GoneSources(const std::shared_ptr<SourceChecks>& checks,
                                  const std::vector<FoundRecord>& records);

}  // namespace cache
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_CACHE_SOURCE_CHECKS_H_
