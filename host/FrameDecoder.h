#pragma once

// One line of text for a frame of the trace, per protocol. The decoders check what they read
// against the bytes really there: a frame that is cut short, fails its check or is no frame
// at all is said so, never read past its end.
//
// Modbus RTU and ASCII: slave address, function, the registers asked for or the values
// carried, the exception with its name; a bad CRC or LRC is named.
// FT 1.2 (IEC 60870-5-101): the control field with its direction (PRM), FCB/FCV of a
// primary frame or ACD/DFC of a secondary one and the link function; for user data the ASDU
// type, the cause (with P/N and test bits), the common address and each object's address
// and value.

#include <cstdint>
#include <span>
#include <string>

#include "host/Snapshot.h"

namespace host {

// Field sizes of the IEC frames.
struct IecSizes {
    int linkAddress = 1;  // also the common address of the ASDU
    int objectAddress = 2;
    int cause = 1;
};

std::string decodeModbusRtu(std::span<const std::uint8_t> frame, bool request);
std::string decodeModbusAscii(std::span<const std::uint8_t> frame, bool request);
std::string decodeFt12(std::span<const std::uint8_t> frame, const IecSizes& sizes);

// By the plan's protocol; `sent` true for host to device.
std::string decodeFrame(const PollPlan& plan, bool sent, std::span<const std::uint8_t> frame);

// One measured value of an FT 1.2 user-data frame.
struct IecObject {
    std::uint32_t address = 0;
    std::int32_t value = 0;      // the 16-bit value as sent (two's complement)
    std::uint16_t raw = 0;
    std::uint8_t quality = 0;    // the quality descriptor (QDS) of types 9, 10, 11 and 143; 0 for 21
};
// The ASDU of an FT 1.2 user-data frame, when it is one and its checks pass.
struct IecAsdu {
    int type = 0;
    int cause = 0;               // the cause octet's low six bits
    bool negative = false;
    bool test = false;
    int commonAddress = 0;
    std::vector<IecObject> objects;  // measured values (types 9, 10, 11, 21, 143)
};
bool parseFt12UserData(std::span<const std::uint8_t> frame, const IecSizes& sizes, IecAsdu& asdu);

// "slave device failure" for 4; "" for a code without a name.
std::string modbusExceptionName(int code);
// "01 03 00 00", upper case.
std::string hexBytes(std::span<const std::uint8_t> bytes);

}  // namespace host
