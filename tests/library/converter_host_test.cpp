// The value converter through the real libpelmora.so.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "HostLibrary.h"

namespace {

// Each test gets a fresh converter from the factory, and the unique_ptr deletes it when the test
// ends, so scale settings never carry over.
struct Converter : ::testing::Test {
    std::unique_ptr<Pelmora> pelmora{HostLibrary::get().createPelmora()};
};

CStringArray strings(std::initializer_list<const char*> list)
{
    CStringArray a;
    for (const char* s : list)
        a.Add(CString(s));
    return a;
}

std::vector<std::string> toVector(const CStringArray& a)
{
    std::vector<std::string> v;
    for (const CString& s : a)
        v.push_back(s.str());
    return v;
}

TEST_F(Converter, StartsWithItsNominalValues)
{
    ASSERT_TRUE(pelmora);
    EXPECT_DOUBLE_EQ(pelmora->nominalPhaseVoltage, 57.735);
    EXPECT_DOUBLE_EQ(pelmora->nominalCurrent, 5.0);
    EXPECT_EQ(pelmora->nominalCode, 5000);
    EXPECT_TRUE(pelmora->rawBytes.IsEmpty());
}

// count bytes are read big-endian from start. When divide is set, the result is divided by the
// coefficient text and rounded.
struct ExtractCase {
    const char* what;
    std::uint8_t count, start;
    std::vector<std::uint8_t> bytes;
    const char* coefficient;
    bool divide;
    std::int32_t expected;
};

TEST_F(Converter, ExtractValue)
{
    // Worked cases: {0x01,0x02} gives 0x0102 = 258, and divided by 10 gives 25.8, which rounds to
    // 26. With five bytes 09 00 00 01 00, only 00 00 01 00 = 256 survives. Starting at 255 in 256
    // bytes, the read takes byte 255 then byte 0. "  2.5abc" divides 100 by 2.5 to give 40. A
    // near-zero coefficient sends the quotient past the int32 range, so the result saturates.
    const ExtractCase cases[] = {
        {"two bytes big-endian", 2, 0, {0x01, 0x02}, "1", false, 258},
        {"from a start position", 2, 1, {0x01, 0x02, 0x03}, "1", false, 515},
        {"divided and rounded", 2, 0, {0x01, 0x02}, "10", true, 26},
        {"four bytes are signed", 4, 0, {0xFF, 0xFF, 0xFF, 0xFE}, "1", false, -2},
        {"stops at the array's end", 3, 0, {0x07}, "1", false, 7},
        {"only the last four bytes count", 5, 0, {0x09, 0x00, 0x00, 0x01, 0x00}, "1", false, 256},
        {"position wraps at 256", 2, 255, std::vector<std::uint8_t>(256, 0x01), "1", false, 0x0101},
        {"coefficient text read as a C prefix", 2, 0, {0x00, 0x64}, "  2.5abc", true, 40},
        {"exact half rounds to even", 1, 0, {0x05}, "2", true, 2},
        {"negative divided", 4, 0, {0xFF, 0xFF, 0xFF, 0x9C}, "10", true, -10},
        {"coefficient zero leaves the value undivided", 2, 0, {0x01, 0x02}, "0", true, 258},
        {"coefficient that is not a number counts as zero", 2, 0, {0x01, 0x02}, "abc", true, 258},
        {"inf is not a decimal number", 2, 0, {0x01, 0x02}, "inf", true, 258},
        {"tiny coefficient that overflows the quotient", 4, 0, {0x7F, 0xFF, 0xFF, 0xFF}, "1e-320", true, 0x7FFFFFFF},
    };
    for (const ExtractCase& c : cases) {
        const CByteArray bytes(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(pelmora->extractValue(c.count, c.start, bytes, strings({c.coefficient}), 0, c.divide), c.expected)
            << c.what;
    }
}

TEST_F(Converter, ExtractValueWithACoefficientIndexOutsideTheListRaises)
{
    // With a single coefficient, both index 1 and index -1 fall outside it once division is asked
    // for.
    EXPECT_THROW(pelmora->extractValue(2, 0, bytes({1, 2}), strings({"1"}), 1, true), CInvalidArgException);
    EXPECT_THROW(pelmora->extractValue(2, 0, bytes({1, 2}), strings({"1"}), -1, true), CInvalidArgException);
    // Without division the coefficients are not read.
    EXPECT_EQ(pelmora->extractValue(2, 0, bytes({1, 2}), CStringArray(), 5, false), 258);
}

TEST_F(Converter, RoundValueByTheFirstDecimal)
{
    // Ties go away from zero here (2.5 gives 3, -2.5 gives -3), unlike extractValue's exact half
    // (5 / 2 gives 2). Values beyond int32 saturate at either end.
    const std::pair<double, std::int32_t> cases[] = {
        {2.45, 2}, {2.5, 3}, {7.0, 7}, {57734.99, 57735}, {0.0, 0}, {-2.45, -2}, {-2.5, -3}, {1e12, 2147483647}, {-1e12, -2147483647 - 1},
    };
    for (auto [x, expected] : cases)
        EXPECT_EQ(pelmora->roundValue(x), expected) << x;
}

TEST_F(Converter, PhaseVoltageThroughBothPasses)
{
    // Raw 0x1388 = 5000 times 0.011547 gives 57.735. With scaling off, the same description leaves
    // the plain register value 5000. Each description is a triple: a text holding the name, an
    // empty field, and a byte count.
    pelmora->phaseVoltageScale = 0.011547;
    pelmora->rawBytes = bytes({0x13, 0x88});
    CStringArray values = strings({"?"});
    pelmora->convert(strings({"Напряжение фазы A (Ua)", "", "2"}), strings({"(Ua"}), values, strings({"1"}), true);
    EXPECT_EQ(toVector(values), std::vector<std::string>{"57.735"});

    pelmora->convert(strings({"Напряжение фазы A (Ua)", "", "2"}), strings({"(Ua"}), values, strings({"1"}), false);
    EXPECT_EQ(toVector(values), std::vector<std::string>{"5000"});
}

TEST_F(Converter, SixteenBitCutIsUnsignedOnlyForNamesBeginningWithF)
{
    // 0xC350 read unsigned is 50000; read signed it is 50000 - 65536 = -15536.
    pelmora->rawBytes = bytes({0xC3, 0x50, 0xC3, 0x50});
    CStringArray values = strings({"", ""});
    pelmora->convert(strings({"(f)", "", "2", "(Pa)", "", "2"}), strings({"f", "Pa"}), values, strings({"1", "1"}), false);
    EXPECT_EQ(toVector(values), (std::vector<std::string>{"50000", "-15536"}));
}

TEST_F(Converter, FirstPassReadsRegistersAsOneRunAndDividesWhenScaling)
{
    // Ua is 0x000A = 10 times 1.0. Ia is 0x00000064 = 100, divided by 10 and times 0.5, giving 5.
    // P is read at offset 2 + 4 = 6 as 0x0014 = 20, times 2.0, giving 40.
    pelmora->rawBytes = bytes({0x00, 0x0A, 0x00, 0x00, 0x00, 0x64, 0x00, 0x14});
    pelmora->phaseVoltageScale = 1.0;
    pelmora->currentScale = 0.5;
    pelmora->totalPowerScale = 2.0;
    pelmora->phasePowerScale = 3.0;
    pelmora->lineVoltageScale = 10.0;
    // Ua (2 bytes), Ia (4 bytes, coefficient 10), P (2 bytes): P is read from offset 6.
    const CStringArray descriptions = strings({"U (Ua)", "", "2", "I (Ia)", "", "4", "Total (P)", "", "2"});
    CStringArray values = strings({"", "", ""});
    pelmora->convert(descriptions, strings({"Ua", "Ia", "P"}), values, strings({"1", "10", "1"}), true);
    EXPECT_EQ(toVector(values), (std::vector<std::string>{"10.000", "5.000", "40.000"}));
}

TEST_F(Converter, SecondPassRulesByName)
{
    struct Rule {
        const char* name;
        const char* value;
        const char* expected;
    };
    // Distinct scales make each expected text show which rule fired. For example, Pa gives -3 × 7
    // = -21, and f gives 50000 / 1000 = 50. (Ua at 0.0004 gives 0.0008, printed with three
    // decimals as 0.001.
    pelmora->phaseVoltageScale = 2.0;
    pelmora->lineVoltageScale = 3.0;
    pelmora->currentScale = 5.0;
    pelmora->phasePowerScale = 7.0;
    pelmora->totalPowerScale = 11.0;
    const Rule rules[] = {
        {"(Ua", "1", "2.000"},       {"(Uab", "1", "3.000"}, // line names contain "Ua" too: the later rule wins
        {"Ua", "1", "1.000"},        // phase names are three characters long
        {"Uca", "1", "3.000"},       {"Uaa1", "1", "1.000"},
        {"Ib", "1", "5.000"},        {"Qc", "1", "7.000"},   {"S", "1", "11.000"},
        {"f", "50000", "50.000"},    {"Nout", "1", "2.000"}, {"Temp", "12", "12.000"},
        {"Pa", "-3", "-21.000"},     {"(Ua", "0.0004", "0.001"},
    };
    for (const Rule& r : rules) {
        CStringArray values = strings({r.value});
        // A description that no name matches: only the second pass touches the value.
        pelmora->convert(strings({"(none)", "", "2"}), strings({r.name}), values, strings({"1"}), true);
        EXPECT_EQ(values[0].str(), r.expected) << r.name;
    }
}

// A Qt host switches LC_NUMERIC to the user's locale; value texts still use a point.
TEST_F(Converter, ReadsAndWritesAPointWhateverTheHostsLocale)
{
    // The saved name is copied into Restore, whose destructor resets LC_NUMERIC even when an
    // ASSERT below returns early.
    const char* before = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = before ? before : "C";
    struct Restore {
        std::string locale;
        ~Restore() { std::setlocale(LC_NUMERIC, locale.c_str()); }
    } restore{saved};
    // The build compiles ru_RU.UTF-8 into its own folder and the test runs with LOCPATH there.
    const char* locpath = std::getenv("LOCPATH");
    ASSERT_NE(std::setlocale(LC_NUMERIC, "ru_RU.UTF-8"), nullptr)
        << "ru_RU.UTF-8 is not available (LOCPATH=" << (locpath ? locpath : "unset") << ")";
    const std::lconv* numeric = std::localeconv();
    ASSERT_TRUE(numeric && std::string(numeric->decimal_point) == ",") << "ru_RU.UTF-8 has no decimal comma";

    pelmora->phaseVoltageScale = 1.0;
    CStringArray values = strings({"2.5"});
    // Under a comma locale, "2.5" must still parse as 2.5 and print as "2.500". The coefficient
    // "2.5" must still divide 100 into 40.
    pelmora->convert(strings({"(x)", "", "2"}), strings({"(Ua"}), values, strings({"1"}), true);
    EXPECT_EQ(values[0].str(), "2.500");
    EXPECT_EQ(pelmora->extractValue(1, 0, bytes({100}), strings({"2.5"}), 0, true), 40);
}

TEST_F(Converter, UnmatchedFirstTripleLeavesEveryValueAndSkipsTheRest)
{
    // The first triple's "(Zz)" matches no name, and the values stay as given. "Ua", which a later
    // triple would match, stays "a" too.
    pelmora->rawBytes = bytes({0x00, 0x01});
    CStringArray values = strings({"a", "b"});
    pelmora->convert(strings({"(Zz)", "", "2", "(Ua)", "", "2"}), strings({"Ua", "Ub"}), values, strings({"1", "1"}), false);
    EXPECT_EQ(toVector(values), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Converter, ListsTooShortRaiseAndKeepWhatWasWritten)
{
    // In each throwing call, values filled before the failure stay written. Ua's 0x0001 becomes
    // "1", while the second value, whose coefficient is missing, keeps "y".
    pelmora->rawBytes = bytes({0x00, 0x01, 0x00, 0x02});
    // values shorter than names
    CStringArray values = strings({"x"});
    EXPECT_THROW(pelmora->convert(strings({"(Ua)", "", "2", "(Ub)", "", "2"}), strings({"Ua", "Ub"}), values,
                                  strings({"1", "1"}), false),
                 CInvalidArgException);
    EXPECT_EQ(values[0].str(), "1");
    // a matching last triple cut short
    values = strings({"x"});
    EXPECT_THROW(pelmora->convert(strings({"(Ua)", ""}), strings({"Ua"}), values, strings({"1"}), false), CInvalidArgException);
    // coefficients shorter than the register index, when dividing
    values = strings({"x", "y"});
    EXPECT_THROW(pelmora->convert(strings({"(Ua)", "", "2", "(Ub)", "", "2"}), strings({"Ua", "Ub"}), values, strings({"1"}), true),
                 CInvalidArgException);
    EXPECT_EQ(values[0].str(), "1");
    EXPECT_EQ(values[1].str(), "y");
}

} // namespace
