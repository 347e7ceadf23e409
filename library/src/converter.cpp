#include "pelmora/converter.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <string_view>

namespace {

// Number texts are read like the C library's decimal conversions (leading blanks skipped,
// the longest valid prefix counts, no prefix reads as 0) but without the locale: a host
// that switched LC_NUMERIC to a decimal comma still gets "57.735" read as 57.735. "inf",
// "nan" and hexadecimal forms are not decimal numbers here and read as 0.
std::string_view decimalPrefix(std::string_view text, bool allowFraction)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    const std::size_t begin = i;
    auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - from;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t mantissa = digits();
    if (allowFraction && i < text.size() && text[i] == '.') {
        const std::size_t dot = i++;
        const std::size_t fraction = digits();
        if (mantissa + fraction == 0)
            i = dot;
        mantissa += fraction;
    }
    if (mantissa == 0)
        return {};
    if (allowFraction && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        const std::size_t e = i++;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (digits() == 0)
            i = e;
    }
    std::string_view number = text.substr(begin, i - begin);
    if (number.front() == '+')
        number.remove_prefix(1);
    return number;
}

double parseDecimal(const CString& text)
{
    const std::string_view number = decimalPrefix(text.str(), true);
    double value = 0.0;
    if (!number.empty()) {
        const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
        if (result.ec == std::errc::result_out_of_range) {
            // Too small to represent reads as 0, too large as an infinity, as strtod does.
            const bool tiny = number.find("e-") != std::string_view::npos || number.find("E-") != std::string_view::npos
                              || number.find_first_of("123456789") > number.find('.');
            value = tiny ? 0.0 : number.front() == '-' ? -HUGE_VAL : HUGE_VAL;
        }
    }
    return value;
}

// Integers saturate at the 64-bit limits, as strtoll does.
long long parseInteger(std::string_view text)
{
    const std::string_view number = decimalPrefix(text, false);
    long long value = 0;
    if (!number.empty()) {
        const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
        if (result.ec == std::errc::result_out_of_range)
            value = number.front() == '-' ? std::numeric_limits<long long>::min()
                                          : std::numeric_limits<long long>::max();
    }
    return value;
}

// "%.<precision>f" without the locale; exact halves round to even, as printf does.
std::string formatFixed(double value, int precision)
{
    char buffer[512];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (result.ec != std::errc())
        return "0";
    return std::string(buffer, result.ptr);
}

bool contains(std::string_view text, std::initializer_list<std::string_view> parts)
{
    for (std::string_view part : parts)
        if (text.find(part) != std::string_view::npos)
            return true;
    return false;
}

// The description names its quantity as "...(<name>)": the first occurrence of the name
// must be followed directly by ')'.
bool describes(std::string_view description, std::string_view name)
{
    const std::size_t at = description.find(name);
    return at != std::string_view::npos && at + name.size() < description.size()
           && description[at + name.size()] == ')';
}

} // namespace

Pelmora::Pelmora() = default;

Pelmora::~Pelmora() = default;

std::int32_t Pelmora::extractValue(std::uint8_t count, std::uint8_t start, const CByteArray& bytes,
                                   const CStringArray& coefficients, std::int32_t index, bool divide)
{
    std::uint32_t raw = 0;
    for (unsigned k = 0; k < count; ++k) {
        const std::ptrdiff_t position = (start + k) % 256;
        if (position >= bytes.GetSize())
            break;
        raw = raw << 8 | bytes[position];
    }
    const auto value = static_cast<std::int32_t>(raw);
    if (!divide)
        return value;

    const double coefficient = parseDecimal(coefficients[index]);
    const double quotient = value / coefficient;
    // A zero coefficient (or one so small that the quotient overflows) has no finite
    // quotient: the value stays undivided rather than turning into "inf" or "nan".
    if (!std::isfinite(quotient))
        return value;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(parseInteger(formatFixed(quotient, 0))));
}

std::int32_t Pelmora::roundValue(double x)
{
    if (std::isnan(x))
        return 0;
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    constexpr double kMin = std::numeric_limits<std::int32_t>::min();
    if (x >= kMax)
        return std::numeric_limits<std::int32_t>::max();
    if (x <= kMin)
        return std::numeric_limits<std::int32_t>::min();
    const double whole = std::trunc(x);
    const double firstDecimal = std::trunc((x - whole) * 10.0);
    const auto a = static_cast<std::int32_t>(whole);
    if (firstDecimal >= 5.0)
        return a + 1;
    if (firstDecimal <= -5.0)
        return a - 1;
    return a;
}

void Pelmora::convert(const CStringArray& descriptions, const CStringArray& names, CStringArray& values,
                      const CStringArray& coefficients, bool scale)
{
    std::ptrdiff_t namePosition = 0;
    unsigned byteOffset = 0;
    std::int32_t registerIndex = 0;
    for (std::ptrdiff_t triple = 0; triple < descriptions.GetSize(); triple += 3, ++registerIndex) {
        const std::string_view description = descriptions[triple].str();
        std::ptrdiff_t match = -1;
        while (namePosition < names.GetSize()) {
            const std::ptrdiff_t m = namePosition++;
            if (describes(description, names[m].str())) {
                match = m;
                break;
            }
        }
        if (match < 0)
            continue;

        const auto count = static_cast<std::uint8_t>(parseInteger(descriptions[triple + 2].str()));
        const std::int32_t raw = extractValue(count, static_cast<std::uint8_t>(byteOffset), rawBytes,
                                              coefficients, registerIndex, scale);
        const std::string_view name = names[match].str();
        const int cut = !name.empty() && name.front() == 'f' ? static_cast<int>(static_cast<std::uint16_t>(raw))
                                                             : static_cast<int>(static_cast<std::int16_t>(raw));
        values.SetAt(match, CString(std::to_string(cut)));
        byteOffset += count;
    }

    if (!scale)
        return;

    auto scaled = [this](double x, double factor) { return roundValue(x * factor * 1000.0) / 1000.0; };
    for (std::ptrdiff_t k = 0; k < names.GetSize(); ++k) {
        const std::string_view name = names[k].str();
        const double x = parseDecimal(values[k]);
        double v = x;
        if (contains(name, {"Ua", "Ub", "Uc", "Uo"}) && name.size() == 3)
            v = scaled(x, phaseVoltageScale);
        if (contains(name, {"Uab", "Ubc", "Uca"}))
            v = scaled(x, lineVoltageScale);
        if (contains(name, {"Ia", "Ib", "Ic", "Io"}))
            v = scaled(x, currentScale);
        const bool phasePower = contains(name, {"Pa", "Pb", "Pc", "Qa", "Qb", "Qc", "Sa", "Sb", "Sc"});
        if (phasePower)
            v = scaled(x, phasePowerScale);
        if (!phasePower && contains(name, {"P", "Q", "S"}))
            v = scaled(x, totalPowerScale);
        if (contains(name, {"f"}))
            v = x / 1000.0;
        if (contains(name, {"Nout"}))
            v = scaled(x, phaseVoltageScale);
        values.SetAt(k, CString(formatFixed(v, 3)));
    }
}

extern "C" PELMORA_API Pelmora* CreatePelmora()
{
    return new (std::nothrow) Pelmora();
}
