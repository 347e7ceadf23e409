#pragma once

// A simulated device's Modbus side: a slave in the RTU or the ASCII form, serving the 16-bit
// registers of a RegisterSource.
//
// Functions:
//   3, 4   read holding / input registers (the same table); a register the source does not
//          have answers exception 2
//   6, 16  write registers, where the source takes them (else exception 2)
//   102    identification: byte count, then the slave's identification text (exception 1
//          when it has none)
//   103    the slave's UTC clock: byte count 7, then the 7-byte time block
//   104    store bytes at a register address: the ASCII form echoes start, the bytes and
//          their count (16 bits); the RTU form, which carries no body, answers byte count 0
//   106    read bytes: ASCII: start register and count of bytes (a byte-count reply);
//          RTU, without a body: the first 16 bytes of the table
//   other  exception 1
// An RTU request is what arrives before the line has been quiet for 3.5 characters
// (FrameTimer, at the line setLine gave; 9600,N,8,1 until then): every request is answered
// once, alone, when its silence has passed, whatever its function or its check. Two requests
// without that silence between them are one frame, with a wrong CRC. An ASCII request runs
// from ':' to LF and is answered as its LF arrives. Requests for another address, and frames
// whose CRC or LRC is wrong, get no answer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FrameTimer.h"
#include "SlaveCore.h"

namespace simulation {

// The register table a slave serves.
class RegisterSource {
public:
    virtual ~RegisterSource() = default;
    // The registers start .. start + count − 1 at one moment (one consistent snapshot), or
    // nothing when one of them does not exist.
    virtual std::optional<std::vector<std::uint16_t>> read(std::uint16_t start, std::uint16_t count) = 0;
    // Stores values from start; false (and nothing stored) when one of them is not writable.
    virtual bool write(std::uint16_t /*start*/, const std::vector<std::uint16_t>& /*values*/) { return false; }
};

class ModbusSlave : public SlaveCore {
public:
    enum class Form { Rtu, Ascii };

    // The UTC clock of function 103 (tests pin it).
    using UtcSource = std::function<std::chrono::system_clock::time_point()>;

    ModbusSlave(Form form, std::uint8_t address, std::shared_ptr<RegisterSource> registers, UtcSource utc = {},
                std::string identification = {});

    std::vector<std::uint8_t> receive(const std::vector<std::uint8_t>& bytes, Clock::time_point now) override;
    void setLine(const LineMode& line) override { m_frame.setLine(line); }
    std::optional<Clock::time_point> frameDeadline() const override;
    std::vector<std::uint8_t> silence(Clock::time_point now) override;
    std::string describe() const override;
    // The silence that ends an RTU frame on the line in force.
    std::chrono::microseconds frameSilence() const { return m_frame.silence(); }

    // The answer's protocol data unit (function and data) to a request's, or nothing.
    std::vector<std::uint8_t> answer(std::uint8_t function, const std::vector<std::uint8_t>& body);

    // One register as function 3 would read it; 0 where the source has none.
    std::uint16_t registerAt(std::uint16_t address);
    int requestsServed() const { return m_served; }

private:
    std::vector<std::uint8_t> frameRtu(std::vector<std::uint8_t> pdu) const;
    std::vector<std::uint8_t> frameAscii(const std::vector<std::uint8_t>& pdu) const;
    std::vector<std::uint8_t> handleRtu(const std::vector<std::uint8_t>& frame);
    std::vector<std::uint8_t> handleAscii(const std::vector<std::uint8_t>& frame);

    Form m_form;
    std::uint8_t m_address;
    std::shared_ptr<RegisterSource> m_registers;
    UtcSource m_utc;
    std::string m_identification;
    std::vector<std::uint8_t> m_pending;
    std::vector<std::uint8_t> m_unchecked;  // the last RTU frame that failed its check (a request's first part?)
    bool m_overrun = false;  // the RTU frame in progress outgrew any request: noise
    FrameTimer m_frame;
    int m_served = 0;
};

}  // namespace simulation
