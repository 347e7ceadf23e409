// The judging rule of a run: sequences of per-poll verdict results and the run's outcome,
// each verdict's standing, and whether more polls could change it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/RunJudgement.h"

namespace {

using host::RunOutcome;
using host::Standing;
using host::VerdictResult;

// One letter per verdict result: P pass, F fail, W warning, J cannot judge, R not received,
// C not checked, A not applicable.
VerdictResult resultOf(char c)
{
    switch (c) {
    case 'P': return VerdictResult::Pass;
    case 'F': return VerdictResult::Fail;
    case 'W': return VerdictResult::Warning;
    case 'J': return VerdictResult::CannotJudge;
    case 'R': return VerdictResult::NotReceived;
    case 'C': return VerdictResult::NotChecked;
    case 'A': return VerdictResult::NotApplicable;
    }
    ADD_FAILURE() << "no result " << c;
    return VerdictResult::NotChecked;
}

// The standings by letter: P pass, W warning, F fault, p pending, R not received,
// J cannot judge, C not checked, A not applicable.
char letterOf(Standing s)
{
    switch (s) {
    case Standing::Pass: return 'P';
    case Standing::Warning: return 'W';
    case Standing::Fault: return 'F';
    case Standing::Pending: return 'p';
    case Standing::NotReceived: return 'R';
    case Standing::CannotJudge: return 'J';
    case Standing::NotChecked: return 'C';
    case Standing::NotApplicable: return 'A';
    }
    return '?';
}

// A poll of verdicts "v0", "v1", ... (one per letter), each verdict's text naming the poll;
// it brings a value unless `values` is false or every verdict lacks its registers.
host::Snapshot pollOf(const std::string& letters, long poll, bool values)
{
    host::Snapshot s;
    s.poll = poll;
    bool anyReceived = false;
    for (std::size_t k = 0; k < letters.size(); ++k) {
        const VerdictResult r = resultOf(letters[k]);
        anyReceived = anyReceived || r != VerdictResult::NotReceived;
        s.verdicts.push_back({"v" + std::to_string(k), k == 0 ? "B" : "", r, "poll " + std::to_string(poll), {"Pb"}, {}});
    }
    host::Reading reading;
    reading.valid = values && anyReceived;
    s.readings.push_back(reading);
    return s;
}

TEST(RunJudgement, SequencesOfPollsGiveTheRunsOutcome)
{
    const struct {
        const char* what;
        std::vector<std::string> polls;  // per poll, a letter per verdict
        RunOutcome outcome;
        std::string standings;           // a letter per verdict
        bool unsettled;
        bool values = true;
        int faultPolls = host::kFaultPolls;
    } cases[] = {
        {"every poll passes", {"P", "P", "P"}, RunOutcome::Passed, "P", false},
        {"a fault held for three polls", {"F", "F", "F"}, RunOutcome::Failed, "F", false},
        {"a fault stays once counted", {"F", "F", "F", "P", "P"}, RunOutcome::Failed, "F", false},
        {"two failing polls then right: a motor start", {"F", "F", "P"}, RunOutcome::Passed, "P", false},
        {"failing at the end, fewer than three polls: undecided", {"P", "F", "F"}, RunOutcome::Incomplete, "p", true},
        {"one poll only that fails", {"F"}, RunOutcome::Incomplete, "p", true},
        {"a poll without its registers neither breaks nor adds", {"F", "R", "F", "F"}, RunOutcome::Failed, "F", false},
        {"too little load in between neither breaks nor adds", {"F", "J", "F", "R"}, RunOutcome::Incomplete, "p", true},
        {"broken by a right poll between", {"F", "F", "P", "F", "F"}, RunOutcome::Incomplete, "p", true},
        {"registers never received", {"PR", "PR", "PR"}, RunOutcome::Incomplete, "PR", true},
        {"received once and right, then lost", {"P", "R", "R"}, RunOutcome::Passed, "P", false},
        {"no poll brought a value", {"R", "R", "R"}, RunOutcome::Incomplete, "R", true},
        {"too little load throughout", {"PJ", "PJ", "PJ"}, RunOutcome::NotJudged, "PJ", false},
        {"judged once under load, too little later", {"P", "J", "J"}, RunOutcome::Passed, "P", false},
        {"a warning passes and is kept", {"PW", "PP", "PP"}, RunOutcome::Passed, "PW", false},
        {"not in the map, not for the scheme: neutral", {"PCA", "PCA", "PCA"}, RunOutcome::Passed, "PCA", false},
        {"a fault wins over registers missing", {"FR", "FR", "FR"}, RunOutcome::Failed, "FR", false},
        {"missing registers win over too little load", {"JR", "JR", "JR"}, RunOutcome::Incomplete, "JR", true},
        {"undecided failure wins over too little load", {"JP", "JF", "JF"}, RunOutcome::Incomplete, "Jp", true},
        {"no poll at all", {}, RunOutcome::Incomplete, "", true},
        {"neutral verdicts of polls that brought no value", {"C", "C"}, RunOutcome::Incomplete, "C", false, false},
        {"one poll is enough when asked", {"P", "F"}, RunOutcome::Failed, "F", false, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host::RunJudgement run({}, c.faultPolls);
        long poll = 0;
        for (const std::string& letters : c.polls)
            run.add(pollOf(letters, ++poll, c.values));
        const host::RunSummary summary = run.summary();
        EXPECT_EQ(summary.outcome, c.outcome) << host::runOutcomeName(summary.outcome);
        EXPECT_EQ(run.outcome(), c.outcome);
        std::string standings;
        for (const host::VerdictStanding& v : summary.verdicts)
            standings += letterOf(v.standing);
        EXPECT_EQ(standings, c.standings);
        EXPECT_EQ(run.unsettled(), c.unsettled);
        EXPECT_EQ(summary.polls, static_cast<long>(c.polls.size()));
    }
}

// The verdict that shows a standing is the poll's own: a fault the poll that made it (with
// the count of failing polls), a pending failure its last failing poll, a pass its last
// judging poll.
TEST(RunJudgement, AStandingShowsThePollThatDecidedIt)
{
    host::RunJudgement run;
    const std::vector<std::string> polls{"FPP", "FPP", "FFP", "FPF", "PPR", "PFF"};
    long poll = 0;
    for (const std::string& letters : polls)
        run.add(pollOf(letters, ++poll, true));
    const host::RunSummary s = run.summary();
    ASSERT_EQ(s.verdicts.size(), 3u);
    EXPECT_EQ(s.verdicts[0].standing, Standing::Fault);
    EXPECT_EQ(s.verdicts[0].verdict.text, "poll 3");
    EXPECT_EQ(s.verdicts[0].verdict.result, VerdictResult::Fail);
    EXPECT_EQ(s.verdicts[0].failedPolls, 4);
    EXPECT_EQ(s.verdicts[0].judgedPolls, 6);
    EXPECT_EQ(s.verdicts[0].seriesFrom, 1);
    EXPECT_EQ(s.verdicts[1].standing, Standing::Pending);
    EXPECT_EQ(s.verdicts[1].verdict.text, "poll 6");
    EXPECT_EQ(s.verdicts[1].failStreak, 1);
    EXPECT_EQ(s.verdicts[2].standing, Standing::Pending);
    EXPECT_EQ(s.verdicts[2].failStreak, 2) << "F, not received, F: one series";
    EXPECT_EQ(s.verdicts[2].seriesFrom, 4);
    EXPECT_EQ(s.outcome, RunOutcome::Failed);

    run.reset();
    EXPECT_EQ(run.polls(), 0);
    run.add(pollOf("W", 1, true));
    run.add(pollOf("P", 2, true));
    const host::RunSummary w = run.summary();
    EXPECT_EQ(w.verdicts[0].standing, Standing::Warning);
    EXPECT_EQ(w.verdicts[0].verdict.text, "poll 1");
    EXPECT_EQ(w.outcome, RunOutcome::Passed);
}

// What the run got stays for a report: the last poll that brought values, with the line
// statistics of the latest poll; before any value, the latest poll itself.
TEST(RunJudgement, TheLastPollWithValuesIsKept)
{
    host::RunJudgement run;
    host::Snapshot empty = pollOf("R", 1, false);
    empty.error = "no answer";
    run.add(empty);
    EXPECT_EQ(run.shown().poll, 1);
    EXPECT_EQ(run.shown().error, "no answer");
    host::Snapshot good = pollOf("P", 2, true);
    good.readings[0].value = 57.7;
    run.add(good);
    host::Snapshot lost = pollOf("R", 3, false);
    lost.portLost = true;
    lost.statistics.requests = 9;
    run.add(lost);
    EXPECT_EQ(run.shown().poll, 2);
    EXPECT_EQ(run.shown().readings[0].value, 57.7);
    EXPECT_FALSE(run.shown().portLost);
    EXPECT_EQ(run.shown().statistics.requests, 9);
    EXPECT_EQ(run.polls(), 3);
    EXPECT_EQ(run.pollsWithValues(), 1);
}

TEST(RunJudgement, DirectionWords)
{
    EXPECT_EQ(host::parseDirection("import"), host::PowerDirection::Import);
    EXPECT_EQ(host::parseDirection("export"), host::PowerDirection::Export);
    EXPECT_FALSE(host::parseDirection("Export"));
    EXPECT_FALSE(host::parseDirection(""));
    EXPECT_STREQ(host::directionName(host::PowerDirection::Export), "export");
}

}  // namespace
