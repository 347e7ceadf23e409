/*
 * Computes the two frame checks of Modbus serial traffic, converts bytes to and from upper-case
 * hexadecimal pairs for the ASCII form, and packs a UTC time into the clock block. The functions
 * share no state: hexDigit and hexValue do the per-character work that toHexPair and fromHexPair
 * combine, while crc16, lrc and timeBlock stand alone.
 */
#include "serial/Codec.h"

std::uint16_t crc16(const std::uint8_t* bytes, std::size_t count)
{
    // Empty input returns 0xFFFF unchanged; a single 0x00 byte ends as 0x40BF after its eight
    // shift-and-XOR steps.
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            const bool carry = (crc & 1u) != 0;
            crc = static_cast<std::uint16_t>(crc >> 1);
            if (carry)
                crc ^= 0xA001;
        }
    }
    return crc;
}

std::uint8_t lrc(const std::uint8_t* bytes, std::size_t count)
{
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    // Negating the sum makes the bytes plus this value add to 0 modulo 256: 0x01 and 0x03 sum to 4
    // and give 0xFC.
    return static_cast<std::uint8_t>(-sum);
}

char hexDigit(int value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    return digits[value & 0x0F];
}

int hexValue(char character)
{
    const int code = static_cast<unsigned char>(character);
    if (code >= '0' && code <= '9')
        return code - '0';
    if (code >= 'A' && code <= 'F')
        return code - 'A' + 10;
    return code;
}

std::array<char, 2> toHexPair(std::uint8_t byte)
{
    // The shift picks the high nibble and hexDigit masks the low one itself, so 0x3C gives '3'
    // then 'C'.
    return {hexDigit(byte >> 4), hexDigit(byte)};
}

std::uint8_t fromHexPair(const char* characters)
{
    return static_cast<std::uint8_t>(16 * hexValue(characters[0]) + hexValue(characters[1]));
}

std::array<std::uint8_t, 7> timeBlock(std::chrono::system_clock::time_point utc)
{
    using namespace std::chrono;
    const auto day = floor<days>(utc);
    const year_month_day date{day};
    const hh_mm_ss time{floor<milliseconds>(utc - day)};
    const unsigned dayOfWeek = weekday{day}.iso_encoding(); // Monday 1 .. Sunday 7

    // 42.375 s gives 42375 = 0xA587, sent as 0xA5 then 0x87; even a leap second's 60999 fits the
    // two bytes.
    const auto secondsMs = static_cast<unsigned>(time.seconds().count() * 1000 + time.subseconds().count());
    const int yearValue = static_cast<int>(date.year()) - 2000;
    // A Wednesday the 14th packs as 3 << 5 | 14 = 0x6E; day of month 1..31 always fits the five
    // low bits.
    return {
        static_cast<std::uint8_t>(secondsMs >> 8),
        static_cast<std::uint8_t>(secondsMs),
        static_cast<std::uint8_t>(time.hours().count()),
        static_cast<std::uint8_t>(time.minutes().count()),
        static_cast<std::uint8_t>(yearValue & 0xFF),
        static_cast<std::uint8_t>(static_cast<unsigned>(date.month())),
        static_cast<std::uint8_t>((dayOfWeek << 5) | static_cast<unsigned>(date.day())),
    };
}
