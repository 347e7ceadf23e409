// The gateway's lines against module-sim at work, in-process: each line's modules polled in
// turn while another line polls and a third cannot open its port; a reload that keeps an
// unchanged line polling; a port pulled out (line-sim's hang-up) and put back at its path.
#include "GatewayFixture.h"

#include "SimulatorProcess.h"
#include "WireLine.h"
#include "gateway/Gateway.h"
#include "host/Verdicts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

using namespace gatewaytest;

namespace {

std::string moduleToml(const char* name, const std::string& dat, int unit)
{
    return "[[line.module]]\nname = \"" + std::string(name) + "\"\nconfiguration = \"" + dat + "\"\nunit = " + std::to_string(unit) + "\n";
}

std::string lineToml(const char* name, const std::string& port, int intervalMs, int timeoutMs = 0)
{
    return "[[line]]\nname = \"" + std::string(name) + "\"\nport = \"" + port + "\"\ninterval_ms = " + std::to_string(intervalMs) + "\n"
           + (timeoutMs ? "timeout_ms = " + std::to_string(timeoutMs) + "\n" : "");
}

gateway::LoadedConfig load(const QTemporaryDir& dir, const std::string& text)
{
    std::vector<gateway::ConfigProblem> problems;
    auto loaded = gateway::loadConfig(writeFile(dir, "gateway.toml", text), problems);
    EXPECT_TRUE(loaded) << (problems.empty() ? "" : problems.front().message());
    return loaded ? *loaded : gateway::LoadedConfig{};
}

// Every poll the lines hand on, in order.
struct Recorder {
    struct Poll {
        std::string line, module;
        long sequence;
        long monitorPoll;   // the Monitor's own count: starts at 1 for a new Monitor
        bool answered;
        std::string error;
    };
    std::mutex mutex;
    std::vector<Poll> polls;

    gateway::GatewayHooks hooks()
    {
        gateway::GatewayHooks h;
        h.line.poll = [this](const gateway::ModulePoll& p) {
            bool any = false;
            for (const auto& r : p.snapshot->readings)
                any = any || r.valid;
            std::lock_guard lock(mutex);
            polls.push_back({p.info.line, p.info.module, p.sequence, p.snapshot->poll, any, p.snapshot->error});
        };
        return h;
    }
    std::vector<Poll> of(const std::string& line)
    {
        std::lock_guard lock(mutex);
        std::vector<Poll> out;
        for (const Poll& p : polls)
            if (p.line == line)
                out.push_back(p);
        return out;
    }
};

std::optional<gateway::LineState> lineState(const gateway::PollStore& store, const std::string& name)
{
    for (const auto& l : store.lines())
        if (l.name == name)
            return l;
    return std::nullopt;
}

TEST(GatewayLines, EachLinePollsItsModulesInTurnWhateverTheOtherLinesMeet)
{
    QTemporaryDir dir;
    const ModuleFiles feeder(dir, "feeder", 5), second(dir, "second", 6), absent(dir, "absent", 7), reversed(dir, "reversed", 5);
    // line1: a multi-drop line (line-sim) with module-sim at addresses 5 and 6 and a module
    // that never answers (address 7); line2: another module-sim with phase B reversed on a
    // pseudo-terminal of its own; line3: a port that does not exist.
    const auto side = [&](const char* s) { return dir.filePath(s).toStdString(); };
    SimulatorProcess line(LINE_SIM_PATH, {"--a", side("a"), "--b", side("b"), "--c", side("c")});
    ASSERT_FALSE(line.device().empty());
    std::vector<std::string> args1 = moduleSimArgs(feeder), args2 = moduleSimArgs(second);
    args1.insert(args1.end(), {"--port", side("b")});
    args2.insert(args2.end(), {"--port", side("c")});
    SimulatorProcess sim1(MODULE_SIM_PATH, args1), sim2(MODULE_SIM_PATH, args2);
    SimulatorProcess sim3(MODULE_SIM_PATH, moduleSimArgs(reversed, {"reverse=B"}));
    ASSERT_FALSE(sim1.device().empty());
    ASSERT_FALSE(sim2.device().empty());
    ASSERT_FALSE(sim3.device().empty());
    const auto config = load(dir, lineToml("line1", side("a"), 0, 500) + moduleToml("feeder", feeder.datPath, 1)
                                      + moduleToml("second", second.datPath, 2) + moduleToml("absent", absent.datPath, 3)
                                      + lineToml("line2", sim3.device(), 0) + moduleToml("reversed", reversed.datPath, 4)
                                      + lineToml("line3", side("nothing"), 0) + moduleToml("unplugged", feeder.datPath, 5));
    host::PelmoraLibrary library(PELMORA_LIBRARY_PATH);
    gateway::PollStore store;
    Recorder recorder;
    gateway::Gateway gateway(library, store, recorder.hooks(), {std::chrono::milliseconds(20), std::chrono::milliseconds(100)});
    gateway.apply(config);
    // A simulator sets its side of the line once it has printed its device: its first
    // request may go unanswered. Judged from the cycle after both have answered.
    const auto answeredOnce = [&](const char* module) {
        for (const auto& p : recorder.of("line1"))
            if (p.module == module && p.answered)
                return true;
        return false;
    };
    ASSERT_TRUE(waitFor([&] { return answeredOnce("feeder") && answeredOnce("second"); }));
    const std::size_t from = (recorder.of("line1").size() + 2) / 3 * 3;
    ASSERT_TRUE(waitFor([&] { return recorder.of("line1").size() >= from + 9 && recorder.of("line2").size() >= 3; }));
    const auto state1 = lineState(store, "line1");
    const auto state3 = lineState(store, "line3");
    gateway.stop();

    const auto line1 = recorder.of("line1");
    const char* order[] = {"feeder", "second", "absent"};
    for (std::size_t k = 0; k < line1.size(); ++k) {
        SCOPED_TRACE(k);
        // In turn, each with its own numbers from 1; each answers for itself.
        EXPECT_EQ(line1[k].module, order[k % 3]);
        EXPECT_EQ(line1[k].sequence, static_cast<long>(k / 3 + 1));
        if (k < from)
            continue;
        EXPECT_EQ(line1[k].answered, k % 3 != 2) << line1[k].error;
        if (k % 3 == 2) {
            EXPECT_NE(line1[k].error.find("no answer from slave 7"), std::string::npos) << line1[k].error;
        }
    }
    const auto fromSecond = store.module("line1", "second");
    ASSERT_TRUE(fromSecond && fromSecond->snapshot);
    EXPECT_TRUE(host::allPassed(fromSecond->snapshot->verdicts));
    ASSERT_TRUE(state1);
    EXPECT_TRUE(state1->polling);
    EXPECT_GE(state1->statistics.timeouts, 3);
    EXPECT_GE(state1->statistics.answers, 6);

    const auto reversedPoll = store.module("line2", "reversed");
    ASSERT_TRUE(reversedPoll && reversedPoll->snapshot);
    EXPECT_GE(reversedPoll->sequence, 3);
    bool bReversed = false;
    for (const host::Verdict& v : reversedPoll->snapshot->verdicts)
        bReversed = bReversed || (v.check == "current direction" && v.phase == "B" && v.result == host::VerdictResult::Fail);
    EXPECT_TRUE(bReversed);

    ASSERT_TRUE(state3);
    EXPECT_FALSE(state3->polling);
    EXPECT_NE(state3->error.find("cannot open port"), std::string::npos) << state3->error;
    EXPECT_TRUE(recorder.of("line3").empty());
}

TEST(GatewayLines, AReloadKeepsAnUnchangedLinePollingAndRestartsAChangedOneNumbersGoingOn)
{
    QTemporaryDir dir;
    const ModuleFiles a(dir, "a", 5), b(dir, "b", 5);
    SimulatorProcess simA(MODULE_SIM_PATH, moduleSimArgs(a));
    SimulatorProcess simB(MODULE_SIM_PATH, moduleSimArgs(b));
    ASSERT_FALSE(simA.device().empty());
    ASSERT_FALSE(simB.device().empty());
    const std::string line1 = lineToml("line1", simA.device(), 0) + moduleToml("a", a.datPath, 1);
    host::PelmoraLibrary library(PELMORA_LIBRARY_PATH);
    gateway::PollStore store;
    Recorder recorder;
    gateway::GatewayHooks hooks = recorder.hooks();
    // The queue of an earlier run had module a at poll 41: it numbers on from there.
    hooks.lastSequence = [](const std::string& line, const std::string& module) { return line == "line1" && module == "a" ? 41L : 0L; };
    gateway::Gateway gateway(library, store, hooks);
    gateway.apply(load(dir, line1 + lineToml("line2", simB.device(), 0) + moduleToml("b", b.datPath, 2)));
    ASSERT_TRUE(waitFor([&] { return recorder.of("line1").size() >= 2 && recorder.of("line2").size() >= 2; }));

    // line2 gets another interval; line1 stays as it was.
    const std::size_t line1Before = recorder.of("line1").size(), line2Before = recorder.of("line2").size();
    const auto changes = gateway.apply(load(dir, line1 + lineToml("line2", simB.device(), 50) + moduleToml("b", b.datPath, 2)));
    EXPECT_EQ(changes.kept, std::vector<std::string>{"line1"});
    EXPECT_EQ(changes.restarted, std::vector<std::string>{"line2"});
    ASSERT_TRUE(waitFor([&] { return recorder.of("line2").size() >= line2Before + 2 && recorder.of("line1").size() >= line1Before + 3; }));
    gateway.stop();

    // line1's Monitor went on counting through the reload: never a new one.
    const auto polls1 = recorder.of("line1");
    for (std::size_t k = 0; k < polls1.size(); ++k) {
        EXPECT_EQ(polls1[k].monitorPoll, static_cast<long>(k + 1));
        EXPECT_EQ(polls1[k].sequence, static_cast<long>(k + 42));
        EXPECT_TRUE(polls1[k].answered) << polls1[k].error;
    }
    // line2's restarted with a new Monitor (its old one may still finish a poll while the
    // reload stops it), its module's sequence going on in the store.
    const auto polls2 = recorder.of("line2");
    std::size_t restart = 1;
    while (restart < polls2.size() && polls2[restart].monitorPoll != 1)
        ++restart;
    ASSERT_LT(restart, polls2.size()) << "line2 was never restarted";
    EXPECT_GE(restart, line2Before);
    for (std::size_t k = restart; k < polls2.size(); ++k)
        EXPECT_EQ(polls2[k].monitorPoll, static_cast<long>(k - restart + 1));
    for (std::size_t k = 0; k < polls2.size(); ++k)
        EXPECT_EQ(polls2[k].sequence, static_cast<long>(k + 1));
}

TEST(GatewayLines, APortPulledOutAndPutBackIsOpenedAgainByItsName)
{
    QTemporaryDir dir;
    const ModuleFiles a(dir, "a", 5);
    const std::string port = dir.filePath("adapter").toStdString();   // the name the gateway knows
    auto wire = std::make_unique<WireLine>(LINE_SIM_PATH, std::vector<std::string>{}, MODULE_SIM_PATH, moduleSimArgs(a));
    ASSERT_TRUE(wire->ready()) << wire->log();
    std::filesystem::create_symlink(wire->portA(), port);

    host::PelmoraLibrary library(PELMORA_LIBRARY_PATH);
    gateway::PollStore store;
    Recorder recorder;
    gateway::Gateway gateway(library, store, recorder.hooks(), {std::chrono::milliseconds(20), std::chrono::milliseconds(200)});
    gateway.apply(load(dir, lineToml("line1", port, 0) + moduleToml("a", a.datPath, 1)));
    ASSERT_TRUE(waitFor([&] { return recorder.of("line1").size() >= 2; }));

    wire->hangUpA();
    ASSERT_TRUE(waitFor([&] {
        const auto s = lineState(store, "line1");
        return s && !s->polling && s->error.find("lost") != std::string::npos;
    }));
    const std::size_t before = recorder.of("line1").size();
    // Put back: a new adapter (a new pseudo-terminal) under the same name.
    wire.reset();
    wire = std::make_unique<WireLine>(LINE_SIM_PATH, std::vector<std::string>{}, MODULE_SIM_PATH, moduleSimArgs(a));
    ASSERT_TRUE(wire->ready()) << wire->log();
    std::filesystem::remove(port);
    std::filesystem::create_symlink(wire->portA(), port);

    ASSERT_TRUE(waitFor([&] {
        const auto polls = recorder.of("line1");
        return polls.size() > before + 1 && polls.back().answered;
    }));
    EXPECT_TRUE(lineState(store, "line1")->polling);
    gateway.stop();
    const auto polls = recorder.of("line1");
    for (std::size_t k = 0; k < polls.size(); ++k)
        EXPECT_EQ(polls[k].sequence, static_cast<long>(k + 1));   // numbered on through the loss
}

}  // namespace
