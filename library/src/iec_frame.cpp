#include "iec_frame.h"

#include "pelmora/iec.h"

namespace pelmora::iec {

using namespace std::chrono;

std::uint8_t answerBits(const std::uint8_t* octets, std::size_t n)
{
    namespace answer = pelmora::iec_answer;
    if (n == 1 && octets[0] == kSingleCharacter)
        return answer::kSingleCharacter;
    // Start octets, then at least the control field, the checksum and the end octet.
    std::size_t s = 0;
    if (n >= 5 && octets[0] == kStartFixed)
        s = 1;
    else if (n >= 7 && octets[0] == kStartVariable)
        s = 4;
    else
        return 0;
    if (checksum(octets + s, n - 2 - s) != octets[n - 2] || octets[n - 1] != kEnd)
        return 0;
    const std::uint8_t control = octets[s];
    if (control & (kPrmBit | 0x80))
        return 0;  // not an answer of a controlled station
    return static_cast<std::uint8_t>(answer::kFrame | control);
}

std::uint16_t millisecondOfMinute(system_clock::time_point utc)
{
    const auto sinceMinute = utc - floor<minutes>(utc);
    return static_cast<std::uint16_t>(duration_cast<milliseconds>(sinceMinute).count());
}

std::array<std::uint8_t, 7> cp56Time(system_clock::time_point utc)
{
    const auto day = floor<days>(utc);
    const year_month_day date{day};
    const hh_mm_ss clock{floor<milliseconds>(utc - day)};
    const std::uint16_t ms = millisecondOfMinute(utc);
    const unsigned dayOfWeek = std::chrono::weekday{day}.iso_encoding();  // Monday 1 .. Sunday 7
    return {
        static_cast<std::uint8_t>(ms & 0xFF),
        static_cast<std::uint8_t>(ms >> 8),
        static_cast<std::uint8_t>(clock.minutes().count()),
        static_cast<std::uint8_t>(clock.hours().count()),
        static_cast<std::uint8_t>(dayOfWeek * 32 + unsigned(date.day())),
        static_cast<std::uint8_t>(unsigned(date.month())),
        static_cast<std::uint8_t>(int(date.year()) - 2000),
    };
}

} // namespace pelmora::iec
