#include "host/Verdicts.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

namespace host {

namespace {

using measure::Quantity;

// The readings of one poll by quantity: the first valid reading of each.
class Values {
public:
    Values(const PollPlan& plan, const std::vector<Reading>& readings) : m_plan(plan)
    {
        for (std::size_t k = 0; k < plan.registers.size() && k < readings.size(); ++k) {
            const auto& q = plan.registers[k].quantity;
            if (!q)
                continue;
            auto& slot = m_slots[static_cast<std::size_t>(*q)];
            if (slot.row < 0)
                slot.row = static_cast<int>(k);
            if (!slot.reading && readings[k].valid && !std::isnan(readings[k].secondary)) {
                slot.reading = &readings[k];
                slot.row = static_cast<int>(k);
            }
        }
    }

    std::optional<double> secondary(Quantity q) const
    {
        const Slot& s = m_slots[static_cast<std::size_t>(q)];
        if (!s.reading)
            return std::nullopt;
        return s.reading->secondary;
    }
    std::optional<double> primary(Quantity q) const
    {
        const Slot& s = m_slots[static_cast<std::size_t>(q)];
        if (!s.reading)
            return std::nullopt;
        return s.reading->secondary * m_plan.registers[static_cast<std::size_t>(s.row)].ratio;
    }
    // The name of the register that carries q, or its symbol when the plan has none.
    std::string name(Quantity q) const
    {
        const Slot& s = m_slots[static_cast<std::size_t>(q)];
        if (s.row >= 0)
            return m_plan.registers[static_cast<std::size_t>(s.row)].name;
        return std::string(measure::symbol(q));
    }
    bool inPlan(Quantity q) const { return m_slots[static_cast<std::size_t>(q)].row >= 0; }
    // The value as the table shows it: primary, in the register's unit ("-519.757 kW").
    std::string shown(Quantity q) const
    {
        const Slot& s = m_slots[static_cast<std::size_t>(q)];
        if (!s.reading)
            return "-";
        const RegisterPlan& r = m_plan.registers[static_cast<std::size_t>(s.row)];
        char text[64];
        std::snprintf(text, sizeof text, "%.6g", s.reading->value);
        return r.unit.empty() ? std::string(text) : std::string(text) + " " + r.unit;
    }

private:
    struct Slot {
        int row = -1;
        const Reading* reading = nullptr;
    };
    const PollPlan& m_plan;
    Slot m_slots[measure::kQuantityCount];
};

std::string number(double x, int decimals = 3)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, x);
    return text;
}

// Builds one verdict: when some of `needs` are missing it is NotChecked naming them.
struct Check {
    const Values& values;
    Verdict verdict;

    Check(const Values& v, std::string check, std::string phase, std::initializer_list<Quantity> needs)
        : values(v)
    {
        verdict.check = std::move(check);
        verdict.phase = std::move(phase);
        std::string absent, unread;
        for (Quantity q : needs) {
            verdict.registers.push_back(v.name(q));
            if (!v.inPlan(q))
                absent += (absent.empty() ? "" : ", ") + std::string(measure::symbol(q));
            else if (!v.secondary(q))
                unread += (unread.empty() ? "" : ", ") + v.name(q);
        }
        if (!absent.empty())
            verdict.text = "not in the register map: " + absent;
        else if (!unread.empty())
            verdict.text = "not read in this poll: " + unread;
    }
    bool ready() const { return verdict.text.empty(); }
    Verdict result(VerdictResult r, std::string text)
    {
        verdict.result = r;
        verdict.text = std::move(text);
        return verdict;
    }
    Verdict notChecked() { return verdict; }
};

const Quantity kVoltage[3] = {Quantity::Ua, Quantity::Ub, Quantity::Uc};
const Quantity kCurrent[3] = {Quantity::Ia, Quantity::Ib, Quantity::Ic};
const Quantity kActive[3] = {Quantity::Pa, Quantity::Pb, Quantity::Pc};
const Quantity kReactive[3] = {Quantity::Qa, Quantity::Qb, Quantity::Qc};
const Quantity kApparent[3] = {Quantity::Sa, Quantity::Sb, Quantity::Sc};
const char* const kPhase[3] = {"A", "B", "C"};

double nominalOf(Quantity q)
{
    return measure::nominal(q);
}

Verdict unbalance(const Values& v, const char* check, const Quantity (&q)[3], bool current)
{
    Check c(v, check, "", {q[0], q[1], q[2]});
    if (!c.ready())
        return c.notChecked();
    double x[3];
    std::string missing;
    int missingCount = 0;
    for (int k = 0; k < 3; ++k) {
        x[k] = std::fabs(*v.secondary(q[k]));
        if (x[k] < kMissingFraction * nominalOf(q[k])) {
            missing += (missing.empty() ? "" : ", ") + std::string(kPhase[k]);
            ++missingCount;
        }
    }
    if (current && missingCount == 3)
        return c.result(VerdictResult::Pass, "no load");
    if (!missing.empty()) {
        c.verdict.result = VerdictResult::NotChecked;
        c.verdict.text = "phase " + missing + " missing";
        return c.verdict;
    }
    const double mean = (x[0] + x[1] + x[2]) / 3;
    double deviation = 0;
    for (double value : x)
        deviation = std::max(deviation, std::fabs(value - mean));
    const double ratio = deviation / mean;
    const std::string text = "largest deviation from the mean " + number(100 * ratio, 1) + " %";
    return c.result(ratio > kUnbalanceLimit ? VerdictResult::Fail : VerdictResult::Pass,
                    text + (ratio > kUnbalanceLimit ? " (above 10 %)" : ""));
}

}  // namespace

const char* resultText(VerdictResult result)
{
    switch (result) {
    case VerdictResult::Pass: return "pass";
    case VerdictResult::Fail: return "FAIL";
    case VerdictResult::NotChecked: return "not checked";
    }
    return "";
}

bool allPassed(const std::vector<Verdict>& verdicts)
{
    for (const Verdict& v : verdicts)
        if (v.result == VerdictResult::Fail)
            return false;
    return true;
}

std::vector<Verdict> judgeWiring(const PollPlan& plan, const std::vector<Reading>& readings,
                                 const WiringExpectation& /*expected*/)
{
    const Values v(plan, readings);
    std::vector<Verdict> out;

    for (int p = 0; p < 3; ++p) {
        Check c(v, "voltage missing", kPhase[p], {kVoltage[p]});
        if (!c.ready()) {
            out.push_back(c.notChecked());
            continue;
        }
        const double u = std::fabs(*v.secondary(kVoltage[p]));
        const bool missing = u < kMissingFraction * nominalOf(kVoltage[p]);
        out.push_back(c.result(missing ? VerdictResult::Fail : VerdictResult::Pass,
                               number(100 * u / nominalOf(kVoltage[p]), 1) + " % of nominal"
                                   + (missing ? " (below 10 %)" : "")));
    }

    for (int p = 0; p < 3; ++p) {
        Check c(v, "current missing", kPhase[p], {kCurrent[0], kCurrent[1], kCurrent[2]});
        if (!c.ready()) {
            out.push_back(c.notChecked());
            continue;
        }
        c.verdict.registers = {v.name(kCurrent[p])};
        const double limit = kMissingFraction * nominalOf(kCurrent[p]);
        const double i = std::fabs(*v.secondary(kCurrent[p]));
        bool otherFlows = false;
        for (int o = 0; o < 3; ++o)
            if (o != p && std::fabs(*v.secondary(kCurrent[o])) >= limit)
                otherFlows = true;
        const std::string share = number(100 * i / nominalOf(kCurrent[p]), 1) + " % of nominal";
        if (i < limit && !otherFlows)
            out.push_back(c.result(VerdictResult::Pass, share + ", no load on any phase"));
        else
            out.push_back(c.result(i < limit ? VerdictResult::Fail : VerdictResult::Pass,
                                   share + (i < limit ? " (below 10 %) while another phase carries current" : "")));
    }

    for (int p = 0; p < 3; ++p) {
        Check c(v, "current direction", kPhase[p], {kActive[0], kActive[1], kActive[2]});
        if (!c.ready()) {
            out.push_back(c.notChecked());
            continue;
        }
        const double threshold = kDirectionFraction * nominalOf(kActive[p]);
        auto sign = [&](int k) {
            const double x = *v.secondary(kActive[k]);
            return x > threshold ? 1 : x < -threshold ? -1 : 0;
        };
        const bool reversed = sign(p) < 0 && sign((p + 1) % 3) > 0 && sign((p + 2) % 3) > 0;
        out.push_back(c.result(reversed ? VerdictResult::Fail : VerdictResult::Pass,
                               std::string("P") + static_cast<char>('a' + p) + " = " + v.shown(kActive[p])
                                   + (reversed ? " while the other phases are positive: current reversed" : "")));
    }

    for (int p = 0; p < 3; ++p) {
        const bool haveS = v.inPlan(kApparent[p]);
        Check c = haveS ? Check(v, "power factor", kPhase[p], {kActive[p], kApparent[p]})
                        : Check(v, "power factor", kPhase[p], {kActive[p], kReactive[p]});
        if (!c.ready()) {
            if (!haveS && !v.inPlan(kReactive[p]))
                c.verdict.text = "not in the register map: " + std::string(measure::symbol(kApparent[p])) + " or "
                                 + std::string(measure::symbol(kReactive[p]))
                                 + (v.inPlan(kActive[p]) ? "" : ", " + std::string(measure::symbol(kActive[p])));
            out.push_back(c.notChecked());
            continue;
        }
        const double pw = *v.secondary(kActive[p]);
        const double s = haveS ? std::fabs(*v.secondary(kApparent[p])) : std::hypot(pw, *v.secondary(kReactive[p]));
        if (s < kMissingFraction * nominalOf(kApparent[p])) {
            out.push_back(c.result(VerdictResult::Pass, "too little load to judge"));
            continue;
        }
        const double pf = std::fabs(pw) / s;
        out.push_back(c.result(pf < kPowerFactorLimit ? VerdictResult::Fail : VerdictResult::Pass,
                               "|P|/S = " + number(pf) + (pf < kPowerFactorLimit ? " (below 0.5)" : "")));
    }

    for (int p = 0; p < 3; ++p) {
        Check c(v, "power balance", kPhase[p], {kActive[p], kReactive[p], kApparent[p]});
        if (!c.ready()) {
            out.push_back(c.notChecked());
            continue;
        }
        const double pw = *v.secondary(kActive[p]), q = *v.secondary(kReactive[p]), s = *v.secondary(kApparent[p]);
        if (std::fabs(s) < kMissingFraction * nominalOf(kApparent[p])) {
            out.push_back(c.result(VerdictResult::Pass, "too little load to judge"));
            continue;
        }
        const double off = std::fabs(s * s - (pw * pw + q * q)) / (s * s);
        out.push_back(c.result(off > kBalanceTolerance ? VerdictResult::Fail : VerdictResult::Pass,
                               "|S² - (P² + Q²)| = " + number(100 * off, 2) + " % of S²" + (off > kBalanceTolerance ? " (above 2 %)" : "")));
    }

    {
        Check c(v, "frequency", "", {Quantity::f});
        if (!c.ready()) {
            out.push_back(c.notChecked());
        } else {
            const double f = *v.secondary(Quantity::f);
            const bool outside = f < kFrequencyLow || f > kFrequencyHigh;
            out.push_back(c.result(outside ? VerdictResult::Fail : VerdictResult::Pass,
                                   "f = " + number(f) + " Hz" + (outside ? " (outside 45..55 Hz)" : "")));
        }
    }
    out.push_back(unbalance(v, "voltage unbalance", kVoltage, false));
    out.push_back(unbalance(v, "current unbalance", kCurrent, true));
    return out;
}

std::vector<Phasor> phasorsOf(const PollPlan& plan, const std::vector<Reading>& readings)
{
    const Values v(plan, readings);
    std::vector<Phasor> out;
    for (int p = 0; p < 3; ++p) {
        Phasor phasor;
        phasor.phase = static_cast<char>('A' + p);
        phasor.voltage = v.primary(kVoltage[p]);
        phasor.current = v.primary(kCurrent[p]);
        const auto pw = v.secondary(kActive[p]);
        const auto q = v.secondary(kReactive[p]);
        if (pw && q)
            phasor.angleDegrees = std::atan2(*q, *pw) * 180.0 / 3.14159265358979323846;
        out.push_back(phasor);
    }
    return out;
}

}  // namespace host
