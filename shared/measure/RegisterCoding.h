#pragma once

// How the interface module codes its measured quantities in registers. One rule, used by the
// module simulator to serve codes and by the host-side poller to read them back.
//
// The module's first 27 register rows are its measured quantities in a fixed order (Ua, Ub,
// Uc, Uo, Ia, Ib, Ic, Io, Uab, Ubc, Uca, Pa, Pb, Pc, P, Qa, Qb, Qc, Q, Sa, Sb, Sc, S, Q'a,
// Q'b, Q'c, f); row k carries quantity k. Each register has a 24-bit coefficient D in units
// of 1/65536. For a quantity x measured at the transducer's inputs (the secondary side of the
// instrument transformers) the module sends
//
//     code = x / Xnom * K1,   K1 = D * 5000 / 65536   (D * 50000 / 65536 for the frequency)
//
// so K1, the number the configurator shows for the row, is the code of the nominal value.
// The nominal values Xnom are those of a 100 V / 5 A transducer: phase voltage 100/sqrt(3) V,
// line voltage 100 V, current 5 A, phase power 100/sqrt(3) * 5 VA, total power three times
// that, frequency 50 Hz (so a frequency row with D = 6554 sends 50000 at 50 Hz: 0.001 Hz).
// The code is rounded to the nearest integer and kept within what the register's bytes hold
// (big-endian, two's complement for a signed register); beyond that it stays at the limit, as
// a converter's output does at full scale.
//
// A register that holds no measured quantity (energies, times: rows whose coefficient is not
// nominal-scaled) sends code = x * D / 65536.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace measure {

enum class Quantity : int {
    Ua, Ub, Uc, Uo,
    Ia, Ib, Ic, Io,
    Uab, Ubc, Uca,
    Pa, Pb, Pc, P,
    Qa, Qb, Qc, Q,
    Sa, Sb, Sc, S,
    Q1a, Q1b, Q1c,  // Q'a, Q'b, Q'c
    f,
};
constexpr int kQuantityCount = 27;

enum class Kind { PhaseVoltage, LineVoltage, Current, PhasePower, TotalPower, Frequency };
enum class Phase { A, B, C, None };

// The quantity of register row `row` (0-based), or nothing past the 27 measured quantities.
std::optional<Quantity> quantityAtRow(int row);
// "Ua", ..., "Q'a", ..., "f".
std::string_view symbol(Quantity q);
// "V", "A", "W", "var", "VA", "Hz".
std::string_view baseUnit(Quantity q);
Kind kindOf(Quantity q);
// The phase a per-phase quantity belongs to; None for Uo, Io, totals, frequency, and the line
// voltages (Uab counts as phase A's, Ubc as B's, Uca as C's for transformer ratios: see
// ratioPhase).
Phase phaseOf(Quantity q);
// The phase whose transformer ratios scale the quantity to primary values: the quantity's own
// phase, the first phase of a line voltage, phase A for Uo, Io and the totals; None for f.
Phase ratioPhase(Quantity q);
// Active and reactive powers carry a direction; the module sends them signed.
bool isDirectional(Quantity q);
// Xnom of the quantity (secondary side), in its base unit.
double nominal(Quantity q);

// The code of the nominal value for coefficient D (24 bits, units of 1/65536).
double codeAtNominal(std::uint32_t coefficient, bool frequency);
// D back from the code of the nominal value (the configurator's K1), rounded.
std::uint32_t coefficientFromCodeAtNominal(double k1, bool frequency);

// Module side: the code of value x (secondary, base unit) for a register with code-at-nominal
// k1, kept within the register's range.
std::int64_t encode(double x, Quantity q, double k1, int byteCount, bool isSigned);
// Host side: the secondary value of a code.
double decode(std::int64_t code, Quantity q, double k1);

// Registers without a measured quantity: code = x * factor, factor = D / 65536.
std::int64_t encodePlain(double x, double factor, int byteCount, bool isSigned);
double decodePlain(std::int64_t code, double factor);

// The smallest and largest codes a register of byteCount bytes holds (byteCount 1..8;
// the module's registers have 1..4).
std::int64_t minCode(int byteCount, bool isSigned);
std::int64_t maxCode(int byteCount, bool isSigned);
// Big-endian bytes of a code (two's complement), and back.
std::vector<std::uint8_t> codeBytes(std::int64_t code, int byteCount);
std::int64_t codeFromBytes(std::span<const std::uint8_t> bytes, bool isSigned);

}  // namespace measure
