#pragma once

// Files a program is to write, checked before it starts the work they record (before a port
// opens), so that a path that cannot be written fails at once and costs no exchange.
// Plain POSIX, no Qt: tarvik-cli and the host's logs use them.

#include <string>

namespace host {

// Whether `path` can be written: an existing regular file writable by us, or a new file in
// an existing folder we may write into. False with "PATH: reason" in `error` (the system's
// reason where it gave one: "No such file or directory", "Permission denied", "Is a
// directory", ...).
bool checkCreatable(const std::string& path, std::string& error);

// The one rule for the CSV logs that grow across runs (tarvik-cli monitor --csv, write
// --repeat --log): a log is appended to. A new or empty file gets `header` (one line, its
// newline included) first; an existing file whose first line is `header` is appended to; a
// file that starts otherwise holds another log (other columns) and is refused, never
// overwritten. checkAppendLog only looks; openAppendLog opens for appending (and writes the
// header where the file is new), returning the descriptor, or -1 with the reason.
bool checkAppendLog(const std::string& path, const std::string& header, std::string& error);
int openAppendLog(const std::string& path, const std::string& header, std::string& error);

}  // namespace host
