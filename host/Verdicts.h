#pragma once

// The wiring verdicts and the phasors of one poll, from the readings of the measured
// quantities the plan carries (by measure::Quantity, whatever the rows are called). Every
// threshold is taken on the secondary values against the transducer's nominal values, so the
// transformer ratios do not change a verdict.
//
// Per phase X (A, B, C):
//  - "voltage missing": Ux below 10 % of the nominal phase voltage. Uses Ux.
//  - "current missing": Ix below 10 % of the nominal current while another phase carries at
//    least that much (three currents all below it are an installation without load, not a
//    missing current). Uses Ia, Ib, Ic.
//  - "current direction": Px < 0 while the other two phases' P are positive (a current
//    transformer connected the wrong way round). A phase whose |P| is below 1 % of the
//    nominal phase power counts as neither. Uses Pa, Pb, Pc.
//  - "power factor": |Px| / Sx below 0.5 (Sx = sqrt(Px² + Qx²) when the map has Qx and not
//    Sx). Not judged (passes) while Sx is below 10 % of the nominal phase power. Uses Px and
//    Sx, or Px and Qx.
//  - "power balance": |Sx² − (Px² + Qx²)| above 2 % of Sx². Not judged (passes) while Sx is
//    below 10 % of the nominal phase power, where the codes' resolution decides. Uses Px,
//    Qx, Sx.
// For the network:
//  - "frequency": f outside 45..55 Hz. Uses f.
//  - "voltage unbalance", "current unbalance": the largest deviation of a phase from the
//    mean of the three, over the mean, above 10 %. Uses Ua, Ub, Uc (Ia, Ib, Ic). NotChecked
//    while a phase's value is missing (the missing verdict speaks for it), and the current
//    one passes without load.
//
// A verdict whose registers are not in the plan, or were not read in this poll, is
// NotChecked and its text names what it lacks.

#include <vector>

#include "host/Snapshot.h"

namespace host {

// The thresholds above.
inline constexpr double kMissingFraction = 0.10;
inline constexpr double kDirectionFraction = 0.01;
inline constexpr double kPowerFactorLimit = 0.5;
inline constexpr double kBalanceTolerance = 0.02;
inline constexpr double kFrequencyLow = 45.0;
inline constexpr double kFrequencyHigh = 55.0;
inline constexpr double kUnbalanceLimit = 0.10;

// `readings` runs parallel to plan.registers.
std::vector<Verdict> judgeWiring(const PollPlan& plan, const std::vector<Reading>& readings,
                                 const WiringExpectation& expected = {});
// Phases A, B, C: U and I primary, φ = atan2(Q, P) in degrees when both are read.
std::vector<Phasor> phasorsOf(const PollPlan& plan, const std::vector<Reading>& readings);

// "pass", "FAIL", "not checked".
const char* resultText(VerdictResult result);
// Whether every verdict passed or was not checked.
bool allPassed(const std::vector<Verdict>& verdicts);

}  // namespace host
