#pragma once

// The checks and unpacking that both kinds of receive apply to a collected reply, and the
// layout facts the frame-timed receive needs to know where a reply ends.

#include <cstdint>
#include <optional>

#include "pelmora/types.h"

namespace modbus_frames {

inline constexpr std::uint8_t kExceptionFlag = 0x80;

enum Function : std::uint8_t {
    kReadHoldingRegisters = 3,
    kReadInputRegisters = 4,
    kWriteSingleRegister = 6,
    kWriteMultipleRegisters = 16,
    kUser102 = 102,
    kUser103 = 103,
    kUser104 = 104,
    kUser106 = 106,
};

// Checks the n bytes of an RTU reply (CRC last, low byte first) and unpacks address,
// function and data into reply, which the caller has emptied. Returns the status byte;
// raises CInvalidArgException for a field beyond the frame.
std::uint8_t unpackRtu(const std::uint8_t* bytes, std::uint32_t n, CByteArray& reply);
// The same for the n characters of an ASCII reply, colon to LF.
std::uint8_t unpackAscii(const std::uint8_t* chars, std::uint32_t n, CByteArray& reply);

// Length of a reply's message (address to the last data byte, no check) as its function
// lays it out, given the message's first bytes; nullopt while those do not tell yet
// (`known` of them are there) or when the function has no fixed layout in that form.
// Exception replies included.
std::optional<std::uint32_t> rtuMessageLength(const std::uint8_t* message, std::uint32_t known);
std::optional<std::uint32_t> asciiMessageLength(const std::uint8_t* message, std::uint32_t known);

} // namespace modbus_frames
