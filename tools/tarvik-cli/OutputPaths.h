#pragma once

#include "DeviceSession.h"
#include "Options.h"

namespace cli {

// The header line of write --repeat --log.
extern const char* const kLineLogHeader;

// Checks every file the command line asks to write (read --out, report --out and --json,
// monitor --csv, write --log) before anything touches the port: each must be creatable or
// writable, and a log (--csv, --log) an empty file or one of its own columns, appended to
// (host::checkAppendLog; --csv's columns are checked by monitor once it has its plan).
// False with a line naming the path and the system's reason on the error stream.
bool checkOutputs(const Options& options, Streams streams);

}  // namespace cli
