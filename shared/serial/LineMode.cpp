/*
 * Converts between mode strings such as "19200,E,8,1" and LineMode values, and reads the module's
 * one-byte line mode. parseMode removes blanks, splits the text at its first two commas, checks
 * the fields with baudOf and parityOf, then matches the stop text; modeString builds the string
 * back from parityLetter and stopText. decodeLineMode, lineModeSpeedCode and lineModeSetting share
 * the kSpeeds table, whose first entry is speed code 2. Only constant tables are shared; nothing
 * keeps state between calls.
 */
#include "serial/LineMode.h"

#include <iterator>
#include <string>

namespace {

// The parity words of the configurator's lists, in UTF-8 and in Windows-1251.
constexpr std::string_view kNoneUtf8 = "\xD0\x9D\xD0\x95\xD0\xA2";                  // НЕТ
constexpr std::string_view kEvenUtf8 = "\xD0\xA7\xD0\x95\xD0\xA2";                  // ЧЕТ
constexpr std::string_view kOddUtf8 = "\xD0\x9D\xD0\x95\xD0\xA7\xD0\x95\xD0\xA2";   // НЕЧЕТ
constexpr std::string_view kNone1251 = "\xCD\xC5\xD2";
constexpr std::string_view kEven1251 = "\xD7\xC5\xD2";
constexpr std::string_view kOdd1251 = "\xCD\xC5\xD7\xC5\xD2";

// baudOf stops as soon as the running value passes this limit, so a long digit string cannot
// overflow: "4000001" fails at its last digit.
constexpr std::uint32_t kHighestBaud = 4'000'000;

// Both encodings of each parity word are turned into a one-letter view, so the switch below
// decides for them too; any other field is judged by its first character alone, so "Even" is even
// and "e" is refused.
std::optional<Parity> parityOf(std::string_view field)
{
    if (field == kNoneUtf8 || field == kNone1251)
        field = "N";
    else if (field == kEvenUtf8 || field == kEven1251)
        field = "E";
    else if (field == kOddUtf8 || field == kOdd1251)
        field = "O";
    if (field.empty())
        return std::nullopt;
    switch (field.front()) {
    case 'N': return Parity::None;
    case 'E': return Parity::Even;
    case 'O': return Parity::Odd;
    case 'M': return Parity::Mark;
    case 'S': return Parity::Space;
    default: return std::nullopt;
    }
}

// "19200" gives 19200; "", "0", "00" and "+9600" give nullopt.
std::optional<std::uint32_t> baudOf(std::string_view field)
{
    if (field.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > kHighestBaud)
            return std::nullopt;
    }
    if (value == 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

} // namespace

std::optional<LineMode> parseMode(std::string_view mode)
{
    // The blanks are dropped into a copy; every view below points into text, which lives until the
    // function returns.
    std::string text;
    text.reserve(mode.size());
    for (char c : mode)
        if (c != ' ')
            text.push_back(c);
    const std::string_view s = text;

    const auto firstComma = s.find(',');
    if (firstComma == std::string_view::npos)
        return std::nullopt;
    const auto secondComma = s.find(',', firstComma + 1);
    if (secondComma == std::string_view::npos)
        return std::nullopt;
    // For "19200,E,8,1" the commas are at 5 and 7, the bits character at 8 and the stop text
    // starts at 10; "9600,N,8" leaves the stop text empty and is refused further down.
    const auto bitsAt = secondComma + 1;
    if (bitsAt >= s.size())
        return std::nullopt;
    // The stop field starts two characters after the bits character; an absent one is empty.
    const std::string_view stop = bitsAt + 2 <= s.size() ? s.substr(bitsAt + 2) : std::string_view{};

    LineMode result;
    const auto baud = baudOf(s.substr(0, firstComma));
    const auto parity = parityOf(s.substr(firstComma + 1, secondComma - firstComma - 1));
    // Any digit passes here, '0' and '9' included; whether the driver can do it is checked later
    // by putLineMode.
    const char bits = s[bitsAt];
    if (!baud || !parity || bits < '0' || bits > '9')
        return std::nullopt;
    result.baud = *baud;
    result.parity = *parity;
    result.dataBits = bits - '0';

    // The match is exact: "1.0" or "2 " after blank removal ("2") aside, any other text is
    // refused.
    if (stop == "1")
        result.stopBits = StopBits::One;
    else if (stop == "1.5")
        result.stopBits = StopBits::OneAndHalf;
    else if (stop == "2")
        result.stopBits = StopBits::Two;
    else
        return std::nullopt;
    return result;
}

std::string_view parityLetter(Parity parity)
{
    switch (parity) {
    case Parity::None: return "N";
    case Parity::Even: return "E";
    case Parity::Odd: return "O";
    case Parity::Mark: return "M";
    case Parity::Space: return "S";
    }
    return "?";
}

std::string_view stopText(StopBits stop)
{
    switch (stop) {
    case StopBits::One: return "1";
    case StopBits::OneAndHalf: return "1.5";
    case StopBits::Two: return "2";
    }
    return "?";
}

// {76800, None, 8, One} gives "76800,N,8,1", which parseMode reads back to the same setting.
std::string modeString(const LineMode& mode)
{
    std::string text = std::to_string(mode.baud);
    text += ',';
    text += parityLetter(mode.parity);
    text += ',';
    text += std::to_string(mode.dataBits);
    text += ',';
    text += stopText(mode.stopBits);
    return text;
}

namespace {
// Entry i belongs to speed code i + kFirstSpeedCode: 9600 at index 3 is code 5.
constexpr std::uint32_t kSpeeds[] = {1200, 2400, 4800, 9600, 14400, 19200, 38400, 76800, 115200};
constexpr int kFirstSpeedCode = 2;
} // namespace

int bitsPerCharacter(const LineMode& mode)
{
    // 19200,E,8,1 gives 1 + 8 + 1 + 1 = 11 bits; 9600,N,7,2 gives 1 + 7 + 0 + 2 = 10.
    return 1 + mode.dataBits + (mode.parity == Parity::None ? 0 : 1) + (mode.stopBits == StopBits::One ? 1 : 2);
}

LineModeByte decodeLineMode(std::uint8_t lineMode)
{
    LineModeByte out;
    out.speedCode = lineMode & 0x0F;
    // Byte 0xC5 has speed code 5, index 3, so 9600; codes 0, 1 and 11..15 leave baud empty.
    const int index = out.speedCode - kFirstSpeedCode;
    if (index >= 0 && index < static_cast<int>(std::size(kSpeeds)))
        out.baud = kSpeeds[index];
    // Bit 5 counts only when bit 6 is set: 0xC5 has bit 6 alone and reads as even parity, one stop
    // bit, RTU.
    out.parity = !(lineMode & 0x40) ? Parity::None : (lineMode & 0x20) ? Parity::Odd : Parity::Even;
    out.stopBits = (lineMode & 0x10) ? StopBits::Two : StopBits::One;
    out.rtu = (lineMode & 0x80) != 0;
    return out;
}

int lineModeSpeedCode(std::uint32_t baud)
{
    for (std::size_t i = 0; i < std::size(kSpeeds); ++i)
        if (kSpeeds[i] == baud)
            return static_cast<int>(i) + kFirstSpeedCode;
    // 0 lies outside 2..10, so a byte carrying it decodes to no speed: 57600 gives 0.
    return 0;
}

std::optional<LineMode> lineModeSetting(std::uint8_t lineMode)
{
    const LineModeByte byte = decodeLineMode(lineMode);
    if (!byte.baud)
        return std::nullopt;
    LineMode line;
    line.baud = *byte.baud;
    line.parity = byte.parity;
    // 0x45 has bit 7 clear, so it reads as 9600, even parity, 7 data bits and one stop bit.
    line.dataBits = byte.rtu ? 8 : 7;
    line.stopBits = byte.stopBits;
    return line;
}
