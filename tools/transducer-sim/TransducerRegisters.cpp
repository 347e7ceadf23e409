/*
 * Turns the network's values into the Modbus register table and keeps a writable scratch area.
 * Reads of registers 0..21 take a fresh snapshot at the time the seconds source gives. Reads and
 * writes at 0x0100..0x01FF go to m_scratch. Any other range is refused. A single request never
 * mixes measured and scratch registers.
 */
#include "TransducerRegisters.h"

#include <chrono>
#include <algorithm>
#include <cmath>

using measure::Quantity;

namespace {

std::uint16_t code(double value, double unit)
{
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value / unit)));
}

}  // namespace

TransducerRegisters::TransducerRegisters(simulation::NetworkConditions network, SecondsSource seconds)
    : m_network(network), m_seconds(std::move(seconds))
{
    // Without a given source, time is the seconds since the epoch modulo 24 hours, in the range
    // 0..86400.
    if (!m_seconds) {
        m_seconds = [] {
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            return std::chrono::duration<double>(now % std::chrono::hours(24)).count();
        };
    }
}

std::array<std::uint16_t, TransducerRegisters::kRegisterCount> TransducerRegisters::measured(double seconds) const
{
    // One NetworkValues per call, so all 22 codes describe the same moment.
    const simulation::NetworkValues v = m_network.values(seconds);
    std::array<std::uint16_t, kRegisterCount> r{};
    // Position k in this array is register address k, so the order must match the register map.
    const Quantity order[kRegisterCount] = {Quantity::Ua, Quantity::Ub, Quantity::Uc, Quantity::Uab, Quantity::Ubc,
                                            Quantity::Uca, Quantity::Ia, Quantity::Ib, Quantity::Ic, Quantity::Pa,
                                            Quantity::Pb, Quantity::Pc, Quantity::P, Quantity::Qa, Quantity::Qb,
                                            Quantity::Qc, Quantity::Q, Quantity::Sa, Quantity::Sb, Quantity::Sc,
                                            Quantity::S, Quantity::f};
    for (int k = 0; k < kRegisterCount; ++k) {
        const Quantity q = order[k];
        // Kinds that no case names keep the 0.1 default.
        double unit = 0.1;
        switch (measure::kindOf(q)) {
        case measure::Kind::PhaseVoltage: unit = 0.01; break;
        case measure::Kind::LineVoltage: unit = 0.02; break;
        case measure::Kind::Current: unit = 0.001; break;
        case measure::Kind::PhasePower: unit = 0.1; break;
        case measure::Kind::TotalPower: unit = 0.2; break;
        case measure::Kind::Frequency: unit = 0.001; break;
        }
        // Only frequency is stored unsigned, because 50 Hz at 0.001 is 50000 and would not survive
        // the signed cast in code().
        r[static_cast<std::size_t>(k)] = q == Quantity::f ? static_cast<std::uint16_t>(std::lround(v[q] / unit))
                                                          : code(v[q], unit);
    }
    return r;
}

std::optional<std::vector<std::uint16_t>> TransducerRegisters::read(std::uint16_t start, std::uint16_t count)
{
    // The sum is widened to unsigned, so start 0xFFFF with count 2 gives 0x10001 instead of
    // wrapping to 1.
    const unsigned end = unsigned{start} + count;
    std::vector<std::uint16_t> out;
    // For example, start 20 with count 2 ends at 22 and is served. Start 21 with count 2 ends at
    // 23 and falls through to the scratch test, where it also fails.
    if (end <= kRegisterCount) {
        // Computed only after the range passes, so a refused read never touches the clock.
        const auto live = measured(m_seconds());  // one consistent snapshot
        out.assign(live.begin() + start, live.begin() + end);
        return out;
    }
    // For example, start 0x01FE with count 2 ends at 0x0200 and is allowed. With count 3 the read
    // returns nullopt.
    if (start >= kScratchStart && end <= unsigned{kScratchStart} + kScratchSize) {
        out.assign(m_scratch.begin() + (start - kScratchStart), m_scratch.begin() + (end - kScratchStart));
        return out;
    }
    return std::nullopt;
}

bool TransducerRegisters::write(std::uint16_t start, const std::vector<std::uint16_t>& values)
{
    // Any start below 0x0100, including the measured registers, is refused. An empty values vector
    // inside the area returns true and changes nothing.
    if (start < kScratchStart || start + values.size() > std::size_t{kScratchStart} + kScratchSize)
        return false;
    std::copy(values.begin(), values.end(), m_scratch.begin() + (start - kScratchStart));
    return true;
}
