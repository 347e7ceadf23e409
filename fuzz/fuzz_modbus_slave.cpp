// transducer-sim's Modbus slave in both forms: bursts of bytes, quiet gaps between them, and
// bursts framed with a correct CRC or LRC so that the function handlers run on fuzzed data.
// Every answer frame in the RTU form has the length its function gives and a correct CRC.
#include "FuzzInput.h"
#include "ModbusSlave.h"
#include "TransducerRegisters.h"
#include "TestFrames.h"
#include "serial/Codec.h"

#include <chrono>
#include <cstdlib>

using namespace std::chrono_literals;
using simulation::ModbusSlave;
using simulation::SlaveCore;

namespace {

// Splits an RTU answer into its frames by the length each function's answer has (an
// exception 5 octets, functions 6 and 16 eight, the others their byte count + 5) and checks
// every frame's CRC: one burst may carry several requests, and so several answers.
bool framesCheck(const std::vector<std::uint8_t>& answer)
{
    std::size_t at = 0;
    while (at < answer.size()) {
        if (answer.size() - at < 5)
            return false;
        const std::uint8_t function = answer[at + 1];
        const std::size_t length = (function & 0x80) ? 5 : (function == 6 || function == 16) ? 8 : 5 + answer[at + 2];
        if (answer.size() - at < length || crc16(&answer[at], length) != 0)
            return false;
        at += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const auto form = in.flag() ? ModbusSlave::Form::Ascii : ModbusSlave::Form::Rtu;
    const std::uint8_t address = in.byte();
    ModbusSlave slave(form, address, std::make_shared<TransducerRegisters>(simulation::transducerNetwork(), [] { return 12.5; }),
                      [] { return std::chrono::system_clock::time_point{std::chrono::sys_days{std::chrono::year{2024} / 3 / 7}}; });
    SlaveCore::Clock::time_point now{};

    while (!in.empty()) {
        const std::uint8_t how = in.byte();
        std::vector<std::uint8_t> burst = in.bytes(600);
        if (how & 1) {
            // Addressed to the slave, with a correct check.
            burst.insert(burst.begin(), address);
            if (form == ModbusSlave::Form::Rtu) {
                const std::uint16_t crc = crc16(burst.data(), burst.size());
                burst.push_back(crc & 0xFF);
                burst.push_back(crc >> 8);
            } else {
                burst = testframes::ascii(burst);
            }
        }
        now += std::chrono::microseconds(200 * (how >> 2));
        std::vector<std::uint8_t> answer = slave.receive(burst, now);
        if (how & 2) {
            now += slave.quietGap();
            const auto more = slave.silence(now);
            answer.insert(answer.end(), more.begin(), more.end());
        }
        if (form == ModbusSlave::Form::Rtu && !framesCheck(answer))
            std::abort();
    }
    return 0;
}
