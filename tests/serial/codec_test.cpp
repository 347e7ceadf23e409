/*
 * Tests the serial codec's checksums, hex encoding and seven-byte time block against tables of
 * known results. The crc16 forms over a vector and over a pointer and length must agree, and lrc
 * is the two's complement of the byte sum. hexValue and fromHexPair decode upper-case digits and
 * keep the code of any other character. timeBlock packs a UTC time point. The helpers share no
 * state, so the tests run in any order.
 */
#include "serial/Codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono;

// Copies the characters of text as bytes, without a terminating zero.
std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

struct CrcCase {
    std::vector<std::uint8_t> bytes;
    std::uint16_t crc;
};

TEST(Crc16, Table)
{
    // Empty input gives 0xFFFF, the same as the pointer form with length zero.
    const CrcCase cases[] = {
        {{}, 0xFFFF},
        {bytesOf("123456789"), 0x4B37},
        {{0x01, 0x64, 0x12, 0x34}, 0x704D},
        {{0x01, 0xE4, 0x12, 0x34}, 0x984C},
        {{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}, 0xCDC5}, // read holding registers 0..9
        {{0x00}, 0x40BF},
        {{0xFF}, 0x00FF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crc16(c.bytes), c.crc) << "bytes " << c.bytes.size();
}

TEST(Crc16, PointerAndSpanAgree)
{
    const auto bytes = bytesOf("123456789");
    EXPECT_EQ(crc16(bytes.data(), bytes.size()), crc16(bytes));
    EXPECT_EQ(crc16(bytes.data(), 0), 0xFFFF);
}

TEST(Lrc, Table)
{
    // Each expected value is 256 minus the byte sum, modulo 256: 01 03 00 00 00 0A sums to 14, and
    // 256 − 14 = 242 = 0xF2; empty input gives 0.
    const struct {
        std::vector<std::uint8_t> bytes;
        std::uint8_t lrc;
    } cases[] = {
        {{}, 0x00},
        {{0x01, 0x64, 0x12, 0x34}, 0x55},  // 1 + 100 + 18 + 52 = 171; 256 − 171 = 85
        {{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}, 0xF2},
        {{0xFF, 0x01}, 0x00},              // the sum wraps modulo 256
        {{0x80}, 0x80},
        {{0x01}, 0xFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lrc(c.bytes), c.lrc) << "bytes " << c.bytes.size();
}

TEST(Hex, DigitsAndPairs)
{
    const struct {
        std::uint8_t byte;
        const char* pair;
    } cases[] = {{0x00, "00"}, {0xFF, "FF"}, {0x7F, "7F"}, {0x0A, "0A"}, {0xA0, "A0"}, {0x3C, "3C"}};
    for (const auto& c : cases) {
        const auto pair = toHexPair(c.byte);
        EXPECT_EQ(std::string(pair.begin(), pair.end()), c.pair);
        EXPECT_EQ(fromHexPair(c.pair), c.byte) << c.pair;
    }
    for (int v = 0; v < 16; ++v)
        EXPECT_EQ(hexValue(hexDigit(v)), v);
    EXPECT_EQ(hexDigit(0x1F), 'F'); // only the low nibble counts
}

TEST(Hex, EveryByteRoundTrips)
{
    // Encoding then decoding returns each of the 256 bytes, so the encoder's upper-case digits are
    // exactly what the decoder reads.
    for (int b = 0; b < 256; ++b) {
        const auto pair = toHexPair(static_cast<std::uint8_t>(b));
        EXPECT_EQ(fromHexPair(pair.data()), b);
    }
}

TEST(Hex, OtherCharactersKeepTheirCode)
{
    const struct {
        char c;
        int value;
    } cases[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 97}, {'f', 102}, {'G', 71},
                 {':', 58}, {' ', 32}, {'\0', 0}, {'\xFF', 255}, {'\x80', 128}};
    // Characters other than 0–9 and A–F keep their unsigned code, so '\xFF' is 255 rather than
    // negative.
    for (const auto& c : cases)
        EXPECT_EQ(hexValue(c.c), c.value) << int(static_cast<unsigned char>(c.c));
}

TEST(Hex, OddPairsDecodeModulo256)
{
    // fromHexPair keeps the low byte of 16 × high + low: "7f" is 16 × 7 + 102 = 214.
    const struct {
        const char* pair;
        std::uint8_t byte;
    } cases[] = {
        {"7f", static_cast<std::uint8_t>(16 * 7 + 102)},   // lower case decodes to a wrong value
        {"a0", static_cast<std::uint8_t>(16 * 97 + 0)},
        {"G1", static_cast<std::uint8_t>(16 * 71 + 1)},
        {"::", static_cast<std::uint8_t>(16 * 58 + 58)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fromHexPair(c.pair), c.byte) << c.pair;
}

system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms)
{
    // sys_days counts days in UTC, so no time zone enters.
    return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

TEST(TimeBlock, Table)
{
    // Bytes 0–1 hold seconds × 1000 + milliseconds, high byte first, then hour, minute, year −
    // 2000 modulo 256, month, and weekday × 32 + day, with Monday 1 through Sunday 7.
    const struct {
        system_clock::time_point at;
        std::array<std::uint8_t, 7> block;
    } cases[] = {
        // Thursday (4): 4 × 32 + 7 = 0x87; 9 × 1000 + 250 = 0x2422.
        {utc(2024, 3, 7, 14, 5, 9, 250), {0x24, 0x22, 0x0E, 0x05, 0x18, 0x03, 0x87}},
        // Sunday is 7: 7 × 32 + 31 = 0xFF; 59 999 ms = 0xEA5F.
        {utc(2023, 12, 31, 23, 59, 59, 999), {0xEA, 0x5F, 0x17, 0x3B, 0x17, 0x0C, 0xFF}},
        // Monday is 1, midnight.
        {utc(2024, 1, 1, 0, 0, 0, 0), {0x00, 0x00, 0x00, 0x00, 0x18, 0x01, 0x21}},
        // Saturday 2000-01-01: 6 × 32 + 1.
        {utc(2000, 1, 1, 12, 0, 0, 1), {0x00, 0x01, 0x0C, 0x00, 0x00, 0x01, 0xC1}},
        // Year − 2000 modulo 256: 2256 gives 0 (a Tuesday), 1999 gives 255 (a Friday).
        {utc(2256, 1, 1, 0, 0, 0, 0), {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x41}},
        {utc(1999, 12, 31, 0, 0, 0, 0), {0x00, 0x00, 0x00, 0x00, 0xFF, 0x0C, 0xBF}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(timeBlock(c.at), c.block);
}

TEST(TimeBlock, SubMillisecondsAreDropped)
{
    // The 999 µs are cut, not rounded, so 9250 ms keeps its low byte 0x22.
    const auto at = utc(2024, 3, 7, 14, 5, 9, 250) + microseconds(999);
    EXPECT_EQ(timeBlock(at)[1], 0x22);
}

} // namespace
