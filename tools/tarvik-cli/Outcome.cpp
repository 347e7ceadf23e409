/*
 * Maps each command outcome to its exit status, its short name and its help text through one
 * table, kRows, that every lookup here scans. row() finds an outcome's row, and exitCode,
 * outcomeName and exitCodeTable read its columns. outcomeOf turns the reports of one device
 * exchange into an outcome by the last report that decides anything.
 */
#include "Outcome.h"

#include "host/RunJudgement.h"

#include <array>

namespace cli {

namespace {

// One line of the exit status table: code is what the process returns, name is the short word of
// the per-module lines and the CSV log, and meaning is the text --help shows.
struct Row {
    Outcome outcome;
    int code;
    const char* name;
    const char* meaning;
};

// Rows are listed in the order exitCodeTable prints them, and row() takes the first row whose
// outcome matches.
constexpr std::array kRows{
    Row{Outcome::Ok, 0, "ok", "done (with --repeat: every module written and checked, --count reached)"},
    Row{Outcome::Failure, 1, "failure", "other failure (an output file cannot be written, ...)"},
    Row{Outcome::Usage, 2, "usage", "wrong usage"},
    Row{Outcome::FileError, 3, "file-error", "the .dat file cannot be opened or is malformed (port not touched)"},
    Row{Outcome::PortError, 4, "port-error", "the port cannot be opened (absent, busy, no permission)"},
    Row{Outcome::NoModule, 5, "no-answer", "the module does not answer or does not enter service mode"},
    Row{Outcome::ReceiveError, 6, "receive-error", "the module's answer is corrupt or incomplete"},
    Row{Outcome::CheckFailed, 7, "check-failed", "the module's configuration differs from the file"},
    Row{Outcome::WrongPassword, 8, "wrong-password", "the module refused the password (not retried)"},
    Row{Outcome::DeviceIdError, 9, "device-id-error", "the module is of another type than the configuration"},
    Row{Outcome::NotSuitable, 10, "not-suitable", "the configuration has no registers, or no clock register"},
    Row{Outcome::PasswordError, 11, "password-error", "no password: empty, the file is readable by others, another user's or unreadable"},
    Row{Outcome::LineFailures, 12, "line-failures", "--repeat: at least one module failed (see the summary)"},
    Row{Outcome::LineIncomplete, 13, "line-incomplete", "--repeat: no module was written, or fewer than --count"},
    Row{Outcome::VerdictFailed, 13, "verdict-failed",
        "monitor, report: a wiring fault, a verdict failed in 3 consecutive polls (not checked ones do not count); report: its report written all the same"},
    Row{Outcome::Incomplete, 14, "incomplete",
        "monitor, report: the measurement is incomplete: a verdict's registers came in no poll, or a failure had not held 3 polls when the run ended; report: also when the wiring cannot be judged under the load present (report written)"},
    Row{Outcome::Interrupted, 130, "interrupted",
        "interrupted by Ctrl+C or SIGTERM (port closed); with --repeat also while waiting for a module"},
};

// The table's words count the polls.
static_assert(host::kFaultPolls == 3, "the exit status table says 3 consecutive polls");

// A linear scan of the table; an outcome with no row gets the Failure row (code 1, name "failure")
// rather than no answer.
const Row& row(Outcome outcome)
{
    for (const Row& r : kRows) {
        if (r.outcome == outcome)
            return r;
    }
    return kRows[1];
}

}  // namespace

int exitCode(Outcome outcome) { return row(outcome).code; }

QString outcomeName(Outcome outcome) { return QString::fromLatin1(row(outcome).name); }

// Each row gives one line: two spaces, the code right-aligned in three characters, two spaces,
// then the meaning, so code 0 comes out as "    0  done ..." and 130 as "  130  interrupted ...".
QString exitCodeTable()
{
    QString out;
    for (const Row& r : kRows)
        out += QStringLiteral("  %1  %2\n").arg(r.code, 3).arg(QString::fromUtf8(r.meaning));
    return out;
}

Outcome outcomeOf(const std::vector<ExchangeReport>& reports)
{
    using E = ExchangeOutcome;
    // Walks from the last report back: [NoServiceMode, Written, Note] skips the Note and ends in
    // Ok on Written, while [Read, NoAnswer] ends in NoModule.
    for (auto it = reports.rbegin(); it != reports.rend(); ++it) {
        switch (it->outcome) {
        case E::Note:
        case E::AddressCorrected: continue;
        case E::Read:
        case E::Written:
        case E::Checked:
        case E::ClockSet: return Outcome::Ok;
        case E::PortNotOpened:
        case E::PortLost: return Outcome::PortError;
        case E::NoAnswer:
        case E::NoServiceMode: return Outcome::NoModule;
        case E::ReceiveError:
        case E::IncompleteAnswer:
        case E::ClockNotSet: return Outcome::ReceiveError;
        case E::CheckFailed: return Outcome::CheckFailed;
        case E::WrongPassword: return Outcome::WrongPassword;
        case E::DeviceIdError: return Outcome::DeviceIdError;
        case E::NothingToWrite:
        case E::NoClockRegister: return Outcome::NotSuitable;
        case E::WriteRunning:
        case E::InvalidArgument: return Outcome::Failure;
        }
    }
    // Reached when the list is empty or holds only notes and address corrections.
    return Outcome::ReceiveError;
}

}  // namespace cli
