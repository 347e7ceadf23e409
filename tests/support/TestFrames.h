#pragma once

// Frames that tests and benchmarks send as the far end of a line, built here byte by byte
// rather than by the code under test.
#include "serial/Codec.h"

#include <cstdint>
#include <vector>

namespace testframes {

using Bytes = std::vector<std::uint8_t>;

// A Modbus RTU frame: the message and its CRC, low octet first.
inline Bytes rtu(Bytes message)
{
    const std::uint16_t crc = crc16(message.data(), message.size());
    message.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    message.push_back(static_cast<std::uint8_t>(crc >> 8));
    return message;
}

// A Modbus ASCII frame: ':', the message and its LRC in upper-case hex pairs, CR LF.
inline Bytes ascii(const Bytes& message)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    Bytes out{':'};
    auto hex = [&](std::uint8_t b) {
        out.push_back(static_cast<std::uint8_t>(kDigits[b >> 4]));
        out.push_back(static_cast<std::uint8_t>(kDigits[b & 0x0F]));
    };
    for (std::uint8_t b : message)
        hex(b);
    hex(lrc(message.data(), message.size()));
    out.push_back('\r');
    out.push_back('\n');
    return out;
}

// An IEC 60870-5-101 frame of variable length: 68 L L 68, the body, its sum, 16.
inline Bytes iecVariable(const Bytes& body)
{
    const auto length = static_cast<std::uint8_t>(body.size());
    Bytes frame{0x68, length, length, 0x68};
    std::uint8_t sum = 0;
    for (auto b : body) {
        sum = static_cast<std::uint8_t>(sum + b);
        frame.push_back(b);
    }
    frame.push_back(sum);
    frame.push_back(0x16);
    return frame;
}

}  // namespace testframes
