#pragma once

// How a run of polls is judged: the one rule that the measurement window, tarvik-cli monitor
// and the acceptance report (tarvik-cli report, the windows' "Отчёт") apply to the wiring
// verdicts of their polls. Plain data, no Qt.
//
// Each verdict (a check, of one phase or of the network) is followed from poll to poll:
//  - A fault counts once the verdict has failed in kFaultPolls consecutive polls that judged
//    it; it then fails the run for good. Polls that did not judge it (its registers not
//    received, too little load) neither continue nor break the series; a poll that found it
//    right (pass or warning) ends it. A failure that lasts fewer polls (a motor start, a
//    switching transient) is no wiring fault; one still running when the run ends is
//    undecided and leaves the run incomplete.
//  - NotChecked (the map lacks its registers) and NotApplicable (not for this wiring
//    scheme) are listed and neutral.
//  - A verdict that no poll of the run judged, because its registers never came, leaves the
//    run incomplete; one that came at least once and passed stands as passed.
//  - CannotJudge (too little load) in every poll that received it: the wiring could not be
//    judged under the load present; it neither passes nor fails.
//  - Warning (a low power factor, a large unbalance) passes, and is listed.
//
// The run's outcome, the first that holds: Failed (a fault counted); Incomplete (no poll, no
// poll brought a value, a verdict never received or a failure not yet decided);
// NotJudged (a verdict could not be judged under the load present); Passed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/Snapshot.h"

namespace host {

// Consecutive failing polls that make a fault. At a poll a second that is three seconds: a
// motor's start or a transformer's inrush is over well within it, a wiring fault is not.
inline constexpr int kFaultPolls = 3;

enum class RunOutcome { Passed, Failed, Incomplete, NotJudged };

// What the run says of one verdict.
enum class Standing {
    Pass,           // judged, found right in the last poll that judged it
    Warning,        // judged right, with a warning in some poll
    Fault,          // failed in kFaultPolls consecutive polls
    Pending,        // failing at the end of the run, in fewer than kFaultPolls polls so far
    NotReceived,    // its registers came in no poll
    CannotJudge,    // too little load in every poll that received it
    NotChecked,     // the map lacks its registers
    NotApplicable,  // not for the wiring scheme
};

struct VerdictStanding {
    Standing standing = Standing::NotReceived;
    // The poll's verdict that shows it: the one that made the fault, the last failing one of
    // a pending failure, the last warning, else the last that judged it, else the last.
    Verdict verdict;
    int failStreak = 0;   // consecutive failing polls (at the fault, or at the end of the run)
    long failedPolls = 0; // polls in which it failed
    long judgedPolls = 0; // polls that judged it (pass, warning or fail)
    long seriesFrom = 0;  // the run's poll (from 1) where the failing series of a fault or a
                          // pending failure began
};

struct RunSummary {
    RunOutcome outcome = RunOutcome::Incomplete;
    WiringExpectation expected;
    int faultPolls = kFaultPolls;
    long polls = 0;             // polls judged
    long pollsWithValues = 0;   // polls that brought at least one value
    std::vector<VerdictStanding> verdicts;  // in the order the polls first named them

    // The verdicts of one standing, in that order.
    std::vector<const VerdictStanding*> with(Standing standing) const;
    bool any(Standing standing) const { return !with(standing).empty(); }
};

class RunJudgement {
public:
    explicit RunJudgement(WiringExpectation expected = {}, int faultPolls = kFaultPolls);

    // Starts a new run (under the same expectation).
    void reset();
    // One poll's snapshot: its verdicts, and whether it brought a value.
    void add(const Snapshot& snapshot);

    RunOutcome outcome() const;
    RunSummary summary() const;
    long polls() const { return m_polls; }
    long pollsWithValues() const { return m_pollsWithValues; }
    const WiringExpectation& expected() const { return m_expected; }
    // Whether more polls could still change the outcome: a failure not yet decided, or a
    // verdict not yet received (a fault already counted stays).
    bool unsettled() const;
    // What the run got, for a report: the last poll that brought a value, with the line
    // statistics of the latest poll (a later poll that brought nothing, a port lost, does
    // not take its values away); before any value, the latest poll.
    const Snapshot& shown() const { return m_shown; }

private:
    struct Track {
        std::string check, phase;
        VerdictStanding standing;
        bool confirmed = false;
        bool passed = false;
        bool warned = false;
        bool cannotJudge = false;
        std::optional<VerdictResult> neutral;
        Verdict lastJudged, lastWarning, lastFail, lastCannotJudge, last;
    };
    VerdictStanding standingOf(const Track& t) const;

    WiringExpectation m_expected;
    int m_faultPolls;
    long m_polls = 0;
    long m_pollsWithValues = 0;
    std::vector<Track> m_tracks;
    Snapshot m_shown;
};

// "passed", "failed", "incomplete", "not-judged" (JSON, CSV).
const char* runOutcomeName(RunOutcome outcome);
// "pass", "warning", "fault", "pending", "not-received", "cannot-judge", "not-checked",
// "not-applicable".
const char* standingName(Standing standing);
// "import", "export"; parseDirection takes those words and gives nullopt for others.
const char* directionName(PowerDirection direction);
std::optional<PowerDirection> parseDirection(std::string_view word);

}  // namespace host
