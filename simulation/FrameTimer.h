#pragma once

// The end of a Modbus RTU frame as a slave hears it: the line quiet for 3.5 characters of
// the line in force (start bit, data bits, parity bit and stop bits each; 1.5 stop bits count
// as 1.5), or 1.75 ms above 19200 baud, where the serial-line standard fixes the silence
// instead of letting it shrink with the character. Both simulators end their frames here.

#include "serial/LineMode.h"

#include <chrono>
#include <optional>

namespace simulation {

// One character's time on the line; a line of unknown speed (baud 0) counts as 9600 baud.
std::chrono::nanoseconds characterTime(const LineMode& line);
// The silence that ends a frame on the line.
std::chrono::microseconds frameSilence(const LineMode& line);

// The frame in progress: bytes that arrive keep it open, the silence ends it.
//
//   timer.arrived(now);              // for every piece read, at its arrival
//   ... wait for more input until timer.deadline() ...
//   if (timer.end(now)) handle(frame);
class FrameTimer {
public:
    using Clock = std::chrono::steady_clock;

    explicit FrameTimer(const LineMode& line = {9600, Parity::None, 8, StopBits::One}) { setLine(line); }

    // The line in force; a frame in progress keeps the time of its last byte.
    void setLine(const LineMode& line);
    const LineMode& line() const { return m_line; }
    std::chrono::microseconds silence() const { return m_silence; }

    // Bytes arrived at `at`: the frame goes on (or begins).
    void arrived(Clock::time_point at) { m_last = at; }
    bool inProgress() const { return m_last.has_value(); }
    // When the frame in progress ends unless more arrives; nothing when none is in progress.
    std::optional<Clock::time_point> deadline() const;
    // True when a frame was in progress and the line has been quiet long enough by `now`:
    // the frame has ended, and what arrives next begins another. False before the deadline.
    bool end(Clock::time_point now);
    // Forgets the frame in progress.
    void clear() { m_last.reset(); }

private:
    LineMode m_line;
    std::chrono::microseconds m_silence{};
    std::optional<Clock::time_point> m_last;
};

}  // namespace simulation
