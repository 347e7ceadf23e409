/*
 * Turns one poll's readings into the wiring verdicts that a Snapshot carries and RunJudgement
 * follows from poll to poll, and into the per-phase phasors. Values indexes the poll's readings by
 * measured quantity. Check starts each verdict and settles it early as NotApplicable, NotChecked
 * or NotReceived when its inputs are unavailable. judgeWiring first checks magnitudes, then sorts
 * each phase's angle φ = atan2(Q, P) against the expected power-factor range and derives the
 * single wiring faults those angles fit. It reports them as per-phase current-direction verdicts
 * and network direction, rotation and swap verdicts, then judges sequence, neutral current, power
 * factor, frequency and unbalance.
 */
#include "host/Verdicts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "host/Conversion.h"

namespace host {

namespace {

using measure::Quantity;

constexpr double kPi = 3.14159265358979323846;

// The readings of one poll by quantity: the first valid reading of each.
class Values {
public:
    // Walks plan rows and readings in step, up to the shorter of the two, and skips rows with no
    // quantity. A slot's row first points at the first plan row of that quantity, so inPlan and
    // name work even when nothing was read. It then moves to the row whose reading is taken: the
    // first one read in this poll with a non-NaN secondary. Later rows of the same quantity are
    // ignored.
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

    // nullopt when no row of q was read in this poll; Check uses this, together with inPlan, to
    // tell NotReceived from NotChecked.
    std::optional<double> secondary(Quantity q) const
    {
        const Slot& s = m_slots[static_cast<std::size_t>(q)];
        if (!s.reading)
            return std::nullopt;
        return s.reading->secondary;
    }
    // Scales by the ratio of the row the reading came from, which is why the constructor moves row
    // to that reading's row.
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
    // nullptr when the plan has no register for q.
    const RegisterPlan* row(Quantity q) const
    {
        const Slot& s = m_slots[static_cast<std::size_t>(q)];
        return s.row >= 0 ? &m_plan.registers[static_cast<std::size_t>(s.row)] : nullptr;
    }

private:
    struct Slot {
        // −1: the plan has no register for this quantity.
        int row = -1;
        const Reading* reading = nullptr;
    };
    // Held by reference, and slots point into the readings vector, so a Values must not outlive
    // the plan and readings it was built from; each user below builds one locally per call.
    const PollPlan& m_plan;
    // Indexed by the Quantity's enum value, so every Quantity must be below kQuantityCount.
    Slot m_slots[measure::kQuantityCount];
};

// Fixed decimals, e.g. number(0.8, 2) gives "0.80"; snprintf keeps the text within the 64-byte
// buffer.
std::string number(double x, int decimals = 3)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, x);
    return text;
}

// E.g. percent(0.123) gives "12.3 %".
std::string percent(double fraction)
{
    return number(100 * fraction, 1) + " %";
}

// Builds one verdict: NotApplicable when it does not apply to the scheme, NotChecked naming
// the registers the plan lacks, NotReceived naming those this poll did not bring.
struct Check {
    Verdict verdict;

    // The order of needs becomes the verdict's register list. A quantity the plan lacks is named
    // by its symbol, since there is no row to name; one that was not read is named by its
    // register. Not applicable outranks not checked, which outranks not received. When every input
    // was read, result and text keep their defaults and ready() holds.
    Check(const Values& v, std::string check, std::string phase, std::initializer_list<Quantity> needs, bool applies = true)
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
        if (!applies) {
            verdict.result = VerdictResult::NotApplicable;
            verdict.text = "не применяется к 3-проводной сети (нет пофазных величин)";
        } else if (!absent.empty()) {
            verdict.result = VerdictResult::NotChecked;
            verdict.text = "нет в карте регистров: " + absent;
        } else if (!unread.empty()) {
            verdict.result = VerdictResult::NotReceived;
            verdict.text = "не получено в этом опросе: " + unread;
        }
    }
    // Holds only because text is set solely by the three early outcomes; every caller dereferences
    // secondary() only after this is true.
    bool ready() const { return verdict.text.empty(); }
    // Fixes the result, text and assumption and returns a copy for the caller to push.
    Verdict result(VerdictResult r, std::string text, std::string assumption = {})
    {
        verdict.result = r;
        verdict.text = std::move(text);
        verdict.assumption = std::move(assumption);
        return verdict;
    }
    // The verdict as the constructor left it, with its early result and text.
    Verdict unjudged() const { return verdict; }
};

const Quantity kVoltage[3] = {Quantity::Ua, Quantity::Ub, Quantity::Uc};
const Quantity kLineVoltage[3] = {Quantity::Uab, Quantity::Ubc, Quantity::Uca};
const Quantity kCurrent[3] = {Quantity::Ia, Quantity::Ib, Quantity::Ic};
const Quantity kActive[3] = {Quantity::Pa, Quantity::Pb, Quantity::Pc};
const Quantity kReactive[3] = {Quantity::Qa, Quantity::Qb, Quantity::Qc};
const Quantity kQuadrature[3] = {Quantity::Q1a, Quantity::Q1b, Quantity::Q1c};
const char* const kPhase[3] = {"A", "B", "C"};
const char* const kLine[3] = {"AB", "BC", "CA"};

// The thresholds below compare secondary values against fractions of this per-quantity nominal.
double nominalOf(Quantity q)
{
    return measure::nominal(q);
}

// The angle in (−180°, 180°].
double wrap(double degrees)
{
    // fmod keeps the dividend's sign, so x lies in (−360, 360) and one turn brings it into range:
    // −190 gives 170, 540 gives 180 (kept), −180 gives 180.
    double x = std::fmod(degrees, 360.0);
    if (x <= -180.0)
        x += 360.0;
    else if (x > 180.0)
        x -= 360.0;
    return x;
}

std::string degrees(double x)
{
    return number(x, 1) + "°";
}

// ---- The angles and the single faults they fit ----

// The turns that bring a wrongly wired phase back: 0 right, 180 reversed, ±120 on another phase.
enum Shift { Right, Reversed, Ahead, Behind };  // Ahead: φ 120° more than expected
// Indexed by Shift. Ahead subtracts 120, so a φ 120° above the expected range falls back into it.
constexpr double kShiftDegrees[4] = {0.0, 180.0, 120.0, -120.0};

// With the default expectation, lagging 0.3 gives high = acos 0.3 ≈ 72.5° and leading 0.8 gives
// low = −acos 0.8 ≈ −36.9°, so a right import phase has φ in [−36.9°, 72.5°].
struct Range {
    double low = 0, high = 0;  // φ in degrees, in the import frame
    double offset = 0;         // 180 for export
    std::string text;

    explicit Range(const WiringExpectation& e)
    {
        // Clamped to [0, 1] so acos stays defined. text becomes the assumption attached to the
        // angle verdicts.
        const double lag = std::clamp(e.laggingPowerFactor, 0.0, 1.0), lead = std::clamp(e.leadingPowerFactor, 0.0, 1.0);
        high = std::acos(lag) * 180.0 / kPi;
        low = -std::acos(lead) * 180.0 / kPi;
        offset = e.direction == PowerDirection::Export ? 180.0 : 0.0;
        text = std::string("одна ошибка подключения; направление мощности: ")
               + (e.direction == PowerDirection::Export ? "отдача" : "приём") + "; cos φ нагрузки от " + number(lag, 2)
               + " инд. до " + number(lead, 2) + " емк.";
    }
    bool fits(double phi, Shift s) const
    {
        // Import with the defaults and φ = 100°: Right gives 100 (out), Reversed gives −80 (out),
        // Ahead gives −20 (in), Behind gives wrap(220) = −140 (out), so only Ahead fits. Export
        // adds 180° to every test.
        const double x = wrap(phi - offset - kShiftDegrees[s]);
        return x >= low && x <= high;
    }
};

// One phase's angle: judged (with the turns that fit), a wildcard (|P|/S too small: any turn
// may fit), or out of the judgement (no voltage, little current).
struct PhaseAngle {
    // Out phases are left out of the fault search. A Wildcard may take any shift. A Judged phase
    // takes only the shifts in fits.
    enum State { Out, Wildcard, Judged } state = Out;
    double phi = 0;
    double cosine = 0;
    std::string why;  // for Out and Wildcard
    std::array<bool, 4> fits{};
    bool can(Shift s) const { return state == Wildcard || (state == Judged && fits[s]); }
};

// A single fault the angles fit.
struct Finding {
    // ReversedAll is a ReversedSome in which every phase still in the judgement is reversed.
    enum Kind { ReversedSome, ReversedAll, Rotated, Swapped } kind;
    std::array<bool, 3> phases{};  // ReversedSome: the reversed ones; Swapped: the two swapped
    Shift rotation = Ahead;        // Rotated: which way
};

// The neutral current against what the phase currents give 120° apart: nullopt when it
// cannot say, true when Io is well above it (a reversed current transformer), false when it
// agrees.
std::optional<bool> neutralExcess(const Values& v, double* measured = nullptr, double* expected = nullptr, double* mean = nullptr)
{
    // Needs Io and all three phase currents, and a mean phase current above the judge fraction of
    // nominal. Otherwise it returns before writing any output, so the caller's variables keep
    // their initial values.
    const auto io = v.secondary(Quantity::Io);
    double i[3];
    for (int k = 0; k < 3; ++k) {
        const auto x = v.secondary(kCurrent[k]);
        if (!x)
            return std::nullopt;
        i[k] = std::fabs(*x);
    }
    const double average = (i[0] + i[1] + i[2]) / 3;
    if (!io || average < kJudgeCurrentFraction * nominalOf(Quantity::Ia))
        return std::nullopt;
    // |Ia + Ib∠−120° + Ic∠120°| from the magnitudes.
    const double re = i[0] - 0.5 * (i[1] + i[2]), im = std::sqrt(3.0) / 2 * (i[2] - i[1]);
    const double balanced = std::hypot(re, im);
    if (measured)
        *measured = std::fabs(*io);
    if (expected)
        *expected = balanced;
    if (mean)
        *mean = average;
    const double excess = (std::fabs(*io) - balanced) / average;
    // Between kNeutralExcess / 2 and kNeutralExcess the answer is nullopt, so a reading near the
    // limit neither confirms nor rules out a reversal.
    if (excess > kNeutralExcess)
        return true;
    if (excess < kNeutralExcess / 2)
        return false;
    return std::nullopt;
}

std::string phaseList(const std::array<bool, 3>& phases)
{
    std::string out;
    for (int k = 0; k < 3; ++k)
        if (phases[static_cast<std::size_t>(k)])
            out += (out.empty() ? "" : ", ") + std::string(kPhase[k]);
    return out;
}

std::vector<Finding> fittingFaults(const std::array<PhaseAngle, 3>& a, std::optional<bool> excess)
{
    // judged counts Judged phases; inside also counts Wildcards. With no Judged phase the result
    // is empty, since wildcards alone prove nothing.
    std::vector<Finding> out;
    int judged = 0, inside = 0;
    for (const PhaseAngle& p : a) {
        judged += p.state == PhaseAngle::Judged;
        inside += p.state != PhaseAngle::Out;
    }
    if (judged == 0)
        return out;
    // Reversed: the judged phases that are not right, all of them 180° off.
    {
        // Wildcards are skipped here, so they are never listed as reversed. E.g. A fits Right and
        // B and C fit Reversed: ReversedSome with phases B and C.
        Finding f{Finding::ReversedSome, {}, Ahead};
        bool fits = true, any = false;
        for (std::size_t k = 0; k < 3; ++k) {
            if (a[k].state != PhaseAngle::Judged || a[k].fits[Right])
                continue;
            fits = fits && a[k].fits[Reversed];
            f.phases[k] = any = true;
        }
        if (fits && any) {
            const int reversed = static_cast<int>(std::count(f.phases.begin(), f.phases.end(), true));
            // inside includes wildcards, so this holds only when every phase in the judgement is
            // Judged and reversed. E.g. A Out and B and C reversed gives 2 = 2, so ReversedAll.
            if (reversed == inside)
                f.kind = Finding::ReversedAll;
            out.push_back(f);
        }
    }
    for (Shift s : {Ahead, Behind}) {
        // A rotation needs at least two phases in the judgement, each able to take the same shift;
        // one phase alone cannot tell a rotation.
        bool fits = inside >= 2;
        for (const PhaseAngle& p : a)
            fits = fits && (p.state == PhaseAngle::Out || p.can(s));
        if (fits)
            out.push_back(Finding{Finding::Rotated, {}, s});
    }
    if (inside == 3) {
        // With x and y the other two phases: z may be right, x and y may be turned opposite ways,
        // and x and y may not both be right. E.g. A Right, B Ahead, C Behind gives Swapped with
        // phases B and C.
        for (std::size_t z = 0; z < 3; ++z) {
            const std::size_t x = (z + 1) % 3, y = (z + 2) % 3;
            if (a[z].can(Right) && ((a[x].can(Ahead) && a[y].can(Behind)) || (a[x].can(Behind) && a[y].can(Ahead)))
                && !(a[x].can(Right) && a[y].can(Right))) {
                Finding f{Finding::Swapped, {}, Ahead};
                f.phases[x] = f.phases[y] = true;
                out.push_back(f);
            }
        }
    }
    // The neutral current tells a partly reversed set (Io well above what the currents give)
    // from the rest (Io as they give it), where it can.
    if (excess) {
        // Excess true keeps only ReversedSome. Excess false keeps the rest, ReversedAll included,
        // since reversing all three leaves Io as the currents give it. If nothing would be left,
        // the unfiltered list stands.
        std::vector<Finding> kept;
        for (const Finding& f : out)
            if ((f.kind == Finding::ReversedSome) == *excess)
                kept.push_back(f);
        if (!kept.empty())
            out = kept;
    }
    return out;
}

std::string classText(const Finding& f, const std::string& sequence)
{
    // For Swapped, sequence decides what is named first: currents when the voltage terminals show
    // positive sequence, voltages when negative, and both when it is unknown.
    switch (f.kind) {
    case Finding::ReversedSome: {
        const std::string list = phaseList(f.phases);
        return list.size() == 1 ? "трансформатор тока фазы " + list + " включён наоборот"
                                : "трансформаторы тока фаз " + list + " включены наоборот";
    }
    case Finding::ReversedAll:
        return "все три трансформатора тока включены наоборот или мощность идёт в обратном направлении";
    case Finding::Rotated:
        return std::string("токи или напряжения подключены со сдвигом фаз на 120° (φ ")
               + (f.rotation == Ahead ? "+120°" : "−120°") + ")";
    case Finding::Swapped: {
        std::string pair;
        for (int k = 0; k < 3; ++k)
            if (f.phases[static_cast<std::size_t>(k)])
                pair += pair.empty() ? kPhase[k] : std::string(" и ") + kPhase[k];
        if (sequence == "positive")
            return "токи фаз " + pair + " перепутаны местами (или напряжения, если чередование фаз сети A-C-B)";
        if (sequence == "negative")
            return "напряжения фаз " + pair + " перепутаны местами (или токи, если чередование фаз сети A-C-B)";
        return "токи или напряжения фаз " + pair + " перепутаны местами";
    }
    }
    return "";
}

// The other fitting classes, for a finding that is not the only one.
std::string alternatives(const std::vector<Finding>& all, const Finding& self, const std::string& sequence)
{
    // Every other finding is appended, compared by kind, phases and rotation, so an ambiguous set
    // of angles names each fault it fits.
    std::string out;
    for (const Finding& f : all) {
        if (f.kind == self.kind && f.phases == self.phases && f.rotation == self.rotation)
            continue;
        out += (out.empty() ? "; углы так же читаются как: " : "; или: ") + classText(f, sequence);
    }
    return out;
}

std::string anglesText(const std::array<PhaseAngle, 3>& a)
{
    // Out phases show a dash; Wildcard phases still show their φ.
    std::string out = "φ:";
    for (int k = 0; k < 3; ++k)
        out += std::string(k ? "," : "") + " " + kPhase[k] + " "
               + (a[static_cast<std::size_t>(k)].state == PhaseAngle::Out ? "—" : degrees(a[static_cast<std::size_t>(k)].phi));
    return out;
}

// "positive" (Q' = Q on every judged phase), "negative" (Q' = −Q), "neither: A, B" or ""
// when it cannot be judged.
std::string quadratureSequence(const Values& v, std::string* detail)
{
    // A phase counts only with U, P, Q and Q' read, its voltage present, S above the judge
    // fraction and |Q|/S at least kJudgeCosine, since Q' is compared with ±Q relative to S. Any
    // "neither" phase outranks the counts, and a mix of positive and negative is "neither" too.
    // Each "neither" result starts with the 9 characters that the voltage-sequence verdict removes
    // with substr(9).
    int positive = 0, negative = 0;
    std::string neither;
    for (int k = 0; k < 3; ++k) {
        const auto u = v.secondary(kVoltage[k]), p = v.secondary(kActive[k]), q = v.secondary(kReactive[k]),
                   q1 = v.secondary(kQuadrature[k]);
        if (!u || !p || !q || !q1 || std::fabs(*u) < kMissingFraction * nominalOf(kVoltage[k]))
            continue;
        const double s = std::hypot(*p, *q);
        if (s < kJudgeCurrentFraction * nominalOf(kActive[k]) || std::fabs(*q) / s < kJudgeCosine)
            continue;
        if (std::fabs(*q1 - *q) / s < kSignTolerance)
            ++positive;
        else if (std::fabs(*q1 + *q) / s < kSignTolerance)
            ++negative;
        else
            neither += (neither.empty() ? "" : ", ") + std::string(kPhase[k]);
        // Each counted phase is added to the detail, including those that matched neither sign.
        if (detail)
            *detail += std::string(detail->empty() ? "" : "; ") + kPhase[k] + ": Q' = " + number(*q1, 2) + ", Q = " + number(*q, 2);
    }
    if (!neither.empty())
        return "neither: " + neither;
    if (positive && !negative)
        return "positive";
    if (negative && !positive)
        return "negative";
    if (positive && negative)
        return "neither: фазы расходятся";
    return "";
}

Verdict magnitude(const Values& v, const char* check, const char* phase, Quantity q, bool applies, const char* what)
{
    // Phase voltages pass applies = false on a 3-wire network. A value below kMissingFraction or
    // above kOverFraction of nominal fails; anything between passes with its share of nominal.
    Check c(v, check, phase, {q}, applies);
    if (!c.ready())
        return c.unjudged();
    const double x = std::fabs(*v.secondary(q)) / nominalOf(q);
    const std::string share = percent(x) + " номинала";
    if (x < kMissingFraction)
        return c.result(VerdictResult::Fail, std::string(what) + " " + phase + " отсутствует: " + share + " (ниже 10 %)");
    if (x > kOverFraction)
        return c.result(VerdictResult::Fail, std::string(what) + " " + phase + " выше номинала: " + share + " (выше 120 %)");
    return c.result(VerdictResult::Pass, share);
}

Verdict unbalance(const Values& v, const char* check, const Quantity (&q)[3], bool current)
{
    // Any phase below kMissingFraction of nominal gives CannotJudge, and that phase's own check
    // reports it; for currents, all three missing means no load. Otherwise the ratio is the
    // largest deviation over the mean: 100, 100 and 70 give mean 90, deviation 20, 22.2 %. Above
    // kUnbalanceLimit it is a Warning, never a Fail.
    Check c(v, check, "", {q[0], q[1], q[2]});
    if (!c.ready())
        return c.unjudged();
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
        return c.result(VerdictResult::CannotJudge, "нагрузки нет");
    if (!missing.empty())
        return c.result(VerdictResult::CannotJudge, "нет фазы " + missing + " (о ней говорит её проверка)");
    const double mean = (x[0] + x[1] + x[2]) / 3;
    double deviation = 0;
    for (double value : x)
        deviation = std::max(deviation, std::fabs(value - mean));
    const double ratio = deviation / mean;
    const std::string text = "наибольшее отклонение от среднего " + percent(ratio);
    if (ratio > kUnbalanceLimit)
        return c.result(VerdictResult::Warning, text + " (выше 10 %): несимметрия, не ошибка подключения");
    return c.result(VerdictResult::Pass, text);
}

}  // namespace

const char* resultText(VerdictResult result)
{
    // Fail and NotReceived are upper-case so they stand out in a printed list.
    switch (result) {
    case VerdictResult::Pass: return "pass";
    case VerdictResult::Fail: return "FAIL";
    case VerdictResult::NotChecked: return "not checked";
    case VerdictResult::NotApplicable: return "n/a";
    case VerdictResult::NotReceived: return "NOT RECEIVED";
    case VerdictResult::CannotJudge: return "cannot judge";
    case VerdictResult::Warning: return "warning";
    }
    return "";
}

bool allPassed(const std::vector<Verdict>& verdicts)
{
    // Only Fail counts: NotReceived, CannotJudge and Warning let it return true, as does an empty
    // list.
    for (const Verdict& v : verdicts)
        if (v.result == VerdictResult::Fail)
            return false;
    return true;
}

std::vector<Verdict> judgeWiring(const PollPlan& plan, const std::vector<Reading>& readings,
                                 const WiringExpectation& expected)
{
    // One Values per call: all verdicts of the poll read the same choice of rows.
    const Values v(plan, readings);
    const bool four = plan.fourWire;
    const Range range(expected);
    std::vector<Verdict> out;

    // Phase voltages are not applicable to a 3-wire network; line voltages are judged on both
    // schemes.
    for (int p = 0; p < 3; ++p)
        out.push_back(magnitude(v, "voltage", kPhase[p], kVoltage[p], four, "напряжение фазы"));
    for (int p = 0; p < 3; ++p)
        out.push_back(magnitude(v, "line voltage", kLine[p], kLineVoltage[p], true, "линейное напряжение"));

    // Currents: missing against the largest, over against nominal.
    for (int p = 0; p < 3; ++p) {
        // Needs all three currents, so one missing current turns every phase's verdict into
        // NotChecked or NotReceived. Once judged, the register list is narrowed to the phase's own
        // register.
        Check c(v, "current", kPhase[p], {kCurrent[0], kCurrent[1], kCurrent[2]});
        if (!c.ready()) {
            out.push_back(c.unjudged());
            continue;
        }
        c.verdict.registers = {v.name(kCurrent[p])};
        double largest = 0;
        for (int o = 0; o < 3; ++o)
            largest = std::max(largest, std::fabs(*v.secondary(kCurrent[o])));
        const double i = std::fabs(*v.secondary(kCurrent[p])), nominal = nominalOf(kCurrent[p]);
        const std::string share = percent(i / nominal) + " номинала";
        // No load in any phase gives CannotJudge. A missing current is judged against the largest
        // phase current, not against nominal, so an evenly light load still passes. An overload is
        // only a Warning.
        if (largest < kJudgeCurrentFraction * nominal)
            out.push_back(c.result(VerdictResult::CannotJudge, share + ": тока нет ни в одной фазе, нагрузки нет"));
        else if (i < kMissingFraction * largest)
            out.push_back(c.result(VerdictResult::Fail,
                                   "тока фазы " + std::string(kPhase[p]) + " нет (" + share
                                       + "), в других фазах есть: цепь тока разорвана или фаза не нагружена",
                                   "нагрузка трёхфазная"));
        else if (i > kOverFraction * nominal)
            out.push_back(c.result(VerdictResult::Warning, "ток фазы " + std::string(kPhase[p]) + " выше номинала: " + share
                                                               + " (выше 120 %): перегрузка входа, не ошибка подключения"));
        else
            out.push_back(c.result(VerdictResult::Pass, share));
    }

    // The angles of the phases (4-wire) and the single faults they fit.
    std::array<PhaseAngle, 3> angles{};
    // P and Q of the phase are required. Voltage and current are optional and exclude the phase
    // only when read and too low; an S below the judge fraction excludes it too.
    for (int p = 0; p < 3; ++p) {
        PhaseAngle& a = angles[static_cast<std::size_t>(p)];
        const auto pw = v.secondary(kActive[p]), q = v.secondary(kReactive[p]);
        if (!pw || !q)
            continue;
        const auto u = v.secondary(kVoltage[p]), i = v.secondary(kCurrent[p]);
        const double s = std::hypot(*pw, *q);
        a.phi = std::atan2(*q, *pw) * 180.0 / kPi;
        a.cosine = s > 0 ? *pw / s : 0;
        if (u && std::fabs(*u) < kMissingFraction * nominalOf(kVoltage[p]))
            a.why = "нет напряжения";
        else if ((i && std::fabs(*i) < kJudgeCurrentFraction * nominalOf(kCurrent[p]))
                 || s < kJudgeCurrentFraction * nominalOf(kActive[p]))
            a.why = "мало тока";
        if (!a.why.empty())
            continue;
        // Near 90° a small error in P changes which turn fits, so the phase becomes a Wildcard
        // that may fit any turn.
        if (std::fabs(a.cosine) < kJudgeCosine) {
            a.state = PhaseAngle::Wildcard;
            a.why = "|P|/S = " + number(std::fabs(a.cosine), 2) + ": ток почти под 90° к напряжению, по углу не судить";
            continue;
        }
        a.state = PhaseAngle::Judged;
        for (Shift sh : {Right, Reversed, Ahead, Behind})
            a.fits[sh] = range.fits(a.phi, sh);
    }
    std::string sequenceDetail;
    // Sequence and findings are worked out only on a 4-wire network; fittingFaults uses the
    // neutral excess to choose among the findings.
    const std::string sequence = four ? quadratureSequence(v, &sequenceDetail) : "";
    const auto excess = neutralExcess(v);
    const std::vector<Finding> findings = four ? fittingFaults(angles, excess) : std::vector<Finding>{};
    bool anyJudged = false, allRight = true;
    for (const PhaseAngle& a : angles) {
        anyJudged = anyJudged || a.state == PhaseAngle::Judged;
        allRight = allRight && (a.state != PhaseAngle::Judged || a.fits[Right]);
    }
    const std::string phis = anglesText(angles);
    auto findingText = [&](const Finding& f) { return classText(f, sequence) + alternatives(findings, f, sequence); };
    auto fitsNothing = [&](const PhaseAngle& a) {
        return a.state == PhaseAngle::Judged && !a.fits[Right] && !a.fits[Reversed] && !a.fits[Ahead] && !a.fits[Behind];
    };

    for (int p = 0; p < 3; ++p) {
        // Needs all six phase powers and does not apply to a 3-wire network.
        Check c(v, "current direction", kPhase[p], {kActive[0], kActive[1], kActive[2], kReactive[0], kReactive[1], kReactive[2]}, four);
        if (!c.ready()) {
            out.push_back(c.unjudged());
            continue;
        }
        const PhaseAngle& a = angles[static_cast<std::size_t>(p)];
        const std::string phi = "φ = " + degrees(a.phi);
        if (a.state != PhaseAngle::Judged) {
            out.push_back(c.result(VerdictResult::CannotJudge, phi + ": " + a.why, range.text));
            continue;
        }
        // Its own reversal, or all of them reversed (which the expected direction alone tells
        // from power flowing back).
        const Finding* mine = nullptr;
        // ReversedAll makes every phase's verdict fail; otherwise only a ReversedSome that lists
        // this phase does.
        for (const Finding& f : findings)
            if ((f.kind == Finding::ReversedSome && f.phases[static_cast<std::size_t>(p)]) || f.kind == Finding::ReversedAll)
                mine = &f;
        // Order: a reversal that fits fails; a right angle passes. When no single fault fits at
        // all, an angle that fits no turn is a Warning and one that fits a turn is a Fail.
        // Otherwise the angle is left to the rotation and swap verdicts and passes here.
        if (mine)
            out.push_back(c.result(VerdictResult::Fail, findingText(*mine) + ": " + phi + ", на 180° от ожидаемого", range.text));
        else if (a.fits[Right])
            out.push_back(c.result(VerdictResult::Pass, phi + " (cos φ " + number(std::fabs(a.cosine), 2) + ")"));
        else if (allRight || findings.empty())
            out.push_back(c.result(fitsNothing(a) ? VerdictResult::Warning : VerdictResult::Fail,
                                   phi + (fitsNothing(a) ? ": вне ожидаемого диапазона cos φ, но не на 120° или 180° от него: "
                                                           "нагрузка необычная или ошибок больше одной"
                                                         : ": не согласуется ни с ожидаемым, ни с одной ошибкой подключения"),
                                   range.text));
        else
            out.push_back(c.result(VerdictResult::Pass, phi + ": ток не перевёрнут (угол объясняют phase rotation или phase swap)", range.text));
    }

    // Network: power direction, rotation, swap. On a 3-wire network the first two from the
    // total P and Q.
    std::vector<Finding> networkFindings = findings;
    // The network verdicts start from the per-phase findings; on a 3-wire network they come from
    // the total angle instead.
    std::string networkAngles = phis;
    bool networkJudged = anyJudged;
    std::string networkWhy;
    // One total angle: a full reversal and a rotation can be told from it, a swap cannot.
    if (!four) {
        const auto pw = v.secondary(Quantity::P), q = v.secondary(Quantity::Q);
        if (pw && q) {
            const double s = std::hypot(*pw, *q), phi = std::atan2(*q, *pw) * 180.0 / kPi;
            networkAngles = "φ общий = " + degrees(phi);
            if (s < kJudgeCurrentFraction * nominalOf(Quantity::P))
                networkWhy = "мало тока";
            else if (std::fabs(*pw) / s < kJudgeCosine)
                networkWhy = "|P|/S = " + number(std::fabs(*pw) / s, 2) + ": по углу не судить";
            else {
                networkJudged = true;
                if (!range.fits(phi, Right)) {
                    if (range.fits(phi, Reversed))
                        networkFindings.push_back(Finding{Finding::ReversedAll, {}, Ahead});
                    for (Shift sh : {Ahead, Behind})
                        if (range.fits(phi, sh))
                            networkFindings.push_back(Finding{Finding::Rotated, {}, sh});
                }
            }
        }
    } else {
        // Used only when networkJudged is false, i.e. no phase was Judged.
        networkWhy = "ни одну фазу нельзя судить по углу";
    }
    // The first finding that matches gives a Fail; a Swapped finding also sets the verdict's phase
    // to the pair, e.g. "B, C". Without one it passes, showing the angles.
    auto network = [&](const char* check, std::initializer_list<Quantity> needs, bool applies, auto matches, const std::string& passText) {
        Check c(v, check, "", needs, applies);
        if (!c.ready())
            return c.unjudged();
        if (!networkJudged)
            return c.result(VerdictResult::CannotJudge, networkAngles + ": " + networkWhy, range.text);
        for (const Finding& f : networkFindings)
            if (matches(f)) {
                c.verdict.phase = f.kind == Finding::Swapped ? phaseList(f.phases) : "";
                return c.result(VerdictResult::Fail, findingText(f) + ": " + networkAngles, range.text);
            }
        return c.result(VerdictResult::Pass, passText + ": " + networkAngles, range.text);
    };
    const bool perPhase = four;
    const auto powers = {kActive[0], kActive[1], kActive[2], kReactive[0], kReactive[1], kReactive[2]};
    if (perPhase) {
        out.push_back(network("power direction", powers, true, [](const Finding& f) { return f.kind == Finding::ReversedAll; },
                              expected.direction == PowerDirection::Export ? "отдача, как ожидалось" : "приём, как ожидался"));
        out.push_back(network("phase rotation", powers, true, [](const Finding& f) { return f.kind == Finding::Rotated; },
                              "фазы не сдвинуты"));
        out.push_back(network("phase swap", powers, true, [](const Finding& f) { return f.kind == Finding::Swapped; },
                              "фазы не перепутаны"));
    } else {
        out.push_back(network("power direction", {Quantity::P, Quantity::Q}, true,
                              [](const Finding& f) { return f.kind == Finding::ReversedAll; },
                              expected.direction == PowerDirection::Export ? "отдача, как ожидалось" : "приём, как ожидался"));
        out.push_back(network("phase rotation", {Quantity::P, Quantity::Q}, true,
                              [](const Finding& f) { return f.kind == Finding::Rotated; }, "фазы не сдвинуты"));
        // Empty needs and applies = false make this verdict NotApplicable before matches is ever
        // called.
        out.push_back(network("phase swap", {}, false, [](const Finding&) { return false; }, ""));
    }

    {
        // Compares the quadrature reactive powers Q' with Q; not applicable to a 3-wire network.
        // An empty sequence means no phase qualified.
        Check c(v, "voltage sequence", "",
                {kQuadrature[0], kQuadrature[1], kQuadrature[2], kReactive[0], kReactive[1], kReactive[2]}, four);
        if (!c.ready())
            out.push_back(c.unjudged());
        else if (sequence.empty())
            out.push_back(c.result(VerdictResult::CannotJudge, "|Q|/S слишком мал (cos φ близок к 1) или нет напряжения: Q' не сравнить с Q"));
        else if (sequence == "positive")
            out.push_back(c.result(VerdictResult::Pass, "Q' = Q: прямое чередование фаз на клеммах напряжения (" + sequenceDetail + ")"));
        else if (sequence == "negative")
            out.push_back(c.result(VerdictResult::Fail,
                                   "Q' = −Q: обратное чередование фаз на клеммах напряжения (сеть A-C-B или перепутаны провода "
                                   "напряжения) (" + sequenceDetail + ")",
                                   "одна ошибка подключения"));
        else
            out.push_back(c.result(VerdictResult::Fail,
                                   "Q' не равна ни Q, ни −Q (" + sequence.substr(9) + "): напряжение потеряно или несимметрично ("
                                       + sequenceDetail + ")",
                                   "одна ошибка подключения"));
    }

    {
        // mean stays 0 when neutralExcess returns early, which gives CannotJudge. A value in the
        // undecided band gives a Warning; false passes.
        Check c(v, "neutral current", "", {Quantity::Io, kCurrent[0], kCurrent[1], kCurrent[2]}, four);
        if (!c.ready()) {
            out.push_back(c.unjudged());
        } else {
            double io = 0, balanced = 0, mean = 0;
            const auto e = neutralExcess(v, &io, &balanced, &mean);
            const std::string text = mean > 0 ? "Io = " + number(io / mean, 2) + " × средний ток фазы, токи фаз дают "
                                                    + number(balanced / mean, 2)
                                              : "";
            if (mean <= 0)
                out.push_back(c.result(VerdictResult::CannotJudge, "мало тока"));
            else if (e && *e)
                out.push_back(c.result(VerdictResult::Fail, text + ": ток нейтрали больше, чем дают токи фаз — трансформатор тока включён наоборот",
                                       "одна ошибка подключения"));
            else
                out.push_back(c.result(e ? VerdictResult::Pass : VerdictResult::Warning,
                                       text + (e ? "" : ": ток нейтрали немного больше, чем дают токи фаз")));
        }
    }

    {
        Check c(v, "power factor", "", {Quantity::P, Quantity::Q});
        if (!c.ready()) {
            out.push_back(c.unjudged());
        } else {
            // S as the module gives it (the sum of the phases' S) where the plan has it: a
            // vector sum of P and Q drops to nothing when two phases are swapped.
            const double pw = *v.secondary(Quantity::P);
            const bool withS = v.secondary(Quantity::S) && four;
            const double s = withS ? std::fabs(*v.secondary(Quantity::S)) : std::hypot(pw, *v.secondary(Quantity::Q));
            if (withS)
                c.verdict.registers.push_back(v.name(Quantity::S));
            // Low load is measured against P's nominal; below kLowPowerFactor it is a Warning that
            // never judges the wiring.
            if (s < kJudgeCurrentFraction * nominalOf(Quantity::P))
                out.push_back(c.result(VerdictResult::CannotJudge, "мало нагрузки"));
            else if (std::fabs(pw) / s < kLowPowerFactor)
                out.push_back(c.result(VerdictResult::Warning, "|P|/S = " + number(std::fabs(pw) / s, 2)
                                                                   + ": низкий коэффициент мощности (ниже 0.5); схему он не судит"));
            else
                out.push_back(c.result(VerdictResult::Pass, "|P|/S = " + number(std::fabs(pw) / s, 2)));
        }
    }

    {
        Check c(v, "frequency", "", {Quantity::f});
        if (!c.ready()) {
            out.push_back(c.unjudged());
        } else {
            const double f = *v.secondary(Quantity::f);
            // The row exists, since Check found f in the plan.
            const RegisterPlan& row = *v.row(Quantity::f);
            const SetpointState state = setpointState(row, f);
            const std::string value = "f = " + number(f) + " Гц";
            // The setpoint codes are shown divided by 1000, as Hz.
            auto limit = [](std::optional<std::uint16_t> code) { return code ? number(*code / 1000.0, 3) : std::string("—"); };
            const std::string limits = " (уставки " + limit(row.lowerLimit) + ".." + limit(row.upperLimit) + " Гц)";
            if (state == SetpointState::Below)
                out.push_back(c.result(VerdictResult::Fail, value + " ниже уставки <" + limits));
            else if (state == SetpointState::Above)
                out.push_back(c.result(VerdictResult::Fail, value + " выше уставки >" + limits));
            else if (state == SetpointState::Within)
                out.push_back(c.result(VerdictResult::Pass, value + limits));
            else {
                // Only when the row has no setpoints (NotSet): the fixed
                // kFrequencyLow..kFrequencyHigh band decides.
                const bool outside = f < kFrequencyLow || f > kFrequencyHigh;
                out.push_back(c.result(outside ? VerdictResult::Fail : VerdictResult::Pass,
                                       value + (outside ? " вне 45..55 Гц" : "") + " (уставок нет: 45..55 Гц)"));
            }
        }
    }
    // A 3-wire network has no phase voltages, so its line voltages are compared instead.
    out.push_back(unbalance(v, "voltage unbalance", four ? kVoltage : kLineVoltage, false));
    out.push_back(unbalance(v, "current unbalance", kCurrent, true));
    return out;
}

std::vector<Phasor> phasorsOf(const PollPlan& plan, const std::vector<Reading>& readings)
{
    // Unlike the verdicts, voltage and current are primary, with the row's ratio applied. An
    // optional stays empty when its register was not read or the plan lacks it.
    const Values v(plan, readings);
    std::vector<Phasor> out;
    for (int p = 0; p < 3; ++p) {
        Phasor phasor;
        phasor.phase = static_cast<char>('A' + p);
        phasor.voltage = v.primary(kVoltage[p]);
        phasor.current = v.primary(kCurrent[p]);
        const auto pw = v.secondary(kActive[p]);
        const auto q = v.secondary(kReactive[p]);
        // The angle uses the same φ = atan2(Q, P) as the angle verdicts, from secondary values.
        if (pw && q)
            phasor.angleDegrees = std::atan2(*q, *pw) * 180.0 / 3.14159265358979323846;
        out.push_back(phasor);
    }
    return out;
}

}  // namespace host
