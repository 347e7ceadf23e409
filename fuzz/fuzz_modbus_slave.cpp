// transducer-sim's Modbus slave in both forms, on a line of fuzzed speed and framing: bursts
// of bytes at fuzzed moments, quiet gaps between them, and bursts framed with a correct CRC
// or LRC so that the function handlers run on fuzzed data. An RTU request is answered only
// at its silence (never by receive, never before the frame timer's deadline), in one frame
// of the length its function gives with a correct CRC; a request with a correct check that
// arrived alone and was followed by its silence is always answered.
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

// One RTU answer frame: the length its function gives (an exception 5 octets, functions 6
// and 16 eight, the others their byte count + 5) and a correct CRC.
bool oneFrame(const std::vector<std::uint8_t>& answer)
{
    if (answer.size() < 5)
        return false;
    const std::uint8_t function = answer[1];
    const std::size_t length = (function & 0x80) ? 5 : (function == 6 || function == 16) ? 8 : 5 + answer[2];
    return answer.size() == length && crc16(answer.data(), length) == 0;
}

LineMode lineOf(std::uint8_t b)
{
    static constexpr std::uint32_t kBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    static constexpr Parity kParities[] = {Parity::None, Parity::Even, Parity::Odd, Parity::Mark};
    return {kBauds[b & 7], kParities[(b >> 3) & 3], (b & 0x20) ? 7 : 8, (b & 0x40) ? StopBits::Two : StopBits::One};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const auto form = in.flag() ? ModbusSlave::Form::Ascii : ModbusSlave::Form::Rtu;
    const bool rtu = form == ModbusSlave::Form::Rtu;
    const std::uint8_t address = in.byte();
    ModbusSlave slave(form, address, std::make_shared<TransducerRegisters>(simulation::transducerNetwork(), [] { return 12.5; }),
                      [] { return std::chrono::system_clock::time_point{std::chrono::sys_days{std::chrono::year{2024} / 3 / 7}}; });
    slave.setLine(lineOf(in.byte()));
    SlaveCore::Clock::time_point now{};

    while (!in.empty()) {
        const std::uint8_t how = in.byte();
        std::vector<std::uint8_t> burst = in.bytes(600);
        const bool framed = how & 1;
        if (framed) {
            // Addressed to the slave, with a correct check.
            burst.insert(burst.begin(), address);
            if (rtu) {
                const std::uint16_t crc = crc16(burst.data(), burst.size());
                burst.push_back(crc & 0xFF);
                burst.push_back(crc >> 8);
            } else {
                burst = testframes::ascii(burst);
            }
        }
        now += std::chrono::microseconds(200 * (how >> 2));
        // A frame in progress whose silence has passed ends before the burst arrives.
        std::vector<std::uint8_t> answer = slave.silence(now);
        if (rtu && !answer.empty() && !oneFrame(answer))
            std::abort();
        const bool alone = !slave.frameDeadline();
        answer = slave.receive(burst, now);
        if (rtu && !answer.empty())
            std::abort();  // an RTU request is answered at its silence, not as it arrives
        if (how & 2) {
            const auto deadline = slave.frameDeadline();
            if (rtu && !burst.empty() && deadline != now + slave.frameSilence())
                std::abort();
            if (rtu && deadline && !slave.silence(*deadline - 1us).empty())
                std::abort();  // not before the silence
            now += slave.frameSilence();
            const auto more = slave.silence(now);
            if (rtu && !more.empty() && !oneFrame(more))
                std::abort();
            if (rtu && framed && alone && burst.size() >= 4 && burst.size() <= 256 && more.empty())
                std::abort();  // a good request alone, then quiet: it must be answered
            if (rtu && slave.frameDeadline())
                std::abort();
        }
    }
    return 0;
}
