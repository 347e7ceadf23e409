#pragma once

// The live three-phase network a simulated device measures, as phasors per phase: voltage
// U∠(−120°·k) (U∠(+120°·k) when the sequence is A-C-B) and current I∠(θu − φ) for phases
// k = A, B, C, all drifting slowly so that successive polls show changing values. φ > 0 is
// a lagging load, φ < 0 a leading one; power flowing back (export) turns every current by
// 180°. Conditions (a power factor, an unbalance, a frequency, a load, the sequence, the
// direction) describe the network.
//
// The transducer measures what it is wired to: its terminals A, B, C are connected to the
// network's phasors through the wiring, and every quantity below is computed from the
// terminals, so a wiring fault permutes or inverts the phasors before the transducer sees
// them. Terminal k's voltage is the network phase voltageLeads[k] (0 when its lead is
// lost); its current is the network phase currentLeads[k], turned by 180° when that
// terminal's current transformer is reversed (0 when its circuit is lost).
//
// Every quantity the interface module measures comes from the terminals' phasors:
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
// A 3-wire network (wires = 3) has no neutral: phase B's current is −(Ia + Ic) of the
// network, whatever the unbalance says; the module gives no per-phase quantities (Ua..Uo,
// Io, Pa..Sc, Q'a..Q'c read 0), the totals come from the two-wattmeter method,
// P + jQ = Uab · conj(Ia) + Ucb · conj(Ic), and S = |P + jQ|.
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
    double powerFactor = 0.95;       // cos φ, 0..1
    bool leading = false;            // the load's current leads its voltage (capacitive)
    bool exporting = false;          // power flows back into the network
    bool reverseSequence = false;    // the network's phase sequence is A-C-B
    int wires = 4;                   // 4: with neutral; 3: without (see above)
    double frequency = 50.0;         // Hz
    double unbalance = 0.0;          // percent: the currents' largest deviation from their mean
    double voltageUnbalance = 0.0;   // percent: the same for the phase voltages
    // The wiring, per terminal A, B, C.
    std::array<int, 3> voltageLeads{0, 1, 2};  // the network phase each voltage terminal is wired to
    std::array<int, 3> currentLeads{0, 1, 2};  // the network phase each current terminal's CT is on
    std::array<bool, 3> reversed{};  // the terminal's current transformer is connected the wrong way round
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
