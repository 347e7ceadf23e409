#pragma once

// The protocols transducer-sim offers. Each registers itself by name (see
// ProtocolRegistrar); main offers every registered protocol on its command line.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SlaveCore.h"
#include "ThreePhaseNetwork.h"

struct SlaveOptions {
    std::uint8_t address = 1;
    // Further settings of a protocol as "key=value" texts from --set.
    std::vector<std::string> settings;
    // The network behind the registers (--network).
    simulation::NetworkConditions network = simulation::transducerNetwork();
};

// The core for the options, or nullptr with the reason in `error` (a --set it does not take,
// naming the setting).
using SlaveFactory = std::function<std::unique_ptr<simulation::SlaveCore>(const SlaveOptions&, std::string& error)>;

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
