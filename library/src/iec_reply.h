#pragma once

// Unpacking of one collected reply of an IEC 60870-5-101 controlled station: frame checks,
// link answers and the measured values of a user-data reply. Pure: the octets come in,
// values, parameters and time outputs go out.

#include <cstdint>

#include "pelmora/types.h"

namespace pelmora::iec {

// reply holds n octets. expectedObjects is the number of objects an interrogation answer
// reports (the host's object list holds three elements per object). Every octet position
// is checked against n and every parameter index against the array: a position beyond
// them raises CInvalidArgException, with values holding what was appended before.
std::uint8_t unpackReply(const std::uint8_t* reply, std::uint32_t n, CByteArray& values,
                         CByteArray& parameters, std::ptrdiff_t expectedObjects,
                         const CByteArray& groups, std::uint16_t& milliseconds,
                         std::uint16_t& minutes);

} // namespace pelmora::iec
