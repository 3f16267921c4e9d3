// SPDX-License-Identifier: GPL-2.0-or-later
// What the tool, its mount and its page cache say, and where it goes: one
// line per failure, a progress line that those lines never cut through, and
// standard output whose failed writes are reported with their cause; and
// whole reads and writes of a descriptor, which the tool uses everywhere.
#ifndef PDFFOLDER_CLI_COMMON_OUTPUT_H_
#define PDFFOLDER_CLI_COMMON_OUTPUT_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace pdffolder {
namespace cli {

// Prints "pdffolder: <text>" on stderr, or logs text to syslog (LOG_ERR)
// once ReportToSyslog has been called. A progress line on stderr is cleared
// first.
void PrintError(const std::string& text);
// Prints line on stderr as it is, after clearing a progress line: for
// poppler's own diagnostics.
void PrintDiagnostic(const std::string& line);
// Draws line in place of the last progress line on stderr (a terminal).
void ShowProgress(const std::string& line);
// Ends a progress line that is shown, keeping it on the screen.
void EndProgress();

// Reads size bytes at offset of fd (pread, after signals again). False at
// the end of the file before size bytes, or with errno set.
bool ReadAt(int fd, void* buffer, size_t size, off_t offset);
// Writes all of data to fd, retrying after signals. False with errno set
// (ENOSPC for a write that takes nothing).
bool WriteAll(int fd, const void* data, size_t size);

// printf to standard output. A failed write keeps its errno for
// FinishOutput, since stdio reports the failure only later, when errno has
// long since been overwritten. False once any write to standard output has
// failed. Thread-safe as printf is.
bool PrintOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for text already made.
bool PutOut(const std::string& text);

// Flushes stdout. False once any write to standard output has failed.
bool FlushOut();

// Flushes stdout; on a failed write reports it, with the cause of the first
// failure, and returns false. A closed pipe (EPIPE) is no failure to report:
// the process ends by SIGPIPE, as it would have without ignoring it.
bool FinishOutput();
// For a process in the background, whose stderr nobody reads: to syslog,
// which the caller opens, where something listens on /dev/log; else to the
// messages file (MessagesFile), bounded. REQUIRES: no other thread runs yet.
void ReportToSyslog();

// The messages file where there is no syslog: messages.log in
// $XDG_STATE_HOME/pdffolder (~/.local/state/pdffolder when it is unset or
// not absolute); empty when there is no home to keep it in.
std::string MessagesFile();
// Its bound: past it the file becomes messages.log.1 and a new one begins.
constexpr uint64_t kMessagesBound = 1 << 20;
// Sends the lines PrintError and PrintDiagnostic write to path from now on,
// bounded so; an empty path, or one that cannot be opened as a file of the
// user's, leaves them where they went. REQUIRES: no other thread runs yet.
bool KeepMessagesIn(const std::string& path, uint64_t bound);

}  // namespace cli
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_COMMON_OUTPUT_H_
