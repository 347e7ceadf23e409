// Opening and saving a configuration through the model, without widgets.
#include "DatBytes.h"
#include "files/ConfigurationFile.h"
#include "model/MemoryMainForm.h"
#include "model/RegisterRules.h"
#include "model/RowClassification.h"

#include <gtest/gtest.h>

namespace {

// A failed read is recorded as a test failure with the reader's English error text. The default
// dat::File is returned so the calling test can go on.
dat::File parse(const QByteArray& bytes)
{
    const dat::ReadResult r = dat::read(bytes);
    EXPECT_TRUE(r.file) << dat::describeEn(r.error).toStdString();
    return r.file.value_or(dat::File{});
}

// Collects one column of every list row, in list order.
QStringList listColumn(MemoryMainForm& form, int column)
{
    QStringList texts;
    for (int r = 0; r < form.registerList().count(); ++r)
        texts << form.registerList().text(r, column);
    return texts;
}

// A standard file: three listed registers, one hidden; groups 5, none and 255.
QByteArray standardFile()
{
    // The fourth record's hidden value is 0x100, so only three registers are listed and three
    // group bytes follow the IEC block. As in the other test file, address low byte 44 and high
    // byte 1 give device address 300.
    return DatBytes()
        .u32(8561)
        .u8(4)
        .record("Действующее значение напряжения (Ua)", "0x000000", "2", 0, "1.000")
        .record("Частота", "0x000001", "2", 0, "1.000")
        .record("Wp+ (Q'a)", "0x000002", "4", 0, "2.500")
        .record("Время (tms)", "0x000004", "4", 0x100, "1.000")
        .line(44, 0xF9, 2, 0x20)
        .iec(1, 2, 3, 21, 2, 1, 5, 0)
        .bytes({25, 20, 19});
}

TEST(OpenConfiguration, StandardFileFillsSettingsRowsListAndLists)
{
    MemoryMainForm form;
    loadConfiguration(parse(standardFile()), form);
    const InterfaceSettings& s = form.settings();
    const RegisterMap& map = form.registers();

    EXPECT_EQ(s.deviceId, 8561u);
    EXPECT_EQ(s.deviceAddress, 300); // low byte 44 + high byte 1
    EXPECT_EQ(s.cellSize, 2);
    EXPECT_EQ(s.wiring, 0x20);
    EXPECT_EQ(s.wiringChoice, 0);
    EXPECT_EQ(s.protocol, 1);
    EXPECT_EQ(s.asduAddressSize, 2);
    EXPECT_EQ(s.ioaSize, 3);
    EXPECT_EQ(s.asduType, 21);
    EXPECT_EQ(s.cotSize, 2);
    EXPECT_EQ(s.e5Options, 5);
    // e5Options 5 is 0b101. Bit 0 gives Fc0 and bit 2 gives Fc9; bit 1, clear here, is Fc11. The
    // IEC cut-short test reads 3 as Fc11 set, and the save test turns Fc11 alone into 2.
    EXPECT_EQ(s.useE5ForFc0, 1);
    EXPECT_EQ(s.useE5ForFc11, 0);
    EXPECT_EQ(s.useE5ForFc9, 1);
    EXPECT_EQ(s.returnAsdu, 0);
    EXPECT_EQ(s.shortLayout, 0);

    // line mode 0xF9: RTU, odd parity, two stop bits, 76800
    EXPECT_EQ(form.selector(ctl::speed).currentText(), "76800");
    EXPECT_EQ(form.selector(ctl::parity).currentText(), "НЕЧЕТ");
    EXPECT_EQ(form.selector(ctl::stop).currentText(), "2");
    EXPECT_EQ(form.selector(ctl::protocol).currentText(), "МЭК-101");
    EXPECT_EQ(form.selector(ctl::asduType).currentText(), "21");
    EXPECT_EQ(form.selector(ctl::asduAddressSize).currentText(), "2");
    EXPECT_EQ(form.selector(ctl::ioaSize).currentText(), "3");
    EXPECT_EQ(form.selector(ctl::cotSize).currentText(), "2");

    // rows keep the names as stored and all four registers; the list the shown three
    EXPECT_EQ(map.rows, (QStringList{"Действующее значение напряжения (Ua)", "0x000000", "2", "5000",
                                     "Частота", "0x000001", "2", "50000",
                                     "Wp+ (Q'a)", "0x000002", "4", "2.500",
                                     "Время (tms)", "0x000004", "4", ""}));
    EXPECT_EQ(map.hiddenFlags, QByteArray("\x00\x00\x00\x01", 4));
    // The list names are derived from the stored ones, as these expectations show, while the map
    // rows keep them as stored.
    EXPECT_EQ(listColumn(form, RegisterList::Name), (QStringList{"Напряжение (Ua)", "Частота", "Wp+ (Qfa)"}));
    EXPECT_EQ(listColumn(form, RegisterList::Address), (QStringList{"0x000000", "0x000001", "0x000002"}));
    EXPECT_EQ(listColumn(form, RegisterList::K1), (QStringList{"5000", "50000", "2.500"}));
    // Only listed registers get group bytes: 25, 20 and 19 show as "5", empty and "255".
    EXPECT_EQ(listColumn(form, RegisterList::Group), (QStringList{"5", "", "255"}));
    const MemoryRegisterList& list = form.memoryList();
    EXPECT_EQ(list.param(0), 1);
    EXPECT_EQ(list.param(1), 0);
    EXPECT_EQ(list.param(2), 0); // "(Qfa)" is not a per-phase marker any more
    // Every row that a load puts into the list is selected.
    for (int r = 0; r < list.count(); ++r)
        EXPECT_TRUE(list.isSelected(r));

    // no second-line block: its defaults
    EXPECT_EQ(s.line2Present, 0);
    EXPECT_EQ(s.line2Address, 2);
    EXPECT_EQ(s.line2Protocol, 4);
    EXPECT_EQ(form.selector(ctl::protocol2).currentText(), "ZezOdu");
    EXPECT_EQ(form.selector(ctl::speed2).currentText(), "19200");
    EXPECT_EQ(form.selector(ctl::parity2).currentText(), "ЧЕТ");
    EXPECT_EQ(form.selector(ctl::stop2).currentText(), "1");
    // Six three-byte ratio entries, each 0, 0, 1, which the form shows as ratio 1.
    EXPECT_EQ(s.transformerRatios, QByteArray("\0\0\1\0\0\1\0\0\1\0\0\1\0\0\1\0\0\1", 18));
    EXPECT_EQ(form.text(ctl::voltageRatioA), "1");
    EXPECT_EQ(form.text(ctl::currentRatioC), "1");
    // three listed non-time rows: reverse flags from default pairs 0, 1, 2; zero descriptors
    EXPECT_EQ(map.reverseFlags, QByteArray(3, '\0'));
    EXPECT_EQ(map.descriptors, QByteArray(12, '\0'));
    // Two limits per listed non-time row, so three rows give six values.
    EXPECT_EQ(map.limits, (QVector<std::uint16_t>{500, 5500, 49500, 50500, 500, 5500}));
    // The form's recorded calls, in order.
    EXPECT_EQ(form.calls, (QStringList{"line2ControlsOff()", "refreshProtocolControls()", "exchangeData(false)"}));
}

// Only the record with hidden value 0 is listed. The other three stay in the map with flags 0x01,
// 0x05 and 0xFF. No IEC block follows the line block, so this is a short file.
TEST(OpenConfiguration, HiddenValuesKeepTheirLowByteAndStayHidden)
{
    DatBytes b;
    b.u32(1).u8(4);
    const std::uint32_t hidden[] = {0, 0x100, 5, 0x1FF};
    for (std::uint32_t h : hidden)
        b.record("R", "0x0000", "2", h, "1.000");
    b.line(1, 21, 2, 16);
    MemoryMainForm form;
    loadConfiguration(parse(b), form);
    EXPECT_EQ(form.registerList().count(), 1);
    EXPECT_EQ(form.registers().rowCount(), 4);
    EXPECT_EQ(form.registers().hiddenFlags, QByteArray("\x00\x01\x05\xFF", 4));
}

// With no IEC block, the protocol comes from the line mode alone: 21 gives MODBUS ASCII with code
// 255, and 0xC7 gives MODBUS RTU with code 0. addressHigh is preset to 3 to show that it is not
// added to the address.
TEST(OpenConfiguration, ShortFileTakesModbusByItsLineModeAndTheDefaults)
{
    struct Case {
        std::uint8_t lineMode;
        const char* protocolText;
        std::uint8_t protocol;
    };
    const Case cases[] = {{21, "MODBUS ASCII", 255}, {0xC7, "MODBUS RTU", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocolText);
        const QByteArray bytes =
            DatBytes().u32(8561).u8(1).record("Ток (Ia)", "0x0010", "2", 0, "1.000").line(44, c.lineMode, 1, 16);
        MemoryMainForm form;
        form.settings().addressHigh = 3;
        loadConfiguration(parse(bytes), form);
        const InterfaceSettings& s = form.settings();
        EXPECT_EQ(s.shortLayout, 1);
        EXPECT_EQ(s.protocol, c.protocol);
        EXPECT_EQ(form.selector(ctl::protocol).currentText(), c.protocolText);
        EXPECT_EQ(s.deviceAddress, 44); // no high byte in a short file
        EXPECT_EQ(s.wiringChoice, 1);
        EXPECT_EQ(form.calls, (QStringList{"switchToModbus(false)", "line2ControlsOff()", "refreshProtocolControls()",
                                           "exchangeData(false)"}));
        // and it saves as the short layout again, byte for byte
        EXPECT_EQ(dat::write(storeConfiguration(form)), bytes);
    }
}

// Only one of the two group bytes is present, so the file counts as short. The block's address
// high byte 9 is not applied: the address is 7, not 7 + 9 × 256. 23 shows as group "3", and the
// second listed row gets no group.
TEST(OpenConfiguration, IecBlockCutShortKeepsWhatWasRead)
{
    const QByteArray bytes = DatBytes()
                                 .u32(8561)
                                 .u8(2)
                                 .record("A", "0x0000", "2", 0, "1.000")
                                 .record("B", "0x0001", "2", 0, "1.000")
                                 .line(7, 0x85, 2, 16)
                                 .iec(1, 2, 1, 143, 2, 9, 3, 0)
                                 .u8(23); // one of two group bytes
    MemoryMainForm form;
    loadConfiguration(parse(bytes), form);
    const InterfaceSettings& s = form.settings();
    EXPECT_EQ(s.shortLayout, 1);
    EXPECT_EQ(s.protocol, 1);          // as read, although the list shows MODBUS RTU
    EXPECT_EQ(form.selector(ctl::protocol).currentText(), "MODBUS RTU");
    EXPECT_EQ(s.asduAddressSize, 2);
    EXPECT_EQ(s.asduType, 143);
    EXPECT_EQ(s.e5Options, 3);
    EXPECT_EQ(s.useE5ForFc11, 1);
    EXPECT_EQ(s.returnAsdu, 0);
    EXPECT_EQ(s.deviceAddress, 7);
    EXPECT_EQ(listColumn(form, RegisterList::Group), (QStringList{"3", ""}));
}

// After the three group bytes come, in order: a zero byte, eight descriptor bytes, eighteen ratio
// bytes, four limits, the second line's address 17, 0x15 and protocol 255. 0x15 is 21, the same
// byte that the empty-map save writes for 9600, no parity and two stop bits, which is what the
// second line's selectors show here.
TEST(OpenConfiguration, ExtendedFileFillsTheSecondLine)
{
    const QByteArray bytes = DatBytes()
                                 .u32(8562)
                                 .u8(3)
                                 .record("Ua", "0x000000", "2", 0, "1.000")
                                 .record("Время (tmd)", "0x000001", "4", 0, "1.000")
                                 .record("Частота", "0x000003", "2", 0, "1.000")
                                 .line(1, 0xC7, 2, 16)
                                 .iec(1, 1, 2, 10, 1, 0, 0, 1)
                                 .bytes({20, 20, 20})
                                 .u8(0)
                                 .bytes({0x01, 0x00, 0x00, 0x4A, 0x00, 0x19, 0x9A, 0x0A})
                                 .bytes({0, 0, 10, 0, 0, 10, 0, 0, 10, 0, 0, 20, 0, 0, 20, 0, 0, 20})
                                 .u16(100).u16(200).u16(49000).u16(51000)
                                 .u16(17)
                                 .u8(0x15)
                                 .u8(255);
    MemoryMainForm form;
    loadConfiguration(parse(bytes), form);
    const InterfaceSettings& s = form.settings();
    const RegisterMap& map = form.registers();
    EXPECT_EQ(s.line2Present, 1);
    EXPECT_EQ(s.line2Address, 17);
    EXPECT_EQ(s.line2Protocol, 255);
    EXPECT_EQ(form.selector(ctl::protocol2).currentText(), "MODBUS ASCII");
    EXPECT_EQ(form.selector(ctl::speed2).currentText(), "9600");
    EXPECT_EQ(form.selector(ctl::stop2).currentText(), "2");
    EXPECT_EQ(form.selector(ctl::parity2).currentText(), "НЕТ");
    // Two non-time rows, since the tmd row is a time row, give 4 descriptor bytes, one reverse
    // flag and two limits each: 8, 2 and 4.
    EXPECT_EQ(map.descriptors, QByteArray("\x01\x00\x00\x4A\x00\x19\x9A\x0A", 8));
    EXPECT_EQ(map.reverseFlags, QByteArray("\x01\x00", 2));
    EXPECT_EQ(map.limits, (QVector<std::uint16_t>{100, 200, 49000, 51000}));
    EXPECT_EQ(s.transformerRatios, QByteArray("\0\0\x0A\0\0\x0A\0\0\x0A\0\0\x14\0\0\x14\0\0\x14", 18));
    EXPECT_TRUE(form.calls.contains("line2ControlsOn()"));
}

TEST(OpenConfiguration, SurplusGroupBytesAfterHiddenRowsAreReadAsTheSecondLineBlock)
{
    // Files from older writers carry one group byte per record, also for hidden ones.
    DatBytes b;
    // One record is hidden, so only one group byte belongs to the IEC block. The extra 20 is left
    // in rest and is not read as a second-line block.
    b.u32(8561).u8(2).record("A", "0x0000", "2", 0, "1.000").record("H", "0x0001", "2", 1, "1.000");
    b.line(1, 21, 2, 16).iec(255, 1, 2, 10, 1, 0, 0, 1).bytes({26, 20});
    const dat::File file = parse(b);
    EXPECT_EQ(file.iec->groupBytes, QByteArray("\x1A"));
    EXPECT_EQ(file.rest, QByteArray("\x14"));
    MemoryMainForm form;
    loadConfiguration(file, form);
    EXPECT_EQ(listColumn(form, RegisterList::Group), QStringList{"6"});
    EXPECT_EQ(form.settings().line2Present, 0);
}

// A model to save: settings of a standard file and three registers, one of them hidden.
void fillForSave(MemoryMainForm& form)
{
    // Settings and selectors such as the ASDU type and line speed are both filled, because
    // storeConfiguration reads from both.
    InterfaceSettings& s = form.settings();
    s.deviceId = 8561;
    s.deviceAddress = 300;
    s.protocol = 1;
    s.asduAddressSize = 2;
    s.ioaSize = 1;
    s.cotSize = 2;
    s.cellSize = 2;
    s.wiring = 32;
    s.useE5ForFc11 = 1;
    s.returnAsdu = 7;
    form.selector(ctl::asduType).selectByText("143");
    form.selector(ctl::speed).selectByText("19200");
    form.selector(ctl::parity).selectByText("ЧЕТ");
    form.selector(ctl::stop).selectByText("1");
    RegisterMap& map = form.registers();
    map.rows = QStringList{"Напряжение (Ua)", "0x000000", "2", "5000", "Частота", "0x000001", "2", "25000",
                           "Wq- x", "0x000002", "4", "3.000", "Время (ty)", "0x000004", "4", ""};
    map.hiddenFlags = QByteArray("\x00\x00\x00\x01", 4);
    RegisterList& list = form.registerList();
    for (int r = 0; r < 3; ++r) {
        list.insertRow(r, map.rows[4 * r], true, 0);
        list.setText(r, RegisterList::Group, r == 0 ? "3" : r == 1 ? "" : "255");
    }
}

// 300 splits into low byte 44 and high byte 1, and the speed, parity and stop selections give line
// mode 0xC7. Fc11 alone gives e5Options 2. Groups "3", empty and "255" become 23, 20 and 19; the
// hidden row gets none.
TEST(SaveConfiguration, WritesTheStandardLayoutByteForByte)
{
    MemoryMainForm form;
    fillForSave(form);
    const QByteArray expected = DatBytes()
                                    .u32(8561)
                                    .u8(4)
                                    .record("Напряжение (Ua)", "0x000000", "2", 0, "1.000")
                                    .record("Частота", "0x000001", "2", 0, "0.500")
                                    .record("Wq- x", "0x000002", "4", 0, "3.000")
                                    .record("Время (ty)", "0x000004", "4", 1, "1.000")
                                    .line(44, 0xC7, 2, 32)
                                    .iec(1, 2, 1, 143, 2, 1, 2, 1)
                                    .bytes({23, 20, 19});
    EXPECT_EQ(dat::write(storeConfiguration(form)), expected);
    // Saving also writes the derived address high byte, the ASDU type taken from its selector and
    // the packed E5 options back into the settings.
    EXPECT_EQ(form.settings().addressHigh, 1);
    EXPECT_EQ(form.settings().asduType, 143);
    EXPECT_EQ(form.settings().e5Options, 2);
}

// After opening the saved bytes, the rows, flags, groups and address must match, and saving again
// must give the same bytes.
TEST(SaveConfiguration, OpenAfterSaveGivesTheSameConfiguration)
{
    MemoryMainForm saved;
    fillForSave(saved);
    const QByteArray bytes = dat::write(storeConfiguration(saved));
    MemoryMainForm opened;
    loadConfiguration(parse(bytes), opened);
    EXPECT_EQ(opened.registers().rows, saved.registers().rows);
    EXPECT_EQ(opened.registers().hiddenFlags, saved.registers().hiddenFlags);
    EXPECT_EQ(listColumn(opened, RegisterList::Group), listColumn(saved, RegisterList::Group));
    EXPECT_EQ(opened.settings().deviceAddress, 300);
    EXPECT_EQ(opened.settings().line2Present, 0); // no surplus group bytes to misread
    EXPECT_EQ(dat::write(storeConfiguration(opened)), bytes);
}

// Forty rows with one listed give a single group byte, so the 39 hidden rows must not leave bytes
// that read back as rest.
TEST(SaveConfiguration, ManyHiddenRowsDoNotTurnIntoASecondLineBlock)
{
    MemoryMainForm form;
    RegisterMap& map = form.registers();
    for (int r = 0; r < 40; ++r) {
        map.rows << QStringLiteral("R%1").arg(r) << "0x000000" << "2" << "5000";
        map.hiddenFlags.append(r == 0 ? char(0) : char(1));
    }
    form.registerList().insertRow(0, "R0", true, 0);
    const QByteArray bytes = dat::write(storeConfiguration(form));
    const dat::File file = parse(bytes);
    EXPECT_EQ(file.layout(), dat::Layout::Standard);
    EXPECT_TRUE(file.rest.isEmpty());
}

// With no registers, the bytes are id 0, count 0, the line block and an IEC block with protocol
// 255, and no group bytes.
TEST(SaveConfiguration, EmptyMapWritesHeaderLineAndIecBlocksOnly)
{
    MemoryMainForm form;
    form.selector(ctl::asduType).selectByText("10");
    form.selector(ctl::speed).selectByText("9600");
    form.selector(ctl::parity).selectByText("НЕТ");
    form.selector(ctl::stop).selectByText("2");
    EXPECT_EQ(dat::write(storeConfiguration(form)),
              DatBytes().u32(0).u8(0).line(1, 21, 2, 16).iec(255, 1, 2, 10, 1, 0, 0, 1).data());
}

// With the second line present, 12 listed rows become 11 records. The tmd row's name is gone, so
// record 1 is named R2, and its address is expected as 0x000011.
TEST(SaveConfiguration, SecondLineDropsTheTmdRowFirst)
{
    MemoryMainForm form;
    form.settings().line2Present = 1;
    form.settings().shortLayout = 1;
    RegisterMap& map = form.registers();
    for (int r = 0; r < 12; ++r) {
        map.rows << (r == 1 ? QStringLiteral("Время (tmd)") : QStringLiteral("R%1").arg(r))
                 << QStringLiteral("0x%1").arg(r + 0x10, 6, 16, QChar(u'0')) << "2" << "5000";
        map.hiddenFlags.append(char(0));
        insertListRow(form.registerList(), r, map.entry(r));
    }
    const dat::File file = storeConfiguration(form);
    ASSERT_EQ(file.records.size(), 11);
    EXPECT_EQ(file.records[1].name, "R2");
    EXPECT_EQ(file.records[1].address, "0x000011");
}

// The register count is stored in one byte, so 256 rows cannot be written, and storeConfiguration
// throws instead.
TEST(SaveConfiguration, TooManyRegistersIsAnInvalidArgument)
{
    MemoryMainForm form;
    for (int r = 0; r < 256; ++r) {
        form.registers().rows << "R" << "0x0000" << "2" << "5000";
        form.registers().hiddenFlags.append(char(0));
    }
    EXPECT_THROW(storeConfiguration(form), std::invalid_argument);
}

} // namespace
