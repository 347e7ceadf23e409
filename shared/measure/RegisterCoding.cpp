#include "measure/RegisterCoding.h"

#include <array>
#include <cmath>

namespace measure {

namespace {

constexpr double kSqrt3 = 1.7320508075688772;
constexpr double kPhaseVoltage = 100.0 / kSqrt3;
constexpr double kLineVoltage = 100.0;
constexpr double kCurrent = 5.0;
constexpr double kFrequency = 50.0;
constexpr double kNominalCode = 5000.0;
constexpr double kFrequencyNominalCode = 50000.0;

constexpr std::array<std::string_view, kQuantityCount> kSymbols{
    "Ua", "Ub", "Uc", "Uo", "Ia", "Ib", "Ic", "Io", "Uab", "Ubc", "Uca", "Pa", "Pb", "Pc",
    "P", "Qa", "Qb", "Qc", "Q", "Sa", "Sb", "Sc", "S", "Q'a", "Q'b", "Q'c", "f"};

int index(Quantity q)
{
    return static_cast<int>(q);
}

std::int64_t clampCode(double value, int byteCount, bool isSigned)
{
    const double low = static_cast<double>(minCode(byteCount, isSigned));
    const double high = static_cast<double>(maxCode(byteCount, isSigned));
    if (!(value == value))  // NaN: nothing measured
        return 0;
    const double rounded = std::nearbyint(value);
    if (rounded <= low)
        return minCode(byteCount, isSigned);
    if (rounded >= high)
        return maxCode(byteCount, isSigned);
    return static_cast<std::int64_t>(rounded);
}

}  // namespace

std::optional<Quantity> quantityAtRow(int row)
{
    if (row < 0 || row >= kQuantityCount)
        return std::nullopt;
    return static_cast<Quantity>(row);
}

std::string_view symbol(Quantity q)
{
    return kSymbols[static_cast<std::size_t>(index(q))];
}

Kind kindOf(Quantity q)
{
    const int k = index(q);
    if (k <= index(Quantity::Uo))
        return Kind::PhaseVoltage;
    if (k <= index(Quantity::Io))
        return Kind::Current;
    if (k <= index(Quantity::Uca))
        return Kind::LineVoltage;
    if (q == Quantity::P || q == Quantity::Q || q == Quantity::S)
        return Kind::TotalPower;
    if (q == Quantity::f)
        return Kind::Frequency;
    return Kind::PhasePower;
}

std::string_view baseUnit(Quantity q)
{
    switch (kindOf(q)) {
    case Kind::PhaseVoltage:
    case Kind::LineVoltage:
        return "V";
    case Kind::Current:
        return "A";
    case Kind::Frequency:
        return "Hz";
    case Kind::PhasePower:
    case Kind::TotalPower:
        break;
    }
    const int k = index(q);
    if (k <= index(Quantity::P))
        return "W";
    if (k <= index(Quantity::Q))
        return "var";
    if (k <= index(Quantity::S))
        return "VA";
    return "var";  // Q'a, Q'b, Q'c
}

Phase phaseOf(Quantity q)
{
    switch (q) {
    case Quantity::Ua: case Quantity::Ia: case Quantity::Pa: case Quantity::Qa:
    case Quantity::Sa: case Quantity::Q1a:
        return Phase::A;
    case Quantity::Ub: case Quantity::Ib: case Quantity::Pb: case Quantity::Qb:
    case Quantity::Sb: case Quantity::Q1b:
        return Phase::B;
    case Quantity::Uc: case Quantity::Ic: case Quantity::Pc: case Quantity::Qc:
    case Quantity::Sc: case Quantity::Q1c:
        return Phase::C;
    default:
        return Phase::None;
    }
}

Phase ratioPhase(Quantity q)
{
    switch (q) {
    case Quantity::f:
        return Phase::None;
    case Quantity::Uab:
        return Phase::A;
    case Quantity::Ubc:
        return Phase::B;
    case Quantity::Uca:
        return Phase::C;
    default:
        break;
    }
    const Phase own = phaseOf(q);
    return own == Phase::None ? Phase::A : own;
}

bool isDirectional(Quantity q)
{
    const int k = index(q);
    return (k >= index(Quantity::Pa) && k <= index(Quantity::Q)) ||
           (k >= index(Quantity::Q1a) && k <= index(Quantity::Q1c));
}

double nominal(Quantity q)
{
    switch (kindOf(q)) {
    case Kind::PhaseVoltage:
        return kPhaseVoltage;
    case Kind::LineVoltage:
        return kLineVoltage;
    case Kind::Current:
        return kCurrent;
    case Kind::PhasePower:
        return kPhaseVoltage * kCurrent;
    case Kind::TotalPower:
        return 3.0 * kPhaseVoltage * kCurrent;
    case Kind::Frequency:
        return kFrequency;
    }
    return 1.0;
}

double codeAtNominal(std::uint32_t coefficient, bool frequency)
{
    const double d = static_cast<double>(coefficient & 0xFFFFFFu);
    return d * (frequency ? kFrequencyNominalCode : kNominalCode) / 65536.0;
}

std::uint32_t coefficientFromCodeAtNominal(double k1, bool frequency)
{
    const double d = std::nearbyint(k1 * 65536.0 / (frequency ? kFrequencyNominalCode : kNominalCode));
    if (!(d > 0))
        return 0;
    if (d >= 16777215.0)
        return 0xFFFFFFu;
    return static_cast<std::uint32_t>(d);
}

std::int64_t encode(double x, Quantity q, double k1, int byteCount, bool isSigned)
{
    return clampCode(x / nominal(q) * k1, byteCount, isSigned);
}

double decode(std::int64_t code, Quantity q, double k1)
{
    if (k1 == 0.0)
        return std::nan("");
    return static_cast<double>(code) * nominal(q) / k1;
}

std::int64_t encodePlain(double x, double factor, int byteCount, bool isSigned)
{
    return clampCode(x * factor, byteCount, isSigned);
}

double decodePlain(std::int64_t code, double factor)
{
    if (factor == 0.0)
        return std::nan("");
    return static_cast<double>(code) / factor;
}

std::int64_t minCode(int byteCount, bool isSigned)
{
    if (!isSigned || byteCount <= 0)
        return 0;
    if (byteCount >= 8)
        return INT64_MIN;
    return -(std::int64_t{1} << (8 * byteCount - 1));
}

std::int64_t maxCode(int byteCount, bool isSigned)
{
    if (byteCount <= 0)
        return 0;
    if (byteCount >= 8)
        return INT64_MAX;
    if (isSigned)
        return (std::int64_t{1} << (8 * byteCount - 1)) - 1;
    return (std::int64_t{1} << (8 * byteCount)) - 1;
}

std::vector<std::uint8_t> codeBytes(std::int64_t code, int byteCount)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(byteCount > 0 ? byteCount : 0));
    auto u = static_cast<std::uint64_t>(code);
    for (std::size_t k = out.size(); k-- > 0;) {
        out[k] = static_cast<std::uint8_t>(u & 0xFFu);
        u >>= 8;
    }
    return out;
}

std::int64_t codeFromBytes(std::span<const std::uint8_t> bytes, bool isSigned)
{
    if (bytes.empty())
        return 0;
    std::uint64_t u = 0;
    for (std::uint8_t b : bytes)
        u = (u << 8) | b;
    const std::size_t bits = 8 * bytes.size();
    if (isSigned && bits < 64 && (u >> (bits - 1)) & 1u)
        u |= ~std::uint64_t{0} << bits;
    return static_cast<std::int64_t>(u);
}

}  // namespace measure
