/*
 * Tests the register model: name-based row classification, unit text from descriptor format bytes,
 * the default descriptor table, C-style number parsing, address recomputation, and edits that
 * remove and restore time rows or drop the "tmd" row. Small helpers build a `RegisterMap` from
 * name, address and byte-count triples. They derive the visible `MemoryRegisterList` from it and
 * read back address columns. Each test then checks that the map and the list stay in step.
 */
#include "model/DefaultDescriptors.h"
#include "model/Numbers.h"
#include "model/RegisterMap.h"
#include "model/RegisterRules.h"
#include "model/RowClassification.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(Classification, NamesAreTestedBySubstring)
{
    struct Case {
        const char* name;
        bool time, nominal, phase;
    };
    // Lowercase "время" fails the time test, so the match is case-sensitive, and that row counts
    // as nominal-scaled instead.
    const Case cases[] = {
        {"Время (tms)", true, false, false},
        {"Время (thm)", true, false, false},
        {"Время (tmd)", true, false, false},
        {"Время (ty)", true, false, false},
        {"время (tms)", false, true, false},
        {"Частота", false, true, false},
        {"Meter", false, false, false}, // Latin "te" anywhere
        {"Wp+ (Pa)", false, false, true},
        {"Wq- total", false, false, false},
        {"Wrst", false, false, false},
        {"Напряжение (Ua)", false, true, true},
        {"Ток (Io)", false, true, true},
        {"Ток (Ia)", false, true, false},
        {"Мощность (Q'c)", false, true, true},
        {"Мощность (S)", false, true, false},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(isTimeRow(name), c.time) << c.name;
        EXPECT_EQ(isNominalScaled(name), c.nominal) << c.name;
        EXPECT_EQ(isPhaseSpecific(name), c.phase) << c.name;
    }
}

TEST(UnitText, PrefixFromFormatByteAndUnitFromRow)
{
    RegisterMap map;
    map.resetDescriptors(31);
    // Each row's format byte is at `4 * row + 3`, and bits 3-5 choose the prefix. For example,
    // 0x10 gives `(0x10 >> 3) & 7 = 2`, which is "k" for row 11's "W". Values 1 and 5 give no
    // prefix, the low three bits and 0x40 do not affect it, and the row alone chooses the unit.
    EXPECT_EQ(unitText(map, 0), "mV"); // start-up descriptors are zero: prefix "m"
    struct Case {
        int row;
        std::uint8_t format;
        const char* unit;
    };
    const Case cases[] = {{26, 0x08, "Hz"}, {11, 0x10, "kW"}, {30, 0x18, "M"}, {3, 0x0F, "V"},
                          {4, 0x20, "GA"},  {10, 0x28, "V"},  {18, 0x48, "var"}, {22, 0x40, "mVA"},
                          {25, 0x38, "var"}, {27, 0x00, "m"}};
    for (const auto& c : cases) {
        map.descriptors[4 * c.row + 3] = static_cast<char>(c.format);
        EXPECT_EQ(unitText(map, c.row), c.unit) << c.row;
    }
    // `resetDescriptors(31)` made rows 0..30 valid, so 31 and -1 are out of range.
    EXPECT_THROW(unitText(map, 31), std::invalid_argument);
    EXPECT_THROW(unitText(map, -1), std::invalid_argument);
}

TEST(DefaultDescriptors, BlocksFollowTheQuantityTable)
{
    const auto& t = defaultDescriptorTable();
    // 216 entries are eight blocks of 27 quantities, indexed `27 * block + quantity`. For example,
    // `t[27 * 4 + 3]` is quantity 3 of block 4.
    ASSERT_EQ(t.size(), 216u);
    EXPECT_EQ(t[0], (DescriptorPair{75681, 0x0A}));
    EXPECT_EQ(t[27 * 4 + 3], (DescriptorPair{28757, 0x0B}));       // Uo, block 4
    EXPECT_EQ(t[27 * 3 + 7], (DescriptorPair{65536, 0x03}));       // Io, block 3
    EXPECT_EQ(t[27 * 1 + 4], (DescriptorPair{32767, 0x09}));       // Ia, block 1
    EXPECT_EQ(t[27 * 5 + 10], (DescriptorPair{49807, 0x0B}));      // Uca, block 5
    EXPECT_EQ(t[27 * 2 + 13], (DescriptorPair{75681, 0x4A}));      // Pc, block 2
    EXPECT_EQ(t[27 * 6 + 18], (DescriptorPair{86272, 0x4B}));      // Q, block 6
    EXPECT_EQ(t[27 * 7 + 25], (DescriptorPair{14379, 0x0B}));      // Q'c, block 7
    EXPECT_EQ(t[27 * 4 + 21], (DescriptorPair{14379, 0x08}));      // Sc, block 4
    EXPECT_EQ(t[215], (DescriptorPair{6554, 0x0A}));               // f, block 7

    // Reverse bit: active and reactive powers everywhere, S in block 0 only.
    for (int k = 0; k < 216; ++k) {
        // Worked case: k = 157 gives q = 22, block 5, so there is no reverse bit, because S is
        // reversed only in block 0.
        const int q = k % 27, block = k / 27;
        const bool power = (q >= 11 && q <= 18);
        const bool reverse = power || (q == 22 && block == 0);
        EXPECT_EQ((t[static_cast<std::size_t>(k)].format & 0x40) != 0, reverse) << k;
        // Only the currents of blocks 3 and 7 carry the prefix "m".
        const bool milli = (q >= 4 && q <= 7) && (block == 3 || block == 7);
        EXPECT_EQ(((t[static_cast<std::size_t>(k)].format >> 3) & 7) == 0, milli) << k;
    }
}

TEST(Numbers, ParseLikeTheCLibrary)
{
    // `parseHex` skips leading blanks and an optional "0x", stops at the first non-hex character
    // and gives 0 if there are no digits. Overflow is clamped to 0xFFFFFFFF. `parseDecimal` clamps
    // to the int range and gives 0 for empty text. `addressText` pads to six hex digits, or four
    // in short layout, and appends a blank, but never cuts a wider value.
    EXPECT_EQ(numbers::parseHex("0x000100 "), 0x100u);
    EXPECT_EQ(numbers::parseHex(" 1fz"), 0x1Fu);
    EXPECT_EQ(numbers::parseHex("0x"), 0u);
    EXPECT_EQ(numbers::parseHex("zz"), 0u);
    EXPECT_EQ(numbers::parseHex("123456789"), 0xFFFFFFFFu);
    EXPECT_EQ(numbers::parseDecimal(" -12ab"), -12);
    EXPECT_EQ(numbers::parseDecimal(""), 0);
    EXPECT_EQ(numbers::parseDecimal("99999999999"), 2147483647);
    EXPECT_EQ(numbers::parseDecimal("-99999999999"), -2147483647 - 1);
    EXPECT_EQ(numbers::addressText(0x102, false), "0x000102 ");
    EXPECT_EQ(numbers::addressText(0x102, true), "0x0102 ");
    EXPECT_EQ(numbers::addressText(0xFFFFFFFFu, true), "0xFFFFFFFF ");
}

// rows: name, address, byte count; every row shown unless hidden
RegisterMap makeMap(std::initializer_list<std::tuple<const char*, const char*, const char*>> rows, int hidden = 0)
{
    // The last `hidden` rows get the hidden flag, since `i >= n - hidden`. With the default 0, no
    // row is hidden.
    RegisterMap map;
    int i = 0;
    const int n = static_cast<int>(rows.size());
    for (const auto& [name, address, bytes] : rows) {
        RegisterEntry e{QString::fromUtf8(name), address, bytes, "1", {}, i >= n - hidden, false};
        map.appendRow(e);
        ++i;
    }
    return map;
}

MemoryRegisterList listOf(const RegisterMap& map)
{
    // Only visible rows are appended, in map order, so list row r matches map row r only while no
    // hidden row comes before a visible one.
    MemoryRegisterList list;
    for (int r = 0; r < map.rowCount(); ++r)
        if (!map.entry(r).hidden) insertListRow(list, list.count(), map.entry(r));
    return list;
}

QStringList addresses(const RegisterMap& map)
{
    QStringList out;
    for (int r = 0; r < map.rowCount(); ++r) out << map.field(r, RegisterMap::Address);
    return out;
}

TEST(RecomputeAddresses, EachRowStartsWhereThePreviousEndsInCells)
{
    struct Case {
        int cellSize;
        int shortLayout;
        QStringList expected;
    };
    // Each row's address is the previous address plus its byte count divided by the cell size,
    // rounded up. Only the first row keeps its own text, with no trailing blank. With cell size 2:
    // "a" has 4 bytes, 2 cells, so 0x102; "b" 0x103; "c" has 1 byte, which rounds to 1 cell, so
    // 0x104.
    const Case cases[] = {
        {2, 0, {"0x000100", "0x000102 ", "0x000103 ", "0x000104 "}},
        {1, 0, {"0x000100", "0x000104 ", "0x000106 ", "0x000107 "}},
        {4, 1, {"0x000100", "0x0101 ", "0x0102 ", "0x0103 "}},
    };
    for (const auto& c : cases) {
        RegisterMap map = makeMap({{"a", "0x000100", "4"}, {"b", "0x0", "2"}, {"c", "0x0", "1"}, {"d", "0x0", "4"}});
        MemoryRegisterList list = listOf(map);
        InterfaceSettings s;
        s.cellSize = static_cast<std::uint8_t>(c.cellSize);
        s.shortLayout = c.shortLayout;
        recomputeAddresses(s, map, list);
        EXPECT_EQ(addresses(map), c.expected) << c.cellSize;
        for (int r = 1; r < 4; ++r) EXPECT_EQ(list.text(r, RegisterList::Address), c.expected[r]);
    }
}

TEST(RecomputeAddresses, LeavesHiddenTailAloneAndReadsByteCountsInDecimal)
{
    RegisterMap map = makeMap({{"a", "0x10", "10"}, {"b", "0x0", "2"}, {"h1", "0x777", "2"}, {"h2", "0x888", "2"}}, 2);
    MemoryRegisterList list = listOf(map);
    ASSERT_EQ(list.count(), 2);
    InterfaceSettings s;
    s.cellSize = 2;
    recomputeAddresses(s, map, list);
    // "10" is read as decimal, so 10 bytes over 2-byte cells is 5 cells: 0x10 + 5 = 0x15. Read as
    // hex it would be 16 bytes and 0x18. The hidden rows keep their addresses.
    EXPECT_EQ(addresses(map), (QStringList{"0x10", "0x000015 ", "0x777", "0x888"}));

    s.cellSize = 0;
    EXPECT_THROW(recomputeAddresses(s, map, list), std::invalid_argument);
    RegisterMap empty;
    // With no rows, the zero cell size does not throw.
    EXPECT_NO_THROW(recomputeAddresses(s, empty, list));
}

TEST(TimeRows, LeaveTheListUnderIecAndComeBackAtTheirRowPositions)
{
    RegisterMap map = makeMap({{"Ua", "0x0", "2"},
                               {"Время (tms)", "0x1", "4"},
                               {"Ub", "0x3", "2"},
                               {"Время (ty)", "0x4", "2"},
                               {"Время (thm)", "0x5", "2"},
                               {"Время (tmd)", "0x6", "2"}});
    MemoryRegisterList list = listOf(map);
    // Only the list loses the four time rows; the map keeps all six.
    removeTimeRowsFromList(list);
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.text(1, RegisterList::Name), "Ub");
    EXPECT_EQ(map.rowCount(), 6);

    // The time rows go back at their map positions with the map's name and address, and are
    // selected with param 0.
    EXPECT_TRUE(restoreTimeRowsToList(map, list));
    ASSERT_EQ(list.count(), 6);
    for (int r = 0; r < 6; ++r) {
        EXPECT_EQ(list.text(r, RegisterList::Name), map.field(r, RegisterMap::Name));
        EXPECT_EQ(list.text(r, RegisterList::Address), map.field(r, RegisterMap::Address));
    }
    EXPECT_TRUE(list.isSelected(1));
    EXPECT_EQ(list.param(1), 0);
    // With time rows already shown nothing is inserted, also when "Время (tms)" is not
    // among them.
    EXPECT_FALSE(restoreTimeRowsToList(map, list));
    EXPECT_EQ(list.count(), 6);
    list.removeRow(1);
    // Any time row already listed blocks the restore, even with "Время (tms)" removed, so the
    // count stays 5.
    EXPECT_FALSE(restoreTimeRowsToList(map, list));
    EXPECT_EQ(list.count(), 5);
}

RegisterMap fifteenRows()
{
    RegisterMap map;
    for (int r = 0; r < 15; ++r) {
        const QString name = r == 4 ? QString("Время (tmd)") : QString("R%1").arg(r);
        // Rows are 2 bytes at consecutive addresses 0x100 + r, "tmd" is row 4, and rows 13-14 are
        // hidden, so the visible list has 13 rows.
        map.appendRow({name, numbers::addressTextNoBlank(0x100 + r, false), "2", "", {}, r >= 13, false});
    }
    return map;
}

TEST(DropTmdRow, RemovesTheRowElevenFromTheEndAndPullsTheNextAddressBack)
{
    RegisterMap map = fifteenRows();
    MemoryRegisterList list = listOf(map);
    InterfaceSettings s;
    s.line2Present = 1;
    // With 15 rows, the eleventh from the end is row 4, the "tmd" row. It leaves both the map and
    // the list. R5 takes position 4, and its address is pulled back by one, from 0x105 to 0x104.
    // The hidden flags shrink with the rows and keep both hidden entries.
    dropTmdRow(s, map, list);
    ASSERT_EQ(map.rowCount(), 14);
    ASSERT_EQ(list.count(), 12);
    EXPECT_EQ(map.field(4, RegisterMap::Name), "R5");
    EXPECT_EQ(map.field(4, RegisterMap::Address), "0x000104");
    EXPECT_EQ(list.text(4, RegisterList::Name), "R5");
    EXPECT_EQ(list.text(4, RegisterList::Address), "0x000104");
    EXPECT_EQ(map.hiddenFlags.size(), 14);
    EXPECT_EQ(map.hiddenFlags.count(char(1)), 2);
}

TEST(DropTmdRow, ChangesNothingWithoutSecondLineOrTmdRow)
{
    InterfaceSettings s;
    RegisterMap map = fifteenRows();
    MemoryRegisterList list = listOf(map);
    const RegisterMap before = map;
    dropTmdRow(s, map, list); // line2Present 0
    // Without `line2Present`, neither the map nor the list changes.
    EXPECT_EQ(map.rows, before.rows);
    EXPECT_EQ(list.count(), 13);

    s.line2Present = 1;
    list.removeRow(4);
    // Only the list is searched for "tmd", so removing it there is enough to stop the drop, even
    // though the map still holds the row.
    dropTmdRow(s, map, list); // no "tmd" in the list
    EXPECT_EQ(map.rows, before.rows);
    EXPECT_EQ(map.hiddenFlags, before.hiddenFlags);
}

TEST(DropTmdRow, RemovesTheTmdRowWhereverItStands)
{
    // Twelve rows: the eleventh from the end is row 1, the tmd row is row 4.
    RegisterMap map;
    for (int r = 0; r < 12; ++r)
        map.appendRow({r == 4 ? QString("Время (tmd)") : QString("R%1").arg(r), numbers::addressTextNoBlank(0x200 + 2 * r, false),
                       "2", "", {}, false, false});
    MemoryRegisterList list = listOf(map);
    InterfaceSettings s;
    s.line2Present = 1;
    dropTmdRow(s, map, list);
    ASSERT_EQ(map.rowCount(), 11);
    EXPECT_EQ(map.field(1, RegisterMap::Name), "R1");
    EXPECT_EQ(map.field(4, RegisterMap::Name), "R5");
    // The row eleven from the end (R1) stays, and the "tmd" row at 4 goes. R5 moves from 0x20A to
    // 0x209: back by one, not to the removed row's 0x208.
    EXPECT_EQ(map.field(4, RegisterMap::Address), "0x000209");
    EXPECT_EQ(list.text(4, RegisterList::Name), "R5");
    EXPECT_EQ(list.text(4, RegisterList::Address), "0x000209");
    EXPECT_EQ(map.hiddenFlags.size(), 11);
}

TEST(DropTmdRow, ListedTmdRowMissingFromTheRowsIsAnInvalidArgument)
{
    RegisterMap map = makeMap({{"a", "0x1", "2"}, {"b", "0x2", "2"}});
    MemoryRegisterList list = listOf(map);
    list.setText(1, RegisterList::Name, "Время (tmd)");
    InterfaceSettings s;
    s.line2Present = 1;
    // The list names a "tmd" row that the map lacks. The call throws before any change, so both
    // counts stay 2.
    EXPECT_THROW(dropTmdRow(s, map, list), std::invalid_argument);
    EXPECT_EQ(map.rowCount(), 2);
    EXPECT_EQ(list.count(), 2);
}

TEST(RegisterMap, BoundsAreChecked)
{
    RegisterMap map = makeMap({{"a", "0x1", "2"}});
    // One row stores four texts in `rows`, so text index 4 is out of range. `makeMap` set no
    // descriptors, so `formatByte(0)` throws too.
    EXPECT_THROW(map.text(4), std::invalid_argument);
    EXPECT_THROW(map.setText(-1, "x"), std::invalid_argument);
    EXPECT_THROW(map.removeRowTexts(1), std::invalid_argument);
    EXPECT_THROW(map.formatByte(0), std::invalid_argument);
    EXPECT_EQ(map.rows.size(), 4);
    MemoryRegisterList list;
    // Unlike `RegisterMap`, out-of-range list access does not throw: it reads as empty text, and
    // writes or removals do nothing.
    EXPECT_EQ(list.text(3, 0), "");
    list.setText(3, 0, "x");
    list.removeRow(0);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.firstSelectedRow(), -1);
}

} // namespace
