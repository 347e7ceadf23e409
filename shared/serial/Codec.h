#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

// The checks and character codings of the Modbus frames (Modbus over serial line, V1.02:
// CRC-16 for the RTU form, LRC and two hexadecimal characters per byte for the ASCII form)
// and the seven-byte time block of the clock request. Pure functions, no state.

// Modbus CRC-16: start 0xFFFF, polynomial 0xA001 (reflected 0x8005), no final XOR.
// On the line the low byte goes first.
std::uint16_t crc16(const std::uint8_t* bytes, std::size_t count);
inline std::uint16_t crc16(std::span<const std::uint8_t> bytes) { return crc16(bytes.data(), bytes.size()); }

// Two's complement of the 8-bit sum of the bytes.
std::uint8_t lrc(const std::uint8_t* bytes, std::size_t count);
inline std::uint8_t lrc(std::span<const std::uint8_t> bytes) { return lrc(bytes.data(), bytes.size()); }

// '0'..'9' for 0..9, 'A'..'F' for 10..15. Only the low four bits of value are used.
char hexDigit(int value);

// '0'..'9' and 'A'..'F' give 0..15. Any other character gives its own character code,
// unchanged (as an unsigned byte): 'a' gives 97, so lower-case hexadecimal decodes to wrong
// values. The receiving side relies on exactly this, so it is kept.
int hexValue(char character);

// The two upper-case hexadecimal characters of a byte, high nibble first.
std::array<char, 2> toHexPair(std::uint8_t byte);

// 16 × hexValue(first) + hexValue(second), modulo 256. Reads exactly two characters.
std::uint8_t fromHexPair(const char* characters);

// The seven-byte time block of the clock request, from a UTC time:
//   0, 1  seconds × 1000 + milliseconds, high byte then low byte
//   2     hour 0..23
//   3     minute 0..59
//   4     year − 2000, modulo 256
//   5     month 1..12
//   6     day of week (Monday 1 .. Sunday 7) in bits 7..5, day of month in bits 4..0
std::array<std::uint8_t, 7> timeBlock(std::chrono::system_clock::time_point utc);
