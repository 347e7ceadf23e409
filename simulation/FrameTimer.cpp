/*
 * Derives character time and frame silence from a line mode, and keeps the frame's end as the last
 * arrival plus that silence.
 */
#include "FrameTimer.h"

namespace simulation {

namespace {

constexpr std::uint32_t kFixedAbove = 19200;
constexpr std::chrono::microseconds kFixedSilence{1750};

}  // namespace

std::chrono::nanoseconds characterTime(const LineMode& line)
{
    const double baud = line.baud ? line.baud : 9600.0;
    const double stop = line.stopBits == StopBits::Two ? 2.0 : line.stopBits == StopBits::OneAndHalf ? 1.5 : 1.0;
    // Example: 9600 baud, 8 data bits, no parity, one stop bit gives 10 bits; 10e9 / 9600 + 0.5
    // truncates to 1'041'667 ns.
    const double bits = 1.0 + line.dataBits + (line.parity == Parity::None ? 0.0 : 1.0) + stop;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(bits * 1e9 / baud + 0.5));
}

std::chrono::microseconds frameSilence(const LineMode& line)
{
    if (line.baud > kFixedAbove)
        return kFixedSilence;
    // Rounded up: a frame never ends before its full 3.5 characters.
    return std::chrono::ceil<std::chrono::microseconds>(characterTime(line) * 7 / 2);
}

void FrameTimer::setLine(const LineMode& line)
{
    m_line = line;
    m_silence = frameSilence(line);
}

std::optional<FrameTimer::Clock::time_point> FrameTimer::deadline() const
{
    if (!m_last)
        return std::nullopt;
    return *m_last + m_silence;
}

bool FrameTimer::end(Clock::time_point now)
{
    // Reaching the deadline exactly ends the frame; the reset makes a second call return false.
    if (!m_last || now < *m_last + m_silence)
        return false;
    m_last.reset();
    return true;
}

}  // namespace simulation
