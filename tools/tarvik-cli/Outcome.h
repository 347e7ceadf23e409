#pragma once

#include "link/DeviceExchange.h"

#include <QString>
#include <vector>

// How a command of tarvik-cli ended, with the exit status the program returns for it.
namespace cli {

enum class Outcome {
    Ok,             // done as asked
    Failure,        // anything else (an output file that cannot be written, ...)
    Usage,          // wrong command line
    FileError,      // the .dat cannot be opened or is malformed
    PortError,      // the port cannot be opened: absent, busy or not allowed
    NoModule,       // no answer, or no service-mode entry
    ReceiveError,   // the answer was corrupt or incomplete
    CheckFailed,    // the module's configuration differs from the file
    WrongPassword,  // the module refused the password
    DeviceIdError,  // the module is of another type than the configuration
    NotSuitable,    // the configuration cannot be written (no registers) or has no clock
    PasswordError,  // no password: the file is refused or cannot be read
    LineFailures,   // --repeat: at least one module of the line failed
    LineIncomplete, // --repeat: no module written, or fewer than --count
    VerdictFailed,  // monitor, report: a wiring fault (a verdict failed in consecutive polls)
    Incomplete,     // monitor, report: the measurement is incomplete (host::RunOutcome::Incomplete)
    Interrupted,    // Ctrl+C (SIGINT) during an exchange
};

int exitCode(Outcome outcome);
// Short name for the per-module lines and the CSV log ("ok", "wrong-password", ...).
QString outcomeName(Outcome outcome);
// The exit status table, as --help and the README list it.
QString exitCodeTable();

// A box the window would have shown.
struct Box {
    QString caption;
    QString text;
    bool error = false;
};

// The outcome of one device command, by what its exchange reported: the last report
// decides (a write whose second service-mode entry failed goes on and may still end in
// success), except notes and address corrections, which decide nothing. Nothing reported
// means no usable answer.
Outcome outcomeOf(const std::vector<ExchangeReport>& reports);

}  // namespace cli
