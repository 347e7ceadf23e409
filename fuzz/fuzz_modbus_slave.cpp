// transducer-sim's Modbus slave in both forms: bursts of bytes, quiet gaps between them, and
// bursts framed with a correct CRC or LRC so that the function handlers run on fuzzed data.
// An answer in the RTU form always carries a correct CRC.
#include "FuzzInput.h"
#include "ModbusSlave.h"
#include "serial/Codec.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace std::chrono_literals;

namespace {

std::vector<std::uint8_t> asciiFrame(const std::vector<std::uint8_t>& message)
{
    std::vector<std::uint8_t> out{':'};
    auto hex = [&](std::uint8_t b) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", b);
        out.push_back(static_cast<std::uint8_t>(pair[0]));
        out.push_back(static_cast<std::uint8_t>(pair[1]));
    };
    for (std::uint8_t b : message)
        hex(b);
    hex(lrc(message.data(), message.size()));
    out.push_back('\r');
    out.push_back('\n');
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const auto form = in.flag() ? ModbusSlave::Form::Ascii : ModbusSlave::Form::Rtu;
    const std::uint8_t address = in.byte();
    ModbusSlave slave(form, address, [] { return 12.5; },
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
                burst = asciiFrame(burst);
            }
        }
        now += std::chrono::microseconds(200 * (how >> 2));
        std::vector<std::uint8_t> answer = slave.receive(burst, now);
        if (how & 2) {
            now += slave.quietGap();
            const auto more = slave.silence(now);
            answer.insert(answer.end(), more.begin(), more.end());
        }
        if (form == ModbusSlave::Form::Rtu && !answer.empty()
            && (answer.size() < 4 || crc16(answer.data(), answer.size()) != 0))
            std::abort();
    }
    return 0;
}
