/*
 * Folds the verdicts of successive polls into one standing per check and phase, and the run into
 * one outcome. add takes snapshots in poll order and keeps a track per (check, phase) pair in
 * first-seen order; summary ranks each track into a VerdictStanding and derives the outcome. A
 * fail becomes a fault only after faultPolls fails in a row, and then stays one.
 */
#include "host/RunJudgement.h"

#include <algorithm>

namespace host {

// Pointers into this summary's verdicts: they dangle once the summary is gone.
std::vector<const VerdictStanding*> RunSummary::with(Standing standing) const
{
    std::vector<const VerdictStanding*> out;
    for (const VerdictStanding& v : verdicts)
        if (v.standing == standing)
            out.push_back(&v);
    return out;
}

// 0 or below becomes 1, so one fail then confirms a fault.
RunJudgement::RunJudgement(WiringExpectation expected, int faultPolls)
    : m_expected(expected), m_faultPolls(std::max(1, faultPolls))
{
}

void RunJudgement::reset()
{
    m_polls = 0;
    m_pollsWithValues = 0;
    m_tracks.clear();
    m_shown = {};
}

void RunJudgement::add(const Snapshot& snapshot)
{
    ++m_polls;
    // The latest snapshot with a valid reading is shown; before any, the latest of all; after one,
    // value-less polls update only the statistics.
    if (std::any_of(snapshot.readings.begin(), snapshot.readings.end(), [](const Reading& r) { return r.valid; })) {
        ++m_pollsWithValues;
        m_shown = snapshot;
    } else if (m_pollsWithValues == 0) {
        m_shown = snapshot;
    } else {
        m_shown.statistics = snapshot.statistics;
    }
    for (const Verdict& v : snapshot.verdicts) {
        // A pair seen for the first time gets a new track at the end.
        auto it = std::find_if(m_tracks.begin(), m_tracks.end(),
                               [&](const Track& t) { return t.check == v.check && t.phase == v.phase; });
        if (it == m_tracks.end()) {
            m_tracks.push_back({});
            it = std::prev(m_tracks.end());
            it->check = v.check;
            it->phase = v.phase;
        }
        Track& t = *it;
        VerdictStanding& s = t.standing;
        t.last = v;
        switch (v.result) {
        case VerdictResult::Fail:
            ++s.judgedPolls;
            ++s.failedPolls;
            t.lastFail = v;
            // Counting stops at confirmation; seriesFrom is the 1-based poll that began the
            // streak: with faultPolls 3 and fails at polls 4, 5 and 6, the fault is confirmed at
            // poll 6 with seriesFrom 4, while a pass at poll 5 would have reset the streak.
            if (!t.confirmed) {
                if (s.failStreak == 0)
                    s.seriesFrom = m_polls;
                ++s.failStreak;
                if (s.failStreak >= m_faultPolls) {
                    t.confirmed = true;
                    s.verdict = v;
                }
            }
            break;
        case VerdictResult::Pass:
        case VerdictResult::Warning:
            ++s.judgedPolls;
            // A warning breaks a streak like a pass; neither clears a confirmed fault.
            if (!t.confirmed)
                s.failStreak = 0;
            t.passed = true;
            t.lastJudged = v;
            if (v.result == VerdictResult::Warning) {
                t.warned = true;
                t.lastWarning = v;
            }
            break;
        // Neither a judged poll nor a break in the streak.
        case VerdictResult::CannotJudge:
            t.cannotJudge = true;
            t.lastCannotJudge = v;
            break;
        case VerdictResult::NotChecked:
        case VerdictResult::NotApplicable: t.neutral = v.result; break;
        case VerdictResult::NotReceived: break;
        }
    }
}

VerdictStanding RunJudgement::standingOf(const Track& t) const
{
    // Ranked: confirmed fault, open streak, passed (Warning if ever warned), cannot judge,
    // neutral, not received; passed and warned never clear, so a track that once passed stays Pass
    // after later CannotJudge polls.
    VerdictStanding s = t.standing;
    if (t.confirmed) {
        s.standing = Standing::Fault;  // s.verdict: the poll that made it
    } else if (s.failStreak > 0) {
        s.standing = Standing::Pending;
        s.verdict = t.lastFail;
    } else if (t.passed) {
        s.standing = t.warned ? Standing::Warning : Standing::Pass;
        s.verdict = t.warned ? t.lastWarning : t.lastJudged;
    } else if (t.cannotJudge) {
        s.standing = Standing::CannotJudge;
        s.verdict = t.lastCannotJudge;
    } else if (t.neutral) {
        s.standing = *t.neutral == VerdictResult::NotApplicable ? Standing::NotApplicable : Standing::NotChecked;
        s.verdict = t.last;
    } else {
        s.standing = Standing::NotReceived;
        s.verdict = t.last;
    }
    return s;
}

RunSummary RunJudgement::summary() const
{
    RunSummary out;
    out.expected = m_expected;
    out.faultPolls = m_faultPolls;
    out.polls = m_polls;
    out.pollsWithValues = m_pollsWithValues;
    for (const Track& t : m_tracks)
        out.verdicts.push_back(standingOf(t));
    // Values but no verdicts give Passed; no polls or no values give Incomplete.
    if (out.any(Standing::Fault))
        out.outcome = RunOutcome::Failed;
    else if (m_polls == 0 || m_pollsWithValues == 0 || out.any(Standing::Pending) || out.any(Standing::NotReceived))
        out.outcome = RunOutcome::Incomplete;
    else if (out.any(Standing::CannotJudge))
        out.outcome = RunOutcome::NotJudged;
    else
        out.outcome = RunOutcome::Passed;
    return out;
}

RunOutcome RunJudgement::outcome() const
{
    return summary().outcome;
}

bool RunJudgement::unsettled() const
{
    // Does not look at pollsWithValues: polls without values and nothing pending or missing are
    // Incomplete yet not unsettled.
    const RunSummary s = summary();
    if (s.outcome == RunOutcome::Failed)
        return false;
    return s.polls == 0 || s.any(Standing::Pending) || s.any(Standing::NotReceived);
}

const char* runOutcomeName(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Passed: return "passed";
    case RunOutcome::Failed: return "failed";
    case RunOutcome::Incomplete: return "incomplete";
    case RunOutcome::NotJudged: return "not-judged";
    }
    return "";
}

const char* standingName(Standing standing)
{
    switch (standing) {
    case Standing::Pass: return "pass";
    case Standing::Warning: return "warning";
    case Standing::Fault: return "fault";
    case Standing::Pending: return "pending";
    case Standing::NotReceived: return "not-received";
    case Standing::CannotJudge: return "cannot-judge";
    case Standing::NotChecked: return "not-checked";
    case Standing::NotApplicable: return "not-applicable";
    }
    return "";
}

const char* directionName(PowerDirection direction)
{
    // Anything but Export is named import.
    return direction == PowerDirection::Export ? "export" : "import";
}

std::optional<PowerDirection> parseDirection(std::string_view word)
{
    if (word == "import")
        return PowerDirection::Import;
    if (word == "export")
        return PowerDirection::Export;
    return std::nullopt;
}

}  // namespace host
