#pragma once

// The live three-phase, four-wire network the simulated transducer measures: 230 V phase
// voltages, about 5 A per phase at a power factor near 0.95, 50 Hz, all drifting slowly so
// that successive polls show changing values.
//
// Register map (16-bit registers from address 0, the codes a converter scales):
//   0..2   Ua Ub Uc     phase voltage, 0.01 V
//   3..5   Uab Ubc Uca  line voltage, 0.02 V
//   6..8   Ia Ib Ic     current, 0.001 A
//   9..12  Pa Pb Pc P   active power, phases 0.1 W, total 0.2 W (signed)
//   13..16 Qa Qb Qc Q   reactive power, phases 0.1 var, total 0.2 var (signed)
//   17..20 Sa Sb Sc S   apparent power, phases 0.1 VA, total 0.2 VA
//   21     f            frequency, 0.001 Hz (unsigned)

#include <array>
#include <chrono>
#include <cstdint>

class ThreePhaseNetwork {
public:
    static constexpr int kRegisterCount = 22;

    // The register codes at a moment, counted in seconds from any origin.
    std::array<std::uint16_t, kRegisterCount> registers(double seconds) const;
};
