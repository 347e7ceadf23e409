#include "serial/LineMode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The Russian parity words as the configurator's lists (UTF-8) and a host's Windows-1251
// strings carry them.
const std::string kNone = "\xD0\x9D\xD0\x95\xD0\xA2";                  // НЕТ
const std::string kEven = "\xD0\xA7\xD0\x95\xD0\xA2";                  // ЧЕТ
const std::string kOdd = "\xD0\x9D\xD0\x95\xD0\xA7\xD0\x95\xD0\xA2";   // НЕЧЕТ
const std::string kNone1251 = "\xCD\xC5\xD2";
const std::string kEven1251 = "\xD7\xC5\xD2";
const std::string kOdd1251 = "\xCD\xC5\xD7\xC5\xD2";

struct ParseCase {
    std::string mode;
    std::optional<LineMode> expected;
};

LineMode mode(std::uint32_t baud, Parity parity, int bits, StopBits stop)
{
    return {baud, parity, bits, stop};
}

TEST(ParseMode, AcceptedStrings)
{
    const ParseCase cases[] = {
        {"76800,N,8,1", mode(76800, Parity::None, 8, StopBits::One)},
        {"19200,E,8,1", mode(19200, Parity::Even, 8, StopBits::One)},
        {"4800,N,8,1", mode(4800, Parity::None, 8, StopBits::One)},
        {"9600,N,7,2", mode(9600, Parity::None, 7, StopBits::Two)},
        {"14400,O,8,1.5", mode(14400, Parity::Odd, 8, StopBits::OneAndHalf)},
        {"1200,M,8,1", mode(1200, Parity::Mark, 8, StopBits::One)},
        {"2400,S,8,1", mode(2400, Parity::Space, 8, StopBits::One)},
        {"115200,N,8,1", mode(115200, Parity::None, 8, StopBits::One)},
        // Blanks anywhere are removed first.
        {" 19200 , E , 8 , 1 ", mode(19200, Parity::Even, 8, StopBits::One)},
        {"1 9 2 0 0,E,8,1", mode(19200, Parity::Even, 8, StopBits::One)},
        {"9600,N,7,1 . 5", mode(9600, Parity::None, 7, StopBits::OneAndHalf)},
        // The first letter of the parity field decides.
        {"9600,NONE,8,1", mode(9600, Parity::None, 8, StopBits::One)},
        {"9600,Even,8,1", mode(9600, Parity::Even, 8, StopBits::One)},
        {"9600,ODD,8,1", mode(9600, Parity::Odd, 8, StopBits::One)},
        {"9600,Mark,8,1", mode(9600, Parity::Mark, 8, StopBits::One)},
        {"9600,Space,8,1", mode(9600, Parity::Space, 8, StopBits::One)},
        // The Russian words, as whole fields, in both encodings.
        {"19200," + kNone + ",8,1", mode(19200, Parity::None, 8, StopBits::One)},
        {"19200," + kEven + ",8,1", mode(19200, Parity::Even, 8, StopBits::One)},
        {"19200," + kOdd + ",8,1", mode(19200, Parity::Odd, 8, StopBits::One)},
        {"19200," + kNone1251 + ",8,1", mode(19200, Parity::None, 8, StopBits::One)},
        {"19200," + kEven1251 + ",8,1", mode(19200, Parity::Even, 8, StopBits::One)},
        {"19200," + kOdd1251 + ",8,1", mode(19200, Parity::Odd, 8, StopBits::One)},
        {"19200, " + kEven + " ,8,1", mode(19200, Parity::Even, 8, StopBits::One)},
        // The character between bits and stop is skipped, whatever it is.
        {"9600,N,8;2", mode(9600, Parity::None, 8, StopBits::Two)},
        {"9600,N,8x1", mode(9600, Parity::None, 8, StopBits::One)},
        // The bits field is one character; the driver judges its value (see SerialPort).
        {"9600,N,5,1.5", mode(9600, Parity::None, 5, StopBits::OneAndHalf)},
        {"9600,N,9,1", mode(9600, Parity::None, 9, StopBits::One)},
        {"9600,N,0,1", mode(9600, Parity::None, 0, StopBits::One)},
        {"4000000,N,8,1", mode(4000000, Parity::None, 8, StopBits::One)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseMode(c.mode), c.expected) << c.mode;
}

TEST(ParseMode, MalformedStrings)
{
    const std::string cases[] = {
        "",
        "9600",                 // no comma at all
        "9600,N",               // ends after its parity field
        "9600,N,",              // ends before the bits character
        "9600,N,8",             // no stop field
        "9600,N,8,",            // the skipped character, then nothing
        "9600,N,8,3",           // stop text outside the table
        "9600,N,8,1.0",
        "9600,N,8,15",
        "9600,N,8,,1",
        "9600,N,88,1",          // bits is one character: the stop text here is ",1"
        ",N,8,1",               // no baud
        "9600a,N,8,1",          // not decimal
        "-9600,N,8,1",
        "0,N,8,1",              // no speed
        "4000001,N,8,1",        // beyond any UART
        "99999999999999999999,N,8,1",
        "9600,,8,1",            // empty parity
        "9600,X,8,1",           // parity letter outside the table
        "9600,n,8,1",           // letters are upper case
        "9600,e,8,1",
        "9600,\xD0\xA7\xD0\x95\xD0\xA2\xD0\xA2,8,1",  // ЧЕТТ: the words are whole fields
        "9600,\xD7\xC5,8,1",                         // ЧЕ
        "9600,N,x,1",           // bits is a digit
        "9600\t,N,8,1",         // only blanks are removed
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseMode(c), std::nullopt) << c;
}

TEST(ParseMode, ModeStringRoundTrips)
{
    for (Parity p : {Parity::None, Parity::Even, Parity::Odd, Parity::Mark, Parity::Space})
        for (StopBits s : {StopBits::One, StopBits::OneAndHalf, StopBits::Two})
            for (int bits : {5, 6, 7, 8}) {
                const LineMode m{14400, p, bits, s};
                EXPECT_EQ(parseMode(modeString(m)), m) << modeString(m);
            }
    EXPECT_EQ(modeString({76800, Parity::None, 8, StopBits::One}), "76800,N,8,1");
    EXPECT_EQ(modeString({9600, Parity::Even, 7, StopBits::OneAndHalf}), "9600,E,7,1.5");
}

TEST(LineModeSetting, TheModulesLineModeByte)
{
    struct Case {
        std::uint8_t byte;
        const char* mode;
    };
    const Case cases[] = {
        {0x15, "9600,N,7,2"},    // the factory line: Modbus ASCII
        {0xC7, "19200,E,8,1"},   // RTU, even parity
        {0xF9, "76800,O,8,2"},   // RTU, odd parity, two stop bits
        {0x02, "1200,N,7,1"},
        {0x86, "14400,N,8,1"},
        {0x8A, "115200,N,8,1"},
        {0xA5, "9600,N,8,1"},    // odd without parity on is no parity
    };
    for (const Case& c : cases) {
        const auto line = lineModeSetting(c.byte);
        ASSERT_TRUE(line) << int{c.byte};
        EXPECT_EQ(modeString(*line), c.mode) << int{c.byte};
    }
    for (std::uint8_t unknown : {0x00, 0x01, 0x0B, 0x8F})
        EXPECT_FALSE(lineModeSetting(unknown)) << int{unknown};
}

// One decoder of the byte: a byte without a speed still tells its parity, stop bits and
// transfer mode; every speed the byte carries comes back from its code.
TEST(LineModeByte, DecodesEveryFieldAndNamesNoSpeedItDoesNotKnow)
{
    const LineModeByte unknown = decodeLineMode(0xFB);
    EXPECT_FALSE(unknown.baud.has_value());
    EXPECT_EQ(unknown.speedCode, 11);
    EXPECT_EQ(unknown.parity, Parity::Odd);
    EXPECT_EQ(unknown.stopBits, StopBits::Two);
    EXPECT_TRUE(unknown.rtu);
    for (int code = 0; code <= 15; ++code) {
        const LineModeByte byte = decodeLineMode(static_cast<std::uint8_t>(code));
        EXPECT_EQ(byte.baud.has_value(), code >= 2 && code <= 10) << code;
        if (byte.baud) {
            EXPECT_EQ(lineModeSpeedCode(*byte.baud), code);
        }
    }
    EXPECT_EQ(lineModeSpeedCode(57600), 0);
}

TEST(LineModeByte, BitsPerCharacterOfASetting)
{
    const struct {
        const char* mode;
        int bits;
    } cases[] = {{"9600,N,8,1", 10}, {"19200,E,8,1", 11}, {"9600,N,7,2", 10}, {"9600,O,7,1.5", 11}, {"4800,M,8,2", 12}};
    for (const auto& c : cases) {
        const auto line = parseMode(c.mode);
        ASSERT_TRUE(line) << c.mode;
        EXPECT_EQ(bitsPerCharacter(*line), c.bits) << c.mode;
    }
}

} // namespace
