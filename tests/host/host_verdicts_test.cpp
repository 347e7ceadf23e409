// The wiring verdicts against the fault table: every wiring fault of the simulated network,
// alone, on each phase or permutation, at three power factors and two loads, fails and is
// named by its class (or cannot be judged where the quantities cannot decide); every right
// wiring passes. The module's quantities come from simulation::ThreePhaseNetwork, through
// the module's coding and the plan's conversion, as the Monitor reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "ThreePhaseNetwork.h"
#include "host/Conversion.h"
#include "host/Verdicts.h"

namespace {

using measure::Quantity;

// The module's 27 quantities (or some of them): two bytes, K1 5000 (50000 for f), the
// default setpoints 500/5500 (49500/50500 for f).
host::PollPlan planOf(bool fourWire = true, std::set<Quantity> leftOut = {})
{
    host::PollPlan plan;
    plan.fourWire = fourWire;
    for (int k = 0; k < measure::kQuantityCount; ++k) {
        const auto q = static_cast<Quantity>(k);
        if (leftOut.count(q))
            continue;
        host::RegisterPlan r;
        r.name = "(" + std::string(measure::symbol(q)) + ")";
        r.quantity = q;
        r.address = static_cast<std::uint32_t>(k);
        r.isSigned = measure::isDirectional(q);
        r.k1 = q == Quantity::f ? 50000 : 5000;
        r.lowerLimit = q == Quantity::f ? 49500 : 500;
        r.upperLimit = q == Quantity::f ? 50500 : 5500;
        plan.registers.push_back(r);
    }
    return plan;
}

// The readings of module-sim's network under `settings` (its drift on, at one moment).
std::vector<host::Reading> readingsOf(const host::PollPlan& plan, const std::vector<std::string>& settings)
{
    simulation::NetworkConditions c = simulation::moduleNetwork();
    for (const std::string& s : settings) {
        std::string error;
        EXPECT_TRUE(simulation::applyNetworkSetting(c, s, error)) << error;
    }
    const simulation::NetworkValues values = simulation::ThreePhaseNetwork(c).values(1234.5);
    std::vector<host::Reading> out;
    for (const host::RegisterPlan& r : plan.registers) {
        const auto code = measure::encode(values[*r.quantity], *r.quantity, r.k1, r.byteCount, r.isSigned);
        out.push_back(host::readingOf(r, code, {}));
    }
    return out;
}

std::string key(const host::Verdict& v)
{
    return v.check + (v.phase.empty() ? "" : "/" + v.phase);
}

std::set<std::string> withResult(const std::vector<host::Verdict>& verdicts, host::VerdictResult result)
{
    std::set<std::string> out;
    for (const host::Verdict& v : verdicts)
        if (v.result == result)
            out.insert(key(v));
    return out;
}

std::string joined(const std::set<std::string>& keys)
{
    std::string out;
    for (const std::string& k : keys)
        out += (out.empty() ? "" : ", ") + k;
    return out.empty() ? "—" : out;
}

struct Condition {
    const char* name;
    std::vector<std::string> settings;
};
const Condition kConditions[] = {
    {"0.95 lag, 100 %", {"pf=0.95", "load=100"}}, {"0.95 lag, 20 %", {"pf=0.95", "load=20"}},
    {"0.5 lag, 100 %", {"pf=0.5", "load=100"}},   {"0.5 lag, 20 %", {"pf=0.5", "load=20"}},
    {"0.9 lead, 100 %", {"pf=0.9lead", "load=100"}}, {"0.9 lead, 20 %", {"pf=0.9lead", "load=20"}},
};

// One fault: its class must fail (every verdict of `named`, the class and its phase), and
// nothing else may fail but `consistent` (side evidence of the same fault, or a class the
// angles fit as well, named in the verdict's text). At the power factors of `unjudged` the
// angles cannot decide: the class verdicts say CannotJudge instead.
struct Fault {
    const char* what;
    std::vector<std::string> settings;
    std::set<std::string> named;
    std::set<std::string> consistent;
    std::set<std::string> unjudged;  // "0.95", "0.5", "0.9lead"
};

using Keys = std::set<std::string>;
const Keys kAllDirections{"current direction/A", "current direction/B", "current direction/C"};

std::set<std::string> operator+(std::set<std::string> a, const std::set<std::string>& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

std::vector<Fault> faultTable()
{
    std::vector<Fault> t;
    for (const char* p : {"A", "B", "C"})
        t.push_back({"CT reversed", {std::string("reverse=") + p}, {std::string("current direction/") + p}, {"neutral current"}, {}});
    for (const char* p : {"A,B", "A,C", "B,C"}) {
        const std::string s(p);
        t.push_back({"two CTs reversed", {"reverse=" + s},
                     {"current direction/" + s.substr(0, 1), "current direction/" + s.substr(2, 1)}, {"neutral current"}, {}});
    }
    // All three reversed and power flowing back read alike: the expected direction (import) fails.
    // At cos φ 0.5 lagging and 0.9 leading the angles also fit rotated phases at another cos φ.
    t.push_back({"three CTs reversed", {"reverse=A,B,C"}, Keys{"power direction"} + kAllDirections, {"phase rotation"}, {}});
    t.push_back({"power flowing back", {"direction=export"}, Keys{"power direction"} + kAllDirections, {"phase rotation"}, {}});
    // Rotations: currents one way read like voltage leads the other way. A +120° turn of a
    // 0.9-leading load puts φ at 94°, where |P|/S is 0.07: an idle transformer reads alike.
    for (const char* perm : {"BCA", "CAB"}) {
        const bool ahead = std::string(perm) == "BCA";
        t.push_back({"currents rotated", {std::string("currents=") + perm}, {"phase rotation"}, Keys{"power direction"} + kAllDirections,
                     ahead ? std::set<std::string>{"0.9lead"} : std::set<std::string>{}});
        t.push_back({"voltage leads rotated", {std::string("voltages=") + perm}, {"phase rotation"},
                     Keys{"power direction"} + kAllDirections, ahead ? std::set<std::string>{} : std::set<std::string>{"0.9lead"}});
    }
    // Swaps: the pair is the verdict's phase; Q' = −Q adds the negative sequence for voltage leads.
    const struct {
        const char* perm;
        const char* pair;
    } swaps[] = {{"BAC", "A, B"}, {"CBA", "A, C"}, {"ACB", "B, C"}};
    for (const auto& s : swaps) {
        t.push_back({"currents swapped", {std::string("currents=") + s.perm}, {std::string("phase swap/") + s.pair}, {}, {}});
        t.push_back({"voltage leads swapped", {std::string("voltages=") + s.perm},
                     {std::string("phase swap/") + s.pair, "voltage sequence"}, {}, {}});
    }
    t.push_back({"network sequence A-C-B", {"sequence=ACB"}, {"voltage sequence"}, {}, {}});
    for (const char* p : {"A", "B", "C"}) {
        t.push_back({"voltage lost", {std::string("lost-voltage=") + p}, {std::string("voltage/") + p}, {"voltage sequence"}, {}});
        t.push_back({"current lost", {std::string("lost-current=") + p}, {std::string("current/") + p}, {}, {}});
    }
    return t;
}

const std::set<std::string> kClassChecks{"current direction", "power direction", "phase rotation", "phase swap"};

TEST(HostVerdicts, EveryWiringFaultFailsNamedByItsClass)
{
    const host::PollPlan plan = planOf();
    std::ostringstream table;
    for (const Fault& f : faultTable()) {
        for (const Condition& c : kConditions) {
            const std::string pf = c.settings[0].substr(3);
            SCOPED_TRACE(std::string(f.what) + " " + f.settings[0] + " at " + c.name);
            std::vector<std::string> settings = c.settings;
            settings.insert(settings.end(), f.settings.begin(), f.settings.end());
            const auto verdicts = host::judgeWiring(plan, readingsOf(plan, settings));
            const auto failed = withResult(verdicts, host::VerdictResult::Fail);
            const auto unjudged = withResult(verdicts, host::VerdictResult::CannotJudge);
            if (f.unjudged.count(pf)) {
                for (const std::string& n : f.named)
                    EXPECT_TRUE(unjudged.count(n)) << n << " should not be judged; failed: " << joined(failed);
            } else {
                for (const std::string& n : f.named)
                    EXPECT_TRUE(failed.count(n)) << n << " should fail; failed: " << joined(failed);
            }
            for (const std::string& k : failed)
                EXPECT_TRUE(f.named.count(k) || f.consistent.count(k)) << k << " failed as well";
            // A failed class says what it assumes.
            for (const host::Verdict& v : verdicts)
                if (v.result == host::VerdictResult::Fail && kClassChecks.count(v.check)) {
                    EXPECT_NE(v.assumption.find("одна ошибка"), std::string::npos) << key(v);
                }
            table << f.what << " | " << f.settings[0] << " | " << c.name << " | " << joined(failed) << " | "
                  << joined(unjudged) << "\n";
        }
    }
    std::cout << table.str();
}

TEST(HostVerdicts, TheClassIsNamedInTheText)
{
    const host::PollPlan plan = planOf();
    const struct {
        std::vector<std::string> settings;
        const char* check;
        const char* text;
    } cases[] = {
        {{"reverse=B"}, "current direction", "трансформатор тока фазы B включён наоборот"},
        {{"reverse=A,B"}, "current direction", "трансформаторы тока фаз A, B включены наоборот"},
        {{"currents=BCA"}, "phase rotation", "токи или напряжения подключены со сдвигом фаз на 120° (φ +120°)"},
        {{"voltages=BCA", "pf=0.95"}, "phase rotation", "токи или напряжения подключены со сдвигом фаз на 120° (φ −120°)"},
        {{"currents=BAC"}, "phase swap", "токи фаз A и B перепутаны местами"},
        {{"voltages=ACB"}, "phase swap", "напряжения фаз B и C перепутаны местами"},
        {{"sequence=ACB"}, "voltage sequence", "Q' = −Q: обратное чередование фаз"},
        {{"lost-voltage=C"}, "voltage", "напряжение фазы C отсутствует"},
        {{"lost-current=A"}, "current", "цепь тока разорвана или фаза не нагружена"},
        {{"direction=export"}, "power direction", "или мощность идёт в обратном направлении"},
        // Rotated currents at cos φ 0.5 read exactly like all three reversed at cos φ 1.
        {{"currents=BCA", "pf=0.5"}, "phase rotation", "углы так же читаются как: все три трансформатора тока"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings[0]);
        bool found = false;
        for (const host::Verdict& v : host::judgeWiring(plan, readingsOf(plan, c.settings)))
            if (v.check == c.check && v.result == host::VerdictResult::Fail) {
                found = found || v.text.find(c.text) != std::string::npos;
                if (!found)
                    ADD_FAILURE() << v.text;
            }
        EXPECT_TRUE(found);
    }
}

// Right wiring passes under every condition (warnings allowed), and a low power factor or an
// unbalance alone is a warning.
TEST(HostVerdicts, RightWiringPasses)
{
    const struct {
        const char* what;
        std::vector<std::string> settings;
        host::PowerDirection direction;
        bool fourWire;
        std::set<std::string> warnings;
    } cases[] = {
        {"import", {}, host::PowerDirection::Import, true, {}},
        {"export expected", {"direction=export"}, host::PowerDirection::Export, true, {}},
        {"5 % load", {"load=5"}, host::PowerDirection::Import, true, {}},
        {"30 % current unbalance", {"unbalance=30"}, host::PowerDirection::Import, true, {"current unbalance"}},
        {"3-wire network", {"wires=3"}, host::PowerDirection::Import, false, {}},
        {"cos φ 0.4: a lightly loaded motor", {"pf=0.4"}, host::PowerDirection::Import, true, {"power factor"}},
    };
    for (const auto& c : cases) {
        const host::PollPlan plan = planOf(c.fourWire);
        for (const Condition& condition : kConditions) {
            SCOPED_TRACE(std::string(c.what) + " at " + condition.name);
            std::vector<std::string> settings = condition.settings;
            settings.insert(settings.end(), c.settings.begin(), c.settings.end());
            host::WiringExpectation expected;
            expected.direction = c.direction;
            const auto verdicts = host::judgeWiring(plan, readingsOf(plan, settings), expected);
            EXPECT_TRUE(host::allPassed(verdicts)) << joined(withResult(verdicts, host::VerdictResult::Fail));
            // The per-phase angles and powers are judged, except on a 3-wire network.
            for (const host::Verdict& v : verdicts) {
                const bool perPhase = v.check == "voltage" || v.check == "current direction" || v.check == "phase swap"
                                      || v.check == "voltage sequence" || v.check == "neutral current";
                if (!c.fourWire && perPhase) {
                    EXPECT_EQ(v.result, host::VerdictResult::NotApplicable) << key(v);
                }
                if (c.fourWire && v.check == "current direction") {
                    EXPECT_EQ(v.result, host::VerdictResult::Pass) << key(v) << ": " << v.text;
                }
                if (v.check == "power direction" || v.check == "phase rotation") {
                    EXPECT_EQ(v.result, host::VerdictResult::Pass) << key(v) << ": " << v.text;
                }
            }
            for (const std::string& w : c.warnings)
                EXPECT_TRUE(withResult(verdicts, host::VerdictResult::Warning).count(w)) << w;
        }
    }
    // The module's expectation decides between all three reversed and power flowing back.
    const host::PollPlan plan = planOf();
    host::WiringExpectation exporting;
    exporting.direction = host::PowerDirection::Export;
    EXPECT_TRUE(host::allPassed(host::judgeWiring(plan, readingsOf(plan, {"reverse=A,B,C"}), exporting)));
    EXPECT_FALSE(host::allPassed(host::judgeWiring(plan, readingsOf(plan, {}), exporting)));
}

// A load too small for an angle, and a current at 90° to its voltage, cannot be judged.
TEST(HostVerdicts, TooLittleLoadCannotBeJudged)
{
    const host::PollPlan plan = planOf();
    for (const auto& settings : {std::vector<std::string>{"load=1", "reverse=B"}, std::vector<std::string>{"pf=0.05", "reverse=B"}}) {
        SCOPED_TRACE(settings[0]);
        const auto verdicts = host::judgeWiring(plan, readingsOf(plan, settings));
        EXPECT_EQ(withResult(verdicts, host::VerdictResult::CannotJudge).count("current direction/B"), 1u);
        EXPECT_EQ(withResult(verdicts, host::VerdictResult::Fail).count("current direction/B"), 0u);
    }
}

TEST(HostVerdicts, FrequencyAgainstTheModulesSetpoints)
{
    const struct {
        const char* frequency;
        std::optional<std::uint16_t> lower, upper;
        host::VerdictResult result;
    } cases[] = {
        {"frequency=47", 49500, 50500, host::VerdictResult::Fail},
        {"frequency=50.8", 49500, 50500, host::VerdictResult::Fail},
        {"frequency=50.3", 49500, 50500, host::VerdictResult::Pass},
        {"frequency=47", 45000, 55000, host::VerdictResult::Pass},       // the file's own setpoints
        {"frequency=47", std::nullopt, std::nullopt, host::VerdictResult::Pass},  // none: 45..55 Hz
        {"frequency=44", std::nullopt, std::nullopt, host::VerdictResult::Fail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.frequency) + " " + std::to_string(c.lower.value_or(0)));
        host::PollPlan plan = planOf();
        plan.registers.back().lowerLimit = c.lower;
        plan.registers.back().upperLimit = c.upper;
        ASSERT_EQ(plan.registers.back().quantity, Quantity::f);
        for (const host::Verdict& v : host::judgeWiring(plan, readingsOf(plan, {c.frequency, "drift=0"})))
            if (v.check == "frequency") {
                EXPECT_EQ(v.result, c.result) << v.text;
            }
    }
}

TEST(HostVerdicts, MissingRegistersAreNamedNotGuessed)
{
    const host::PollPlan plan = planOf(true, {Quantity::Pb, Quantity::f, Quantity::Q1a});
    const auto verdicts = host::judgeWiring(plan, readingsOf(plan, {"reverse=B"}));
    auto find = [&](const std::string& check, const std::string& phase) {
        for (const host::Verdict& v : verdicts)
            if (v.check == check && v.phase == phase)
                return v;
        ADD_FAILURE() << "no verdict " << check << " " << phase;
        return host::Verdict{};
    };
    const struct {
        const char* check;
        const char* phase;
        const char* text;
    } expected[] = {
        {"current direction", "B", "нет в карте регистров: Pb"},
        {"phase rotation", "", "нет в карте регистров: Pb"},
        {"frequency", "", "нет в карте регистров: f"},
        {"voltage sequence", "", "нет в карте регистров: Q'a"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(std::string(e.check) + " " + e.phase);
        const host::Verdict v = find(e.check, e.phase);
        EXPECT_EQ(v.result, host::VerdictResult::NotChecked);
        EXPECT_EQ(v.text, e.text);
    }
    // Io still sees the reversed transformer.
    EXPECT_EQ(find("neutral current", "").result, host::VerdictResult::Fail);

    // A register in the map that this poll did not bring: not received, not passed.
    const host::PollPlan full = planOf();
    auto readings = readingsOf(full, {});
    for (std::size_t k = 0; k < full.registers.size(); ++k)
        if (full.registers[k].quantity == Quantity::f || full.registers[k].quantity == Quantity::Pa)
            readings[k].valid = false;
    const auto unread = host::judgeWiring(full, readings);
    int notReceived = 0;
    for (const host::Verdict& v : unread)
        if (v.check == "frequency" || v.check == "current direction") {
            ++notReceived;
            EXPECT_EQ(v.result, host::VerdictResult::NotReceived) << key(v);
            EXPECT_EQ(v.text.rfind("не получено в этом опросе: ", 0), 0u) << v.text;
        }
    EXPECT_EQ(notReceived, 4);
}

TEST(HostVerdicts, PhasorsFromUIPAndQ)
{
    const host::PollPlan plan = planOf();
    const auto readings = readingsOf(plan, {"reverse=B", "drift=0"});
    const auto phasors = host::phasorsOf(plan, readings);
    ASSERT_EQ(phasors.size(), 3u);
    const double phi = std::acos(0.9) * 180 / M_PI;
    EXPECT_NEAR(*phasors[0].angleDegrees, phi, 0.1);
    EXPECT_NEAR(*phasors[1].angleDegrees, phi - 180, 0.1);  // reversed: the opposite direction
    EXPECT_NEAR(*phasors[2].voltage, 100 / std::sqrt(3.0), 0.02);
    EXPECT_NEAR(*phasors[2].current, 5, 0.001);
    const host::PollPlan noQ = planOf(true, {Quantity::Qc});
    EXPECT_FALSE(host::phasorsOf(noQ, readingsOf(noQ, {}))[2].angleDegrees);
}

}  // namespace
