#pragma once

// Pure pieces of the IEC 60870-5-101 frames: the FT 1.2 checksum, the time formats of
// IEC 60870-5-101 clause 7.2.6 and the octet sizes of the address fields as they go on the
// line. No port, no clock.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace pelmora::iec {

inline constexpr std::uint8_t kStartFixed = 0x10;
inline constexpr std::uint8_t kStartVariable = 0x68;
inline constexpr std::uint8_t kEnd = 0x16;
inline constexpr std::uint8_t kSingleCharacter = 0xE5;

// Primary control fields (IEC 60870-5-2, unbalanced transmission).
inline constexpr std::uint8_t kResetRemoteLink = 0x40;
inline constexpr std::uint8_t kRequestLinkStatus = 0x49;
inline constexpr std::uint8_t kRequestClass1 = 0x5A;   // FCV = 1, FCB = 0
inline constexpr std::uint8_t kRequestClass2 = 0x5B;   // FCV = 1, FCB = 0
inline constexpr std::uint8_t kSendConfirm = 0x53;     // FCV = 1, FCB = 0
inline constexpr std::uint8_t kFcbBit = 0x20;

// Secondary link functions (low four bits of the control field).
inline constexpr std::uint8_t kFunctionAck = 0;
inline constexpr std::uint8_t kFunctionNack = 1;
inline constexpr std::uint8_t kFunctionUserData = 8;
inline constexpr std::uint8_t kFunctionNoData = 9;
inline constexpr std::uint8_t kFunctionLinkStatus = 11;
inline constexpr std::uint8_t kAcdBit = 0x20;  // access demand: class 1 data waiting
inline constexpr std::uint8_t kDfcBit = 0x10;  // data flow control: no more messages for now
inline constexpr std::uint8_t kPrmBit = 0x40;  // primary message
// Secondary control field of user data, whatever its ACD and DFC bits: PRM and the
// reserved direction bit clear, function 8 (IEC 60870-5-2 clause 5.1.2).
inline bool isUserData(std::uint8_t control)
{
    return (control & 0xCF) == kFunctionUserData;
}

// Type identifications and causes of transmission (IEC 60870-5-101 clauses 7.2.1, 7.2.3).
inline constexpr std::uint8_t kMeasuredNormalised = 9;         // M_ME_NA_1
inline constexpr std::uint8_t kMeasuredNormalisedTime = 10;    // M_ME_TA_1
inline constexpr std::uint8_t kMeasuredNormalisedNoQuality = 21;  // M_ME_ND_1
inline constexpr std::uint8_t kMeasuredPrivate = 143;          // value, quality, CP56Time2a
inline constexpr std::uint8_t kInterrogation = 100;            // C_IC_NA_1
inline constexpr std::uint8_t kReadCommand = 102;              // C_RD_NA_1
inline constexpr std::uint8_t kClockSync = 103;                // C_CS_NA_1
inline constexpr std::uint8_t kDelayAcquisition = 106;         // C_CD_NA_1

inline constexpr std::uint8_t kCauseSpontaneous = 3;
inline constexpr std::uint8_t kCauseRequested = 5;
inline constexpr std::uint8_t kCauseActivation = 6;
inline constexpr std::uint8_t kCauseConfirmation = 7;
inline constexpr std::uint8_t kCauseTermination = 10;
inline constexpr std::uint8_t kCauseStationInterrogation = 20;
inline constexpr std::uint8_t kCauseUnknownType = 44;
inline constexpr std::uint8_t kCauseUnknownCause = 45;
inline constexpr std::uint8_t kCauseUnknownCommonAddress = 46;
inline constexpr std::uint8_t kCauseUnknownObjectAddress = 47;
inline constexpr std::uint8_t kNegativeBit = 0x40;
inline constexpr std::uint8_t kOriginator = 2;

// 8-bit arithmetic sum of count octets (FT 1.2 checksum, IEC 60870-5-1 clause 6.2.4.2).
inline std::uint8_t checksum(const std::uint8_t* octets, std::size_t count)
{
    std::uint8_t sum = 0;
    for (std::size_t k = 0; k < count; ++k)
        sum = static_cast<std::uint8_t>(sum + octets[k]);
    return sum;
}

// The answer in octets[0..n) as CIEC::lastAnswer() reports it (pelmora::iec_answer): a
// secondary fixed or variable frame that passes its start, checksum and end checks gives
// kFrame with the ACD, DFC and function bits of its control field; the single character
// 0xE5 gives kSingleCharacter; anything else 0.
std::uint8_t answerBits(const std::uint8_t* octets, std::size_t n);

// Octets of the fields as the master puts them on the line: a link or common address of
// size 1 is one octet, any other size two; a cause of size 1 is one octet, any other size
// adds the originator address; an object address takes at most the four octets of its value.
struct LineSizes {
    int address;
    int objectAddress;
    int cause;
};
inline LineSizes lineSizes(std::uint8_t address, std::uint8_t objectAddress, std::uint8_t cause)
{
    return {address == 1 ? 1 : 2, objectAddress > 4 ? 4 : objectAddress, cause == 1 ? 1 : 2};
}

// Milliseconds since the start of the UTC minute, 0..59999.
std::uint16_t millisecondOfMinute(std::chrono::system_clock::time_point utc);

// CP56Time2a of a UTC time: ms of the minute (low octet first), minute, hour,
// day of week (Monday 1) * 32 + day of month, month, year - 2000. Invalid, summer-time and
// reserved bits 0.
std::array<std::uint8_t, 7> cp56Time(std::chrono::system_clock::time_point utc);

} // namespace pelmora::iec
