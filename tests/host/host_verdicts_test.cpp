// The wiring verdicts: each fault of a three-phase network gives its verdict and no other,
// and a map without the registers a verdict needs says which ones it lacks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>

#include "host/Verdicts.h"

namespace {

using measure::Quantity;

// A 100 V / 5 A network at `load` of nominal current and power factor `pf`, as a transducer
// measures it on its secondary side.
struct Network {
    double u[3] = {100 / std::sqrt(3.0), 100 / std::sqrt(3.0), 100 / std::sqrt(3.0)};
    double i[3] = {5, 5, 5};
    double pf[3] = {0.9, 0.9, 0.9};
    bool reversed[3] = {false, false, false};
    double f = 50;

    double value(Quantity q) const
    {
        const int k = static_cast<int>(q);
        auto phase = [&](Quantity first) { return k - static_cast<int>(first); };
        auto p = [&](int x) { return (reversed[x] ? -1 : 1) * u[x] * i[x] * pf[x]; };
        auto qr = [&](int x) { return (reversed[x] ? -1 : 1) * u[x] * i[x] * std::sin(std::acos(pf[x])); };
        auto s = [&](int x) { return u[x] * i[x]; };
        if (q <= Quantity::Uc)
            return u[phase(Quantity::Ua)];
        if (q >= Quantity::Ia && q <= Quantity::Ic)
            return i[phase(Quantity::Ia)];
        if (q >= Quantity::Pa && q <= Quantity::Pc)
            return p(phase(Quantity::Pa));
        if (q >= Quantity::Qa && q <= Quantity::Qc)
            return qr(phase(Quantity::Qa));
        if (q >= Quantity::Sa && q <= Quantity::Sc)
            return s(phase(Quantity::Sa));
        switch (q) {
        case Quantity::P: return p(0) + p(1) + p(2);
        case Quantity::Q: return qr(0) + qr(1) + qr(2);
        case Quantity::S: return s(0) + s(1) + s(2);
        case Quantity::f: return f;
        case Quantity::Uab: case Quantity::Ubc: case Quantity::Uca: return 100;
        default: return 0;
        }
    }
};

// The plan of the module's 27 quantities (or some of them), and the readings of a network,
// coded and decoded as the module and the host do it.
struct Poll {
    host::PollPlan plan;
    std::vector<host::Reading> readings;

    Poll(const Network& n, std::set<Quantity> leftOut = {})
    {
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
            plan.registers.push_back(r);
            const auto code = measure::encode(n.value(q), q, r.k1, 2, r.isSigned);
            host::Reading reading;
            reading.valid = true;
            reading.code = code;
            reading.secondary = measure::decode(code, q, r.k1);
            readings.push_back(reading);
        }
    }
};

// "check/phase" of every verdict that failed.
std::set<std::string> failures(const std::vector<host::Verdict>& verdicts)
{
    std::set<std::string> out;
    for (const host::Verdict& v : verdicts)
        if (v.result == host::VerdictResult::Fail)
            out.insert(v.check + (v.phase.empty() ? "" : "/" + v.phase));
    return out;
}

TEST(HostVerdicts, EachFaultGivesItsVerdictAndNothingElse)
{
    struct Case {
        const char* what;
        std::function<void(Network&)> fault;
        std::set<std::string> expected;
    };
    const std::vector<Case> cases{
        {"healthy", [](Network&) {}, {}},
        {"phase B current reversed", [](Network& n) { n.reversed[1] = true; }, {"current direction/B"}},
        {"phase C current reversed", [](Network& n) { n.reversed[2] = true; }, {"current direction/C"}},
        {"all three reversed: power flows back, no wiring fault",
         [](Network& n) { n.reversed[0] = n.reversed[1] = n.reversed[2] = true; }, {}},
        {"voltage A lost", [](Network& n) { n.u[0] = 0; }, {"voltage missing/A"}},
        {"current C lost", [](Network& n) { n.i[2] = 0; }, {"current missing/C"}},
        {"no load at all", [](Network& n) { n.i[0] = n.i[1] = n.i[2] = 0; }, {}},
        {"power factor 0.3", [](Network& n) { n.pf[0] = n.pf[1] = n.pf[2] = 0.3; },
         {"power factor/A", "power factor/B", "power factor/C"}},
        {"power factor 0.5 is not below it", [](Network& n) { n.pf[0] = n.pf[1] = n.pf[2] = 0.5; }, {}},
        {"frequency 44 Hz", [](Network& n) { n.f = 44; }, {"frequency"}},
        {"frequency 56 Hz", [](Network& n) { n.f = 56; }, {"frequency"}},
        {"frequency 45 Hz is inside", [](Network& n) { n.f = 45; }, {}},
        {"current unbalance 20 %", [](Network& n) { n.i[1] = 4, n.i[2] = 6; }, {"current unbalance"}},
        {"voltage unbalance 15 %", [](Network& n) { n.u[0] *= 1.15; n.u[1] *= 0.85; }, {"voltage unbalance"}},
        {"unbalance 5 % passes", [](Network& n) { n.i[1] = 4.75; n.i[2] = 5.25; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Network n;
        c.fault(n);
        const Poll poll(n);
        const auto verdicts = host::judgeWiring(poll.plan, poll.readings);
        EXPECT_EQ(failures(verdicts), c.expected);
        for (const host::Verdict& v : verdicts)
            EXPECT_FALSE(v.registers.empty()) << v.check;
    }
}

// S that does not square with P and Q: a map whose S rows carry another quantity.
TEST(HostVerdicts, ApparentPowerAgainstActiveAndReactive)
{
    Network n;
    Poll poll(n);
    for (std::size_t k = 0; k < poll.plan.registers.size(); ++k)
        if (poll.plan.registers[k].quantity == Quantity::Sb)
            poll.readings[k].secondary *= 1.05;  // 10 % off in S², beyond the 2 % allowed
    EXPECT_EQ(failures(host::judgeWiring(poll.plan, poll.readings)), (std::set<std::string>{"power balance/B"}));
}

TEST(HostVerdicts, MissingRegistersAreNamedNotGuessed)
{
    Network n;
    n.reversed[1] = true;  // would fail, if it could be judged
    const Poll poll(n, {Quantity::Pb, Quantity::f, Quantity::Sa, Quantity::Qa});
    const auto verdicts = host::judgeWiring(poll.plan, poll.readings);
    EXPECT_TRUE(failures(verdicts).empty());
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
        {"current direction", "B", "not in the register map: Pb"},
        {"current direction", "A", "not in the register map: Pb"},
        {"frequency", "", "not in the register map: f"},
        {"power factor", "A", "not in the register map: Sa or Qa"},
        {"power balance", "A", "not in the register map: Qa, Sa"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(std::string(e.check) + " " + e.phase);
        const host::Verdict v = find(e.check, e.phase);
        EXPECT_EQ(v.result, host::VerdictResult::NotChecked);
        EXPECT_EQ(v.text, e.text);
    }
    // Phase B's power factor falls back on P and Q when S is there: it is judged.
    EXPECT_EQ(find("power factor", "C").result, host::VerdictResult::Pass);

    // A register in the map that this poll did not read is not judged either.
    Poll unread(Network{});
    for (std::size_t k = 0; k < unread.plan.registers.size(); ++k)
        if (unread.plan.registers[k].quantity == Quantity::f)
            unread.readings[k].valid = false;
    for (const host::Verdict& v : host::judgeWiring(unread.plan, unread.readings))
        if (v.check == "frequency") {
            EXPECT_EQ(v.result, host::VerdictResult::NotChecked);
            EXPECT_EQ(v.text, "not read in this poll: (f)");
        }
}

TEST(HostVerdicts, PhasorsFromUIPAndQ)
{
    Network n;
    n.reversed[1] = true;
    const Poll poll(n);
    const auto phasors = host::phasorsOf(poll.plan, poll.readings);
    ASSERT_EQ(phasors.size(), 3u);
    const double phi = std::acos(0.9) * 180 / M_PI;
    EXPECT_NEAR(*phasors[0].angleDegrees, phi, 0.1);
    EXPECT_NEAR(*phasors[1].angleDegrees, phi - 180, 0.1);  // reversed: the opposite direction
    EXPECT_NEAR(*phasors[2].voltage, 100 / std::sqrt(3.0), 0.02);
    EXPECT_NEAR(*phasors[2].current, 5, 0.001);
    const Poll noQ(n, {Quantity::Qc});
    EXPECT_FALSE(host::phasorsOf(noQ.plan, noQ.readings)[2].angleDegrees);
}

}  // namespace
