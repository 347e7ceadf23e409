/*
 * Tests how a one-byte serial line mode maps to and from the speed, stop-bit and parity selectors
 * plus protocol and RTU settings, using real item lists from `line_mode`. Encoding is checked
 * against fixed codes, and decoding is checked field by field and then re-encoded to confirm the
 * round trip. Other tests cover the second line's separate protocol field, selector text search,
 * and the conversion between the three E5 check flags and their option byte.
 */
#include "model/LineMode.h"
#include "model/Selector.h"

#include <gtest/gtest.h>

namespace {

// Fresh selectors at index 0 for each case. The tests expect changes made through the value
// returned by `selectors()` to appear in these members.
struct Line {
    ListSelector speed{line_mode::speedItems(), 0};
    ListSelector stop{line_mode::stopItems(), 0};
    ListSelector parity{line_mode::parityItems(), 0};
    LineSelectors selectors() { return {speed, stop, parity}; }
};

struct EncodeCase {
    std::uint8_t protocol;
    const char* parity;
    const char* stop;
    const char* speed;
    std::uint8_t expected;
};

TEST(LineMode, EncodesProtocolParityStopAndSpeed)
{
    // Each row pairs one protocol and three selector texts with the exact byte expected. The last
    // row shows that empty texts still encode to a definite code rather than failing.
    const EncodeCase cases[] = {
        {protocol_code::modbusRtu, "НЕЧЕТ", "2", "76800", 0xF9},
        {protocol_code::modbusAscii, "НЕТ", "1", "1200", 0x02},
        {protocol_code::modbusAscii, "НЕТ", "2", "9600", 0x15},
        {protocol_code::modbusRtu, "ЧЕТ", "1", "19200", 0xC7},
        {protocol_code::iec101, "ЧЕТ", "2", "14400", 0xD6},
        {protocol_code::modbusAscii, "", "", "", 0x40 | 0x20}, // no selection: parity neither НЕТ nor ЧЕТ
    };
    for (const auto& c : cases)
        EXPECT_EQ(encodeLineMode(c.protocol, QString::fromUtf8(c.parity), QString::fromUtf8(c.stop),
                                 QString::fromUtf8(c.speed)),
                  c.expected)
            << c.parity << " " << c.stop << " " << c.speed;
}

struct ApplyCase {
    std::uint8_t mode;
    const char* speed;
    const char* stop;
    const char* parity;
    std::uint8_t protocol;
    int rtuMode;
};

TEST(LineMode, AppliesEveryFieldAndRoundTrips)
{
    const ApplyCase cases[] = {
        {21, "9600", "2", "НЕТ", 255, 0},
        {199, "19200", "1", "ЧЕТ", 0, 1},
        {0xF9, "76800", "2", "НЕЧЕТ", 0, 1},
        {0x22, "1200", "1", "НЕТ", 255, 0}, // bits 6-5 = 01: no parity
        {0x03, "2400", "1", "НЕТ", 255, 0},
    };
    for (const auto& c : cases) {
        Line line;
        InterfaceSettings s;
        // No case expects 77, so every case shows that `applyLineMode` overwrote the protocol.
        s.protocol = 77;
        applyLineMode(c.mode, s, line.selectors());
        EXPECT_EQ(line.speed.currentText(), QString::fromUtf8(c.speed)) << int(c.mode);
        EXPECT_EQ(line.stop.currentText(), QString::fromUtf8(c.stop)) << int(c.mode);
        EXPECT_EQ(line.parity.currentText(), QString::fromUtf8(c.parity)) << int(c.mode);
        EXPECT_EQ(s.protocol, c.protocol);
        EXPECT_EQ(s.rtuMode, c.rtuMode);
        // 0x22 is left out of the round trip because encoding the fields it decodes to need not
        // reproduce its parity bits 01.
        if (c.mode != 0x22) {
            EXPECT_EQ(encodeLineMode(s.protocol, line.selectors()), c.mode);
        }
    }
}

TEST(LineMode, SpeedCodesWithoutAnItemKeepTheSpeedSelection)
{
    // Every mode here has the 0x10 bit, and every case expects stop "2", while these speed codes
    // leave the earlier "4800" choice unchanged.
    for (std::uint8_t code : {0, 1, 10, 11, 15}) {
        Line line;
        line.speed.selectByText("4800");
        InterfaceSettings s;
        applyLineMode(static_cast<std::uint8_t>(0x10 | code), s, line.selectors());
        EXPECT_EQ(line.speed.currentText(), "4800") << int(code);
        EXPECT_EQ(line.stop.currentText(), "2");
    }
}

TEST(LineMode, SecondLineSetsItsOwnProtocolAndRtuMode)
{
    Line line;
    InterfaceSettings s;
    s.protocol = protocol_code::iec101;
    applyLine2Mode(199, s, line.selectors());
    EXPECT_EQ(s.line2Protocol, protocol_code::modbusRtu);
    EXPECT_EQ(s.rtuMode, 1);
    // `applyLine2Mode` writes `line2Protocol` and `rtuMode` but leaves the first line's protocol
    // as it was.
    EXPECT_EQ(s.protocol, protocol_code::iec101);
    EXPECT_EQ(line.speed.currentText(), "19200");
    applyLine2Mode(21, s, line.selectors());
    EXPECT_EQ(s.line2Protocol, protocol_code::modbusAscii);
    EXPECT_EQ(s.rtuMode, 0);
}

TEST(SelectByText, SearchesFromTheSecondItemAndWraps)
{
    const QStringList protocols{"МЭК-101", "MODBUS ASCII", "MODBUS RTU"};
    EXPECT_EQ(findItemByText(protocols, "MODBUS"), 1);
    // The match is case-insensitive and needs only the start of an item, so "modbus r" finds
    // "MODBUS RTU".
    EXPECT_EQ(findItemByText(protocols, "modbus r"), 2);
    EXPECT_EQ(findItemByText(protocols, "мэк"), 0); // wraps round, case ignored in Cyrillic too
    EXPECT_EQ(findItemByText(protocols, "IEC"), -1);
    EXPECT_EQ(findItemByText({}, "x"), -1);
    EXPECT_EQ(findItemByText({"1", "2"}, "1"), 0);
    EXPECT_EQ(findItemByText({"1", "1"}, "1"), 1); // the second item is found first

    ListSelector port({"COM1", "COM2", "НЕТ"}, 1);
    // A failed search leaves the current index unchanged. "COM12" does not match "COM1", because
    // the item is shorter than the text.
    EXPECT_FALSE(port.selectByText("COM12"));
    EXPECT_EQ(port.currentIndex(), 1);
    EXPECT_TRUE(port.selectByText("нет"));
    EXPECT_EQ(port.currentText(), "НЕТ");
}

TEST(E5Options, ChecksAndBitsConvertBothWays)
{
    InterfaceSettings s;
    for (int bits = 0; bits < 8; ++bits) {
        // The upper five bits are set and must be dropped. For example, bits 5 gives 0xFD, and it
        // reads back as 5.
        s.e5Options = static_cast<std::uint8_t>(bits | 0xF8);
        s.e5OptionsToChecks();
        EXPECT_EQ(s.useE5ForFc0, bits & 1);
        EXPECT_EQ(s.useE5ForFc11, (bits >> 1) & 1);
        EXPECT_EQ(s.useE5ForFc9, (bits >> 2) & 1);
        s.checksToE5Options();
        EXPECT_EQ(s.e5Options, bits);
    }
    s.useE5ForFc9 = 5; // any nonzero value counts
    s.useE5ForFc0 = s.useE5ForFc11 = 0;
    s.checksToE5Options();
    // Only the Fc9 flag is set, so only bit 2 is set: 4.
    EXPECT_EQ(s.e5Options, 4);
}

} // namespace
