#pragma once

// The wiring verdicts and the phasors of one poll, from the readings of the measured
// quantities the plan carries (by measure::Quantity, whatever the rows are called). The
// wiring is judged as meter-site diagnostics judge it: by the angle of each phase's current
// to its voltage, φ = atan2(Q, P), and how the phases agree; by the quadrature reactive
// power Q' against Q; by the neutral current against the phase currents; by the magnitudes
// against nominal and the frequency against the configuration's setpoints. Every threshold
// is taken on the secondary values against the transducer's nominal values, so the
// transformer ratios do not change a verdict.
//
// Some wirings read alike from these quantities and a finding names their class, not one of
// them: currents rotated one way read like voltage leads rotated the other; all three current
// transformers reversed read like power flowing back (the expected direction decides); a
// current swap reads like a voltage-lead swap on an A-C-B network; a lost current reads like
// an unloaded phase. Where the angles fit more than one single fault (rotated currents at
// cos φ 0.5 read like all three reversed at cos φ 1), every fitting class fails and says so.
//
// The angle of a phase fits a single fault when φ, turned back by 0° (right), 180° (reversed)
// or ±120° (on another phase), lies in the expected range of WiringExpectation (in the
// expected direction). A phase whose angle cannot be judged: its voltage missing, its current
// below kJudgeCurrentFraction of nominal, or |P|/S below kJudgeCosine (φ near ±90°: a
// rotated current of a leading load reads like an idle transformer).
//
// The checks, with their stable identifiers (4-wire network; a 3-wire network has no per-
// phase P and Q: the per-phase checks are NotApplicable there, the line quantities judged):
//  "voltage" A/B/C        missing (below 10 % of nominal) or over (above 120 %). Ux.
//  "line voltage" AB/BC/CA the same for Uab, Ubc, Uca.
//  "current" A/B/C        missing: below 10 % of the largest phase current while that one
//                         carries at least kJudgeCurrentFraction of nominal (a lost circuit or
//                         an unloaded phase: the assumption is a three-phase load); above
//                         120 % of nominal a Warning (an overloaded input, not a wiring fault).
//                         CannotJudge with no current anywhere.
//  "current direction" A/B/C  the phase's current transformer reversed: its φ 180° from the
//                         expected range while the other phases are right. Its text gives φ.
//  "power direction"      all phases 180° from the expected range: all three current
//                         transformers reversed or the power flows the other way. On a
//                         3-wire network judged from the total P and Q.
//  "phase rotation"       every phase 120° off the same way: currents or voltage leads on the
//                         next phase (the two read alike). 3-wire: from the total P and Q.
//  "phase swap" "A, B"    one phase right, the other two +120° and −120°: two leads swapped;
//                         Q' = Q says the currents, Q' = −Q the voltage leads (or the other
//                         on an A-C-B network).
//  "voltage sequence"     Q' against Q per phase (|Q|/S at least kJudgeCosine): Q' = −Q on
//                         every phase is a negative sequence at the voltage terminals (the
//                         network A-C-B or two voltage leads swapped); Q' equal to neither is
//                         a voltage lost or unbalanced.
//  "neutral current"      Io against what the phase currents give with their phases 120°
//                         apart: more than kNeutralExcess of the mean phase current above it
//                         is a reversed current transformer.
//  "power factor"         total |P|/S: below kLowPowerFactor a Warning, never a failure.
//  "frequency"            f against the f row's setpoints as setpointState() compares them
//                         (Below or Above fails); without setpoints against 45..55 Hz.
//  "voltage unbalance", "current unbalance": the largest deviation from the mean above 10 %
//                         is a Warning, never a failure.
//
// A verdict whose registers are not in the plan is NotChecked ("нет в карте регистров: …"),
// one whose registers are in the plan but were not read in this poll NotReceived ("не
// получено в этом опросе: …"). Texts are for a person (Russian); `check` is the identifier.

#include <vector>

#include "host/Snapshot.h"

namespace host {

// The thresholds above.
inline constexpr double kMissingFraction = 0.10;
inline constexpr double kOverFraction = 1.20;
inline constexpr double kJudgeCurrentFraction = 0.02;
inline constexpr double kJudgeCosine = 0.15;
inline constexpr double kSignTolerance = 0.10;   // |Q' ∓ Q| / S below it: equal
inline constexpr double kNeutralExcess = 0.30;
inline constexpr double kLowPowerFactor = 0.5;
inline constexpr double kFrequencyLow = 45.0;
inline constexpr double kFrequencyHigh = 55.0;
inline constexpr double kUnbalanceLimit = 0.10;

// `readings` runs parallel to plan.registers.
std::vector<Verdict> judgeWiring(const PollPlan& plan, const std::vector<Reading>& readings,
                                 const WiringExpectation& expected = {});
// Phases A, B, C: U and I primary, φ = atan2(Q, P) in degrees when both are read.
std::vector<Phasor> phasorsOf(const PollPlan& plan, const std::vector<Reading>& readings);

// "pass", "FAIL", "not checked", "n/a", "NOT RECEIVED", "cannot judge", "warning".
const char* resultText(VerdictResult result);
// Whether no verdict failed: warnings, verdicts that cannot be judged, were not received,
// are not checked or do not apply are no failures (how a run weighs them is the run's rule).
bool allPassed(const std::vector<Verdict>& verdicts);

}  // namespace host
