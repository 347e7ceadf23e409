#pragma once

// What the poller's users write out: the CSV log, one JSON line per poll and the table a
// person reads on a terminal.
//
// CSV log (RFC 4180, UTF-8, comma-separated, fields with a comma, quote or line break
// quoted): a header line "time,<name> [<unit>],..." with one column per plan register in the
// plan's order (the unit in brackets, left out for a register without one), then one line
// per poll: the poll's UTC time "2026-12-16T05:12:03.250Z" and each register's value in its
// unit, empty when the register was not read in that poll. Each line goes to the kernel with
// one write() as the poll ends, so a crash, a SIGKILL or a pulled cable loses at most the
// poll in progress.

#include <string>
#include <vector>

#include "host/RunJudgement.h"
#include "host/Snapshot.h"

namespace host {

class CsvLog {
public:
    CsvLog() = default;
    ~CsvLog();
    CsvLog(const CsvLog&) = delete;
    CsvLog& operator=(const CsvLog&) = delete;

    // Creates (truncates) the file and writes the header; false with the reason.
    bool open(const std::string& path, const PollPlan& plan, std::string& error);
    // Appends to the file as host::openAppendLog does (the header where it is new; an
    // existing log of other columns refused); false with the reason.
    bool append(const std::string& path, const PollPlan& plan, std::string& error);
    // One line for the poll; false with the reason when the write failed.
    bool write(const Snapshot& snapshot, std::string& error);
    void close();

    static std::string headerLine(const PollPlan& plan);
    static std::string line(const PollPlan& plan, const Snapshot& snapshot);

private:
    bool writeAll(const std::string& text, std::string& error);
    int m_fd = -1;
    PollPlan m_plan;
};

// "2026-12-16T05:12:03.250Z".
std::string utcText(std::chrono::system_clock::time_point at);
// A value as the log and the table write it: up to 6 significant digits.
std::string valueText(double value);
// "below", "within", "above", "" for NotSet.
const char* setpointText(SetpointState state);

// Where the configuration's K1 texts differ from the coefficients the plan converts with
// (RegisterPlan::textK1): each distinct pair of K1 text and k1, with the registers (their
// quantity's symbol, else their name) it holds for, in plan order. Empty when none differs.
struct CoefficientDifference {
    double text = 0;
    double k1 = 0;
    std::vector<std::string> registers;
};
std::vector<CoefficientDifference> coefficientDifferences(const PollPlan& plan);
// The same in one line for a person, with where the coefficients come from; empty when none
// differs.
std::string coefficientNote(const PollPlan& plan);

// One JSON object on one line: poll, time, values (name, value, unit, setpoint, valid, quality),
// verdicts, phasors, statistics, error, portLost; with `run`, also "run": the run so far
// (runJson).
std::string jsonLine(const PollPlan& plan, const Snapshot& snapshot, const RunSummary* run = nullptr);
// The line statistics as jsonLine's "statistics" object.
std::string statisticsJson(const LineStatistics& statistics);
// A text as a JSON string literal (quoted, escaped), as jsonLine writes its texts.
std::string jsonText(const std::string& text);
// The run as one JSON object: outcome ("passed", "failed", "incomplete", "not-judged"),
// polls, pollsWithValues, faultPolls, direction, and per verdict check, phase, standing,
// text, registers, failStreak, failedPolls.
std::string runJson(const RunSummary& run);
// The run's outcome for a terminal: a line "Run: ..." and one line per verdict that
// decides it (a fault, a failure not yet decided, registers never received, too little
// load, a warning).
std::string runText(const RunSummary& run);

// The table and the verdict lines of a poll, for a terminal.
std::string snapshotText(const PollPlan& plan, const Snapshot& snapshot);

}  // namespace host
