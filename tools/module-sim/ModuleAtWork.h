#pragma once

#include "ModuleCore.h"

#include "IecStation.h"
#include "ModbusSlave.h"
#include "ThreePhaseNetwork.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class TimeSource;

// The module at work: outside its service period it answers on its line with the protocol,
// line settings, address and register map of its configuration, from a simulated network.
//
// Register row k of the configuration carries measure::quantityAtRow(k) at the row's
// address, coded from the network's secondary value by measure::encode with the code of the
// nominal value of the row's coefficient D (measure::codeAtNominal), in the row's byte count,
// signed for the directional quantities (powers). Rows past the 27 quantities: a row whose
// coefficient is 0x010000 is a time row and carries a part of the module's clock (the first
// such row s·1000 + ms of the minute, the second hour·256 + minute, then, when there are four,
// month·256 + weekday·32 + day, and the last year − 2000); any other row carries 0 (the
// module keeps no energy counters here).
//
// Modbus: a row of b bytes at address A fills ceil(b/2) consecutive 16-bit registers from A,
// the code big-endian and sign-extended to that width (a one-byte row is the low byte of one
// register). Where two rows overlap, the earlier row wins. A read that touches an address no
// row covers is answered with exception 2, as a slave does for an address it does not have.
// IEC 60870-5-101: each row is an information object at its address in group (group byte −
// 20), its value the code kept within 16 bits (types 9, 10, 21 carry it as the normalised
// value's 16 bits, 143 as transducer-sim does).
namespace modulesim {

struct WorkOptions {
    simulation::NetworkConditions network = simulation::moduleNetwork();
    // Seconds for the network's drift; by default the seconds of the day.
    std::function<double()> seconds;
    // The IEC station's clock and the module's own; by default the real one.
    TimeSource* time = nullptr;
    // IEC 60870-5-101: confirmations and interrogated values in class 1, with ACD and DFC.
    bool iecStandardClasses = false;
};

// The line setting the module works at: speed, parity and stop bits of the line-mode byte,
// 7 data bits for Modbus ASCII and 8 otherwise. Nothing for a speed code it does not know.
std::optional<LineMode> workingLine(const Configuration& configuration);

enum class WorkingProtocol { ModbusRtu, ModbusAscii, Iec101 };
WorkingProtocol workingProtocol(const Configuration& configuration);

// The code register row `row` carries, in `byteCount` bytes.
std::int64_t rowCode(const Configuration& configuration, std::size_t row, int byteCount,
                     const simulation::NetworkValues& values, std::chrono::system_clock::time_point moduleTime);

class ModuleAtWork {
public:
    using ModuleClock = std::function<std::chrono::system_clock::time_point()>;

    ModuleAtWork(const Configuration& configuration, const WorkOptions& options, ModuleClock moduleClock);
    ~ModuleAtWork();
    ModuleAtWork(const ModuleAtWork&) = delete;
    ModuleAtWork& operator=(const ModuleAtWork&) = delete;

    // A burst of bytes from the line at `line` (what the master set; baud 0 when unknown):
    // what arrived before the line went quiet for the frame silence of that line
    // (simulation::FrameTimer), so a Modbus RTU frame ends with it and is answered at once.
    // Modbus ASCII frames end at their LF, even across bursts.
    Bytes receive(std::span<const std::uint8_t> bytes, const LineMode& line, Clock::time_point at);
    std::string describe() const;

private:
    Configuration m_configuration;
    std::optional<LineMode> m_line;
    std::unique_ptr<simulation::ModbusSlave> m_modbus;
    std::unique_ptr<simulation::IecStation> m_iec;
};

}  // namespace modulesim
