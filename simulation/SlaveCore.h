#pragma once

// The protocol side of a simulated device, apart from the line that carries it: a core sees
// the bytes that arrive on the line and returns what to send back. Tests drive a core
// directly; the simulators serve one on a pseudo-terminal or a port.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace simulation {

class SlaveCore {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~SlaveCore() = default;

    // Bytes as they arrive; returns the bytes to put on the line (empty for none).
    virtual std::vector<std::uint8_t> receive(const std::vector<std::uint8_t>& bytes, Clock::time_point now) = 0;
    // The line has been quiet for quietGap(); a core that frames by silence answers here.
    virtual std::vector<std::uint8_t> silence(Clock::time_point /*now*/) { return {}; }
    virtual std::chrono::microseconds quietGap() const { return std::chrono::milliseconds(3); }
    // One line for the start-up message, e.g. "Modbus RTU, address 1".
    virtual std::string describe() const = 0;
};

}  // namespace simulation
