#pragma once

// transducer-sim's Modbus register table: the network's quantities as 16-bit codes a
// converter scales, and a scratch area that can be written.
//
// Register map (16-bit registers from address 0):
//   0..2   Ua Ub Uc     phase voltage, 0.01 V
//   3..5   Uab Ubc Uca  line voltage, 0.02 V
//   6..8   Ia Ib Ic     current, 0.001 A
//   9..12  Pa Pb Pc P   active power, phases 0.1 W, total 0.2 W (signed)
//   13..16 Qa Qb Qc Q   reactive power, phases 0.1 var, total 0.2 var (signed)
//   17..20 Sa Sb Sc S   apparent power, phases 0.1 VA, total 0.2 VA
//   21     f            frequency, 0.001 Hz (unsigned)
//   0x0100..0x01FF      scratch, read and write; the measured registers are read-only

#include <array>
#include <cstdint>
#include <functional>

#include "ModbusSlave.h"
#include "ThreePhaseNetwork.h"

class TransducerRegisters : public simulation::RegisterSource {
public:
    static constexpr int kRegisterCount = 22;
    static constexpr std::uint16_t kScratchStart = 0x0100;
    static constexpr std::uint16_t kScratchSize = 0x0100;

    // The network's time in seconds (tests pin it); by default the seconds of the day, so
    // that two simulators agree and runs differ.
    using SecondsSource = std::function<double()>;

    explicit TransducerRegisters(simulation::NetworkConditions network = simulation::transducerNetwork(),
                                 SecondsSource seconds = {});

    // The measured registers' codes at a moment.
    std::array<std::uint16_t, kRegisterCount> measured(double seconds) const;

    std::optional<std::vector<std::uint16_t>> read(std::uint16_t start, std::uint16_t count) override;
    bool write(std::uint16_t start, const std::vector<std::uint16_t>& values) override;

private:
    simulation::ThreePhaseNetwork m_network;
    SecondsSource m_seconds;
    std::array<std::uint16_t, kScratchSize> m_scratch{};
};
