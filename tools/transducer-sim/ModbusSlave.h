#pragma once

// The simulated transducer's Modbus side: a slave in the RTU or the ASCII form.
//
// Functions:
//   3, 4   read holding / input registers (the same table)
//   6, 16  write registers 0x0100..0x01FF (a scratch area); the measured registers 0..21
//          are read-only and answer exception 2
//   102    identification: byte count, then the text "TRANSDUCER-SIM"
//   103    the slave's UTC clock: byte count 7, then the 7-byte time block
//   104    store bytes at a register address: the ASCII form echoes start, the bytes and
//          their count (16 bits); the RTU form, which carries no body, answers byte count 0
//   106    read bytes: ASCII: start register and count of bytes (a byte-count reply);
//          RTU, without a body: the first 16 bytes of the table
//   other  exception 1
// An RTU request is framed by its length (by function) or, failing that, by a quiet line;
// an ASCII request runs from ':' to LF. Requests for another address, and frames whose
// CRC or LRC is wrong, get no answer.

#include <array>
#include <functional>

#include "SlaveCore.h"
#include "ThreePhaseNetwork.h"

class ModbusSlave : public SlaveCore {
public:
    enum class Form { Rtu, Ascii };
    static constexpr std::uint16_t kScratchStart = 0x0100;
    static constexpr std::uint16_t kScratchSize = 0x0100;

    // The network's time and the UTC clock of function 103 (tests pin both).
    using SecondsSource = std::function<double()>;
    using UtcSource = std::function<std::chrono::system_clock::time_point()>;

    ModbusSlave(Form form, std::uint8_t address, SecondsSource seconds = {}, UtcSource utc = {});

    std::vector<std::uint8_t> receive(const std::vector<std::uint8_t>& bytes, Clock::time_point now) override;
    std::vector<std::uint8_t> silence(Clock::time_point now) override;
    std::string describe() const override;

    // The answer's protocol data unit (function and data) to a request's, or nothing.
    std::vector<std::uint8_t> answer(std::uint8_t function, const std::vector<std::uint8_t>& body);

    std::uint16_t registerAt(std::uint16_t address);
    int requestsServed() const { return m_served; }

private:
    std::vector<std::uint8_t> frameRtu(std::vector<std::uint8_t> pdu) const;
    std::vector<std::uint8_t> frameAscii(const std::vector<std::uint8_t>& pdu) const;
    std::vector<std::uint8_t> handleRtu(const std::vector<std::uint8_t>& frame);
    std::vector<std::uint8_t> handleAscii(const std::vector<std::uint8_t>& frame);
    // The length of the RTU request at the front of m_pending, when it can be told yet.
    std::size_t rtuRequestLength() const;

    Form m_form;
    std::uint8_t m_address;
    SecondsSource m_seconds;
    UtcSource m_utc;
    ThreePhaseNetwork m_network;
    std::array<std::uint16_t, kScratchSize> m_scratch{};
    std::vector<std::uint8_t> m_pending;
    int m_served = 0;
};
