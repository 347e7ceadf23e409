#pragma once

// The gateway's log: one line per event on standard error, with the level prefix that
// journald reads ("<3>" for an error, ...) when the line goes to the journal.

#include <string>

namespace gateway {

enum class LogLevel { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// Writes "<N>pelmora-gateway: text" in one write, so that lines of several threads never mix.
void log(LogLevel level, const std::string& text);

}  // namespace gateway
