#pragma once

// The protocol side of the simulated transducer, apart from the pseudo-terminal that
// carries it: a core sees the bytes that arrive on the line and returns what to send back.
// Tests drive a core directly; main.cpp serves one on a pseudo-terminal.
//
// Each protocol registers itself by name (see ProtocolRegistrar); main offers every
// registered protocol on its command line.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

struct SlaveOptions {
    std::uint8_t address = 1;
    // Further settings of a protocol as "key=value" texts from --set.
    std::vector<std::string> settings;
};

using SlaveFactory = std::function<std::unique_ptr<SlaveCore>(const SlaveOptions&)>;

struct ProtocolEntry {
    std::string name;
    std::string help;
    SlaveFactory make;
};

// Every protocol known to the program, in registration order.
std::vector<ProtocolEntry>& protocols();

// Registers a protocol at start-up: `static ProtocolRegistrar r{"rtu", "Modbus RTU", make};`
struct ProtocolRegistrar {
    ProtocolRegistrar(std::string name, std::string help, SlaveFactory make);
};
