/*
 * Computes the 22 register codes of a simulated three-phase network at a moment t. Each phase's
 * voltage, current and phase angle are slow sines offset by 120 degrees, with a small faster term
 * added. Active, reactive and apparent power follow from these values. Each quantity is then
 * scaled to its register unit.
 */
#include "ThreePhaseNetwork.h"

#include <cmath>

namespace {

// Rounds value/unit and keeps it as a signed 16-bit code, so -1.0 W at 0.1 W becomes -10, which
// reads as 0xFFF6.
std::uint16_t code(double value, double unit)
{
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value / unit)));
}

} // namespace

std::array<std::uint16_t, ThreePhaseNetwork::kRegisterCount> ThreePhaseNetwork::registers(double t) const
{
    constexpr double kPi = 3.14159265358979323846;
    std::array<double, 3> u{}, i{}, p{}, q{}, s{};
    for (int k = 0; k < 3; ++k) {
        const double shift = 2.0 * kPi * k / 3.0;
        u[k] = 230.0 + 1.8 * std::sin(t / 7.0 + shift) + 0.4 * std::sin(t * 1.3 + k);
        i[k] = 5.0 + 0.35 * std::sin(t / 11.0 + shift) + 0.05 * std::sin(t * 2.1 + k);
        // acos(0.95) makes cos(phi) the 0.95 power factor, and the 0.03 rad term keeps it
        // drifting.
        const double phi = std::acos(0.95) + 0.03 * std::sin(t / 13.0 + shift);
        s[k] = u[k] * i[k];
        p[k] = s[k] * std::cos(phi);
        q[k] = s[k] * std::sin(phi);
    }
    // Line voltages from the phase phasors 120 degrees apart.
    auto line = [&](int a, int b) { return std::sqrt(u[a] * u[a] + u[b] * u[b] + u[a] * u[b]); };
    const double f = 50.0 + 0.02 * std::sin(t / 5.0);

    std::array<std::uint16_t, kRegisterCount> r{};
    for (int k = 0; k < 3; ++k) {
        r[0 + k] = code(u[k], 0.01);
        r[6 + k] = code(i[k], 0.001);
        r[9 + k] = code(p[k], 0.1);
        r[13 + k] = code(q[k], 0.1);
        r[17 + k] = code(s[k], 0.1);
    }
    // Three 230 V phases give 230·√3 ≈ 398.37 V, and 398.37 / 0.02 rounds to the code 19919.
    r[3] = code(line(0, 1), 0.02);
    r[4] = code(line(1, 2), 0.02);
    r[5] = code(line(2, 0), 0.02);
    // The totals use the coarser 0.2 unit: about 3 × 1092.5 W = 3277.5 W gives 16388, which still
    // fits a signed code.
    r[12] = code(p[0] + p[1] + p[2], 0.2);
    r[16] = code(q[0] + q[1] + q[2], 0.2);
    r[20] = code(s[0] + s[1] + s[2], 0.2);
    // Frequency skips the signed code, because 50 Hz is 50000, beyond 32767, and is stored as an
    // unsigned value.
    r[21] = static_cast<std::uint16_t>(std::lround(f / 0.001));
    return r;
}
