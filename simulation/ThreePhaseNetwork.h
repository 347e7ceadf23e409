#pragma once

// The live three-phase, four-wire network a simulated device measures, as phasors per
// phase: voltage U∠(−120°·k) and current I∠(−120°·k − φ) for phases k = A, B, C, all
// drifting slowly so that successive polls show changing values. Conditions (a reversed
// current, a lost voltage or current, a power factor, an unbalance, a frequency, a load)
// make the faults that a commissioning engineer looks for.
//
// Every quantity the interface module measures comes from the phasors:
//   Ua Ub Uc      |U_k|
//   Uo            |Ua + Ub + Uc| / 3, the zero-sequence voltage
//   Ia Ib Ic      |I_k|
//   Io            |Ia + Ib + Ic|, the current in the neutral
//   Uab Ubc Uca   |Ua − Ub|, |Ub − Uc|, |Uc − Ua|
//   Pk, Qk        real and imaginary part of U_k · conj(I_k): Q > 0 for a lagging (inductive)
//                 load; a reversed current turns both negative
//   Sk            |U_k| · |I_k|
//   P Q S         the sums of the phases' values
//   Q'a Q'b Q'c   the reactive power by the quadrature method: Re(Ubc · conj(Ia)) / √3 for
//                 phase A (Uca for B, Uab for C), the line voltage that lags the phase
//                 voltage by 90°. It equals Qk in a symmetric network and departs from it
//                 when a voltage is lost or unbalanced, as a meter of that method does.
//   f             the frequency
//
// Drift (unless switched off): the voltages ±0.4 %, the currents ±3 %, φ ±0.01 rad and f
// ±0.02 Hz, each phase with its own slow sine, so that polls a second apart differ in their
// last digits only.

#include <array>
#include <string>

#include "measure/RegisterCoding.h"

namespace simulation {

struct NetworkConditions {
    double phaseVoltage = 230.0;     // nominal phase voltage, V
    double nominalCurrent = 5.0;     // A: the current at load = 100 %
    double load = 100.0;             // percent of the nominal current
    double powerFactor = 0.95;       // cos φ, lagging, 0..1
    double frequency = 50.0;         // Hz
    double unbalance = 0.0;          // percent: the currents' largest deviation from their mean
    double voltageUnbalance = 0.0;   // percent: the same for the phase voltages
    std::array<bool, 3> reversed{};  // the phase's current flows the other way
    std::array<bool, 3> lostVoltage{};
    std::array<bool, 3> lostCurrent{};
    bool drift = true;
};

// transducer-sim's network: 230 V, 5 A, cos φ 0.95.
NetworkConditions transducerNetwork();
// The secondary network of a 100 V / 5 A transducer: 100/√3 V, 5 A, cos φ 0.9 lagging.
NetworkConditions moduleNetwork();

// Applies one "KEY=VALUE" of --network; false with a reason in `error` otherwise.
bool applyNetworkSetting(NetworkConditions& conditions, const std::string& setting, std::string& error);
// The keys, for a program's --help (lines indented by `indent` blanks).
std::string networkHelp(int indent);

// All 27 quantities at one moment, indexed by measure::Quantity, in base units.
class NetworkValues {
public:
    double operator[](measure::Quantity q) const { return m_values[static_cast<std::size_t>(q)]; }
    double& operator[](measure::Quantity q) { return m_values[static_cast<std::size_t>(q)]; }

private:
    std::array<double, measure::kQuantityCount> m_values{};
};

class ThreePhaseNetwork {
public:
    explicit ThreePhaseNetwork(NetworkConditions conditions = transducerNetwork()) : m_conditions(conditions) {}

    // The quantities at a moment, counted in seconds from any origin.
    NetworkValues values(double seconds) const;
    const NetworkConditions& conditions() const { return m_conditions; }

private:
    NetworkConditions m_conditions;
};

}  // namespace simulation
