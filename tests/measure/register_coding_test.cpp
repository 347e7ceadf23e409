#include "measure/RegisterCoding.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace measure;

TEST(RegisterCoding, RowsCarryTheQuantitiesInTheModulesOrder)
{
    EXPECT_EQ(quantityAtRow(0), Quantity::Ua);
    EXPECT_EQ(quantityAtRow(8), Quantity::Uab);
    EXPECT_EQ(quantityAtRow(14), Quantity::P);
    EXPECT_EQ(quantityAtRow(23), Quantity::Q1a);
    EXPECT_EQ(quantityAtRow(26), Quantity::f);
    EXPECT_FALSE(quantityAtRow(27));
    EXPECT_FALSE(quantityAtRow(-1));
    EXPECT_EQ(symbol(Quantity::Q1b), "Q'b");
    EXPECT_EQ(baseUnit(Quantity::Q1c), "var");
    EXPECT_EQ(baseUnit(Quantity::S), "VA");
    EXPECT_EQ(ratioPhase(Quantity::Ubc), Phase::B);
    EXPECT_EQ(ratioPhase(Quantity::Io), Phase::A);
    EXPECT_EQ(ratioPhase(Quantity::f), Phase::None);
    EXPECT_TRUE(isDirectional(Quantity::Qc));
    EXPECT_FALSE(isDirectional(Quantity::Sc));
}

TEST(RegisterCoding, TheNominalValueIsSentAsK1)
{
    // D = 65536 gives 5000 at nominal; the frequency's ten times finer.
    EXPECT_DOUBLE_EQ(codeAtNominal(65536, false), 5000.0);
    EXPECT_DOUBLE_EQ(codeAtNominal(65536, true), 50000.0);
    EXPECT_EQ(coefficientFromCodeAtNominal(5000.0, false), 65536u);
    EXPECT_EQ(coefficientFromCodeAtNominal(50000.0, true), 65536u);
    // What a Write puts into the module: 01 38 A7 and 00 1F 44.
    EXPECT_NEAR(codeAtNominal(0x0138A7, false), 6106.5, 0.1);
    EXPECT_NEAR(codeAtNominal(0x001F44, true), 6106.5, 0.1);

    struct Case {
        Quantity q;
        double x;
        double k1;
        int bytes;
        bool isSigned;
        std::int64_t code;
    };
    const Case cases[] = {
        {Quantity::Ua, 100.0 / std::sqrt(3.0), 5000, 2, false, 5000},
        {Quantity::Uab, 100.0, 5000, 2, false, 5000},
        {Quantity::Ib, 2.5, 5000, 2, false, 2500},
        {Quantity::Pa, -288.675, 5000, 2, true, -5000},
        {Quantity::P, 866.025, 1000, 2, true, 1000},
        {Quantity::f, 50.0, 50000, 2, false, 50000},
        {Quantity::f, 49.5, 50000, 2, false, 49500},
        // Beyond the register's range the code stays at its limit.
        {Quantity::f, 56.0, 61065, 2, false, 65535},
        {Quantity::Pa, -2000.0, 5000, 2, true, -32768},
        {Quantity::Pa, -10.0, 5000, 2, false, 0},
        {Quantity::f, 56.0, 61065, 4, false, 68393},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(symbol(c.q)) + " " + std::to_string(c.x));
        const std::int64_t code = encode(c.x, c.q, c.k1, c.bytes, c.isSigned);
        EXPECT_EQ(code, c.code);
        if (code != minCode(c.bytes, c.isSigned) && code != maxCode(c.bytes, c.isSigned)) {
            EXPECT_NEAR(decode(code, c.q, c.k1), c.x, nominal(c.q) / c.k1);
        }
    }
    EXPECT_TRUE(std::isnan(decode(100, Quantity::Ua, 0.0)));
}

TEST(RegisterCoding, CodesTravelBigEndianInTheirRegistersBytes)
{
    EXPECT_EQ(codeBytes(-2, 2), (std::vector<std::uint8_t>{0xFF, 0xFE}));
    EXPECT_EQ(codeBytes(0x12345678, 4), (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0x78}));
    const std::uint8_t c350[] = {0xC3, 0x50};
    EXPECT_EQ(codeFromBytes(c350, false), 50000);
    EXPECT_EQ(codeFromBytes(c350, true), -15536);
    const std::uint8_t four[] = {0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(codeFromBytes(four, true), -2);
    EXPECT_EQ(codeFromBytes(four, false), 4294967294);
    EXPECT_EQ(minCode(2, true), -32768);
    EXPECT_EQ(maxCode(3, false), 16777215);
    EXPECT_EQ(encodePlain(123.4, 1.0, 2, false), 123);
    EXPECT_DOUBLE_EQ(decodePlain(500, 2.0), 250.0);
}
