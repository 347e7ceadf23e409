#pragma once

// The protocol side of a simulated device, apart from the line that carries it: a core sees
// the bytes that arrive on the line and returns what to send back. Tests drive a core
// directly; the simulators serve one on a pseudo-terminal or a port.

#include "serial/LineMode.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simulation {

class SlaveCore {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~SlaveCore() = default;

    // Bytes as they arrive; returns the bytes to put on the line (empty for none).
    virtual std::vector<std::uint8_t> receive(const std::vector<std::uint8_t>& bytes, Clock::time_point now) = 0;
    // The line in force (speed and framing), for a core that ends frames by time.
    virtual void setLine(const LineMode& /*line*/) {}
    // When a frame in progress ends unless more bytes arrive: the program calls silence()
    // then. Nothing when no frame waits for a quiet line.
    virtual std::optional<Clock::time_point> frameDeadline() const { return std::nullopt; }
    // No byte has arrived since; a frame that has ended by `now` is answered here (called
    // early, it answers nothing and the frame goes on).
    virtual std::vector<std::uint8_t> silence(Clock::time_point /*now*/) { return {}; }
    // One line for the start-up message, e.g. "Modbus RTU, address 1".
    virtual std::string describe() const = 0;
};

}  // namespace simulation
