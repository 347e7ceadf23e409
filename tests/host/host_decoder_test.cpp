// The trace's decoders: frames of each protocol, good and spoilt, to the line a person reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/FrameDecoder.h"

using Bytes = std::vector<std::uint8_t>;

namespace {

// ASCII frames are given to the decoder as the bytes of their characters.
Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// The request flag lets the Modbus decoders tell a function 3 request (a register range) from its
// reply (values).
struct Case {
    const char* what;
    Bytes frame;
    bool request;
    std::string expected;
};

TEST(HostDecoder, ModbusRtuFrames)
{
    // In the request, 00 10 is the first register (16) and 00 02 the count, hence 16..17. In the
    // reply, byte count 4 holds 00 2A = 42 and 00 0B = 11. 0x83 is function 3 with its high bit
    // set, carrying exception 2.
    const std::vector<Case> cases{
        {"read request", {0x01, 0x03, 0x00, 0x10, 0x00, 0x02, 0xC5, 0xCE}, true,
         "RTU slave 1, function 3 (read holding registers), registers 16..17 (2)"},
        {"read reply", {0x11, 0x03, 0x04, 0x00, 0x2A, 0x00, 0x0B, 0x8B, 0xFD}, false,
         "RTU slave 17, function 3 (read holding registers), 2 registers: 42 11"},
        {"exception", {0x01, 0x83, 0x02, 0xC0, 0xF1}, false,
         "RTU slave 1, function 3 (read holding registers), exception 2 (illegal data address)"},
        {"write one register", {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B}, true,
         "RTU slave 1, function 6 (write register), register 1 := 3"},
        {"bad CRC", {0x01, 0x03, 0x04, 0x00, 0x2A, 0x00, 0x0B, 0x00, 0x00}, false, "RTU: CRC error (9 bytes)"},
        {"too short", {0x01, 0x03}, false, "RTU: 2 bytes, too short for a frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host::decodeModbusRtu(c.frame, c.request), c.expected);
    }
}

// A byte count that claims more than the reply holds is said, not read past.
TEST(HostDecoder, ModbusByteCountAgainstTheBytesThere)
{
    // 01 03 08 00 2A: claims 8 data bytes, holds 2 (CRC right for what is there).
    const Bytes body{0x01, 0x03, 0x08, 0x00, 0x2A};
    // This is the Modbus CRC-16 (start 0xFFFF, reflected polynomial 0xA001). With it, the frame
    // can fail only on its byte count.
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : body) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    // The CRC follows low byte first.
    Bytes frame = body;
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    EXPECT_EQ(host::decodeModbusRtu(frame, false),
              "RTU slave 1, function 3 (read holding registers), byte count 8 but 2 data bytes");
}

TEST(HostDecoder, ModbusAsciiFrames)
{
    // Changing the last digit from B3 to B4 breaks only the LRC. Lower-case hex is refused even
    // though its value is right.
    const std::vector<Case> cases{
        {"read request", text(":010300100002EA\r\n"), true,
         "ASCII slave 1, function 3 (read holding registers), registers 16..17 (2)"},
        {"read reply", text(":110304002A000BB3\r\n"), false,
         "ASCII slave 17, function 3 (read holding registers), 2 registers: 42 11"},
        {"bad LRC", text(":110304002A000BB4\r\n"), false, "ASCII: LRC error"},
        {"lower-case digits", text(":110304002a000bb3\r\n"), false, "ASCII: a character that is not an upper-case hex digit"},
        {"no colon", text("110304002A000BB3\r\n"), false, "ASCII: no ':' at the start"},
        {"no line feed", text(":110304002A000BB3"), false, "ASCII: no CR LF at the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host::decodeModbusAscii(c.frame, c.request), c.expected);
    }
}

TEST(HostDecoder, Ft12Frames)
{
    // The middle size is the width of an object address: two octets here, three in the next test.
    const host::IecSizes sizes{1, 2, 1};
    // A fixed frame is 10 C A CS 16, with CS = C + A, for example 0x40 + 0x01 = 0x41. Control 0x7B
    // splits into PRM 0x40, FCB 0x20, FCV 0x10 and function 0x0B = 11. From a secondary station,
    // bits 0x20 and 0x10 read as ACD and DFC. The checksum-error frame sums to 0x09 but carries
    // 0x0A.
    const std::vector<Case> cases{
        {"reset of link", {0x10, 0x40, 0x01, 0x41, 0x16}, true,
         "FT1.2 fixed control 0x40 (PRM=1 FCB=0 FCV=0, 0 reset of remote link), link address 1"},
        {"class 2 request with FCB", {0x10, 0x7B, 0x01, 0x7C, 0x16}, true,
         "FT1.2 fixed control 0x7B (PRM=1 FCB=1 FCV=1, 11 request class 2 data), link address 1"},
        {"ACK with ACD", {0x10, 0x20, 0x01, 0x21, 0x16}, false,
         "FT1.2 fixed control 0x20 (PRM=0 ACD=1 DFC=0, 0 ACK), link address 1"},
        {"status of link with DFC", {0x10, 0x1B, 0x01, 0x1C, 0x16}, false,
         "FT1.2 fixed control 0x1B (PRM=0 ACD=0 DFC=1, 11 status of link), link address 1"},
        {"single character", {0xE5}, false, "FT1.2 single character E5 (ACK)"},
        {"interrogation", {0x68, 0x09, 0x09, 0x68, 0x53, 0x01, 0x64, 0x01, 0x06, 0x01, 0x00, 0x00, 0x14, 0xD4, 0x16}, true,
         "FT1.2 control 0x53 (PRM=1 FCB=0 FCV=1, 3 send/confirm user data), link address 1, type 100 C_IC_NA_1, "
         "cause 6, common address 1, qualifier 20"},
        {"interrogated values in sequence",
         {0x68, 0x11, 0x11, 0x68, 0x08, 0x01, 0x09, 0x83, 0x14, 0x01, 0x01, 0x00, 0x34, 0x12, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x7F,
          0x00, 0x70, 0x16},
         false,
         "FT1.2 control 0x08 (PRM=0 ACD=0 DFC=0, 8 user data), link address 1, type 9 M_ME_NA_1, cause 20, common address 1, "
         "objects 1=4660 2=1 3=32767"},
        {"spontaneous value with time tag",
         {0x68, 0x0E, 0x0E, 0x68, 0x08, 0x01, 0x0A, 0x01, 0x03, 0x01, 0x05, 0x00, 0x10, 0x00, 0x00, 0x10, 0x27, 0x2A, 0x8E, 0x16},
         false,
         "FT1.2 control 0x08 (PRM=0 ACD=0 DFC=0, 8 user data), link address 1, type 10 M_ME_TA_1, cause 3, common address 1, "
         "objects 5=16"},
        {"negative confirmation, unknown object",
         {0x68, 0x09, 0x09, 0x68, 0x08, 0x01, 0x64, 0x01, 0x6F, 0x01, 0x00, 0x00, 0x14, 0xF2, 0x16}, false,
         "FT1.2 control 0x08 (PRM=0 ACD=0 DFC=0, 8 user data), link address 1, type 100 C_IC_NA_1, cause 47 negative, "
         "common address 1, qualifier 20"},
        {"checksum error", {0x10, 0x08, 0x01, 0x0A, 0x16}, false, "FT1.2 fixed frame: checksum error"},
        {"length octets disagree", {0x68, 0x09, 0x08, 0x68, 0x08, 0x01, 0x16}, false,
         "FT1.2 variable frame: length 7 does not match its L octets"},
        {"no start", {0x00, 0x01}, false, "FT1.2: no start octet (00 01)"},
    };
    // Qualifier 0x83 sets the sequence bit with 3 objects, so one address (1) is sent. The values
    // 34 12 = 4660, 01 00 = 1 and FF 7F = 32767 then take addresses 1, 2 and 3, each followed by a
    // quality octet. Cause 0x6F is 47 with the negative bit 0x40.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host::decodeFt12(c.frame, sizes), c.expected);
    }
}

// Objects with their own addresses (qualifier below 0x80), two-octet link and cause fields.
TEST(HostDecoder, Ft12ObjectsWithAddressesAndWideFields)
{
    const host::IecSizes sizes{2, 3, 2};
    // Control 08, link address 0001, type 9, qualifier 2, cause 20 with originator 0, common
    // address 0001, then objects 7 = 5000 and 9 = 50000 (two octets, -15536 signed), each with
    // its three-octet address and a quality octet.
    const Bytes asdu{0x08, 0x01, 0x00, 0x09, 0x02, 0x14, 0x00, 0x01, 0x00,
                     0x07, 0x00, 0x00, 0x88, 0x13, 0x00, 0x09, 0x00, 0x00, 0x50, 0xC3, 0x00};
    // The length goes in twice between the two 68 octets. The checksum is the ASDU's octets summed
    // modulo 256, and 16 closes the frame.
    Bytes frame{0x68, static_cast<std::uint8_t>(asdu.size()), static_cast<std::uint8_t>(asdu.size()), 0x68};
    frame.insert(frame.end(), asdu.begin(), asdu.end());
    std::uint8_t sum = 0;
    for (std::uint8_t b : asdu)
        sum = static_cast<std::uint8_t>(sum + b);
    frame.push_back(sum);
    frame.push_back(0x16);
    host::IecAsdu parsed;
    ASSERT_TRUE(host::parseFt12UserData(frame, sizes, parsed));
    ASSERT_EQ(parsed.objects.size(), 2u);
    EXPECT_EQ(parsed.objects[0].address, 7u);
    EXPECT_EQ(parsed.objects[0].value, 5000);
    EXPECT_EQ(parsed.objects[1].address, 9u);
    // The octets 50 C3 read as 50000 unsigned, which raw holds.
    EXPECT_EQ(parsed.objects[1].raw, 50000);
    EXPECT_EQ(parsed.cause, 20);
    EXPECT_EQ(parsed.commonAddress, 1);
    // Cut one octet out of the last object: no object is read past the frame's end.
    Bytes cut = frame;
    // end - 3 is object 9's quality octet, just before the checksum and 16.
    cut.erase(cut.end() - 3);
    // Fixing both length octets and the checksum leaves the object running past the end as the
    // only fault.
    cut[1] = cut[2] = static_cast<std::uint8_t>(cut[1] - 1);
    std::uint8_t sum2 = 0;
    for (std::size_t k = 4; k + 2 < cut.size(); ++k)
        sum2 = static_cast<std::uint8_t>(sum2 + cut[k]);
    cut[cut.size() - 2] = sum2;
    EXPECT_FALSE(host::parseFt12UserData(cut, sizes, parsed));
    EXPECT_NE(host::decodeFt12(cut, sizes).find("ASDU cut short"), std::string::npos) << host::decodeFt12(cut, sizes);
}

}  // namespace
