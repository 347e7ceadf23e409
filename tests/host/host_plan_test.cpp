// The poll plan of a configuration file: protocol, line and address from its settings, one
// register per row the module serves, with K1, sign, unit, ratio and limits from the file.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "QuantityRowNames.h"
#include "files/ConfigurationFile.h"
#include "files/DatFile.h"
#include "host/PlanFromConfiguration.h"
#include "model/MemoryMainForm.h"

namespace {

using measure::Quantity;

// 27 measured quantities at registers 0x10.., then a tmd row the module does not serve, a
// time row and a hidden energy row.
dat::File configuration()
{
    dat::File file;
    file.deviceId = 8561;
    for (int k = 0; k < 27; ++k)
        file.records.append({QString::fromUtf8(kQuantityRowNames[k]), QString::asprintf("0x%.6X", 0x10 + k), QStringLiteral("2"), 0,
                             k == 4 ? QStringLiteral("0.500") : QStringLiteral("1.000")});
    file.records.append({QStringLiteral("Время (tmd)"), QStringLiteral("0x000040"), QStringLiteral("4"), 0, QStringLiteral("1.000")});
    file.records.append({QStringLiteral("Время (tms)"), QStringLiteral("0x000042"), QStringLiteral("4"), 0, QStringLiteral("1.000")});
    file.records.append({QStringLiteral("Энергия Wp+"), QStringLiteral("0x000050"), QStringLiteral("4"), 1, QStringLiteral("2.000")});
    // RTU, even parity, one stop bit, 19200 baud; address 17.
    file.line = {17, 0xC7, 2, 0x10};
    dat::IecBlock iec;
    iec.protocol = 0;
    iec.asduAddressSize = 1;
    iec.ioaSize = 2;
    iec.asduType = 9;
    iec.cotSize = 1;
    iec.returnAsdu = 1;
    for (int k = 0; k < 29; ++k)
        iec.groupBytes.append(static_cast<char>(20 + (k == 1 ? 3 : 1)));
    file.iec = iec;
    dat::SecondLineBlock line2;
    for (int k = 0; k < 27; ++k) {
        // Prefixes: Ia "m", Pa "k" and reverse, f none; the others none.
        std::uint8_t format = 0x08;
        if (k == 4)
            format = 0x00;
        if (k == 11)
            format = 0x10 | 0x40;
        line2.descriptors.append(QByteArray("\x00\x00\x01", 3));
        line2.descriptors.append(static_cast<char>(format));
        line2.limits.append(k == 0 ? dat::SecondLineBlock::Limits{400, 6000}
                                   : k == 26 ? dat::SecondLineBlock::Limits{49500, 50500}
                                             : dat::SecondLineBlock::Limits{500, 5500});
    }
    // Voltage ratios A, B, C = 100, 1, 1; current ratios 20, 1, 1.
    line2.transformerRatios = QByteArray::fromHex("000064000001000001000014000001000001");
    line2.line2Address = 2;
    line2.line2Mode = 0xC7;
    line2.line2Protocol = 4;
    file.line2 = line2;
    return file;
}

TEST(HostPlan, FromAConfigurationFile)
{
    // Through the bytes of a file, as "Открыть" reads it.
    const auto read = dat::read(dat::write(configuration()));
    ASSERT_TRUE(read.file);
    MemoryMainForm form;
    loadConfiguration(*read.file, form);
    const host::PollPlan plan = host::planFromConfiguration(form);

    EXPECT_EQ(plan.protocol, host::LineProtocol::ModbusRtu);
    EXPECT_EQ(plan.address, 17);
    EXPECT_EQ(plan.mode, "19200,E,8,1");
    ASSERT_EQ(plan.registers.size(), 29u);  // the tmd row left out

    struct Expected {
        int row;
        std::optional<Quantity> quantity;
        std::uint32_t address;
        double k1;
        bool isSigned;
        std::string unit;
        double unitScale;
        double ratio;
        std::optional<std::uint16_t> lower, upper;
    };
    const Expected cases[] = {
        {0, Quantity::Ua, 0x10, 5000, false, "V", 1, 100, 400, 6000},
        {1, Quantity::Ub, 0x11, 5000, false, "V", 1, 1, 500, 5500},
        {4, Quantity::Ia, 0x14, 2500, false, "mA", 1e-3, 20, 500, 5500},
        {8, Quantity::Uab, 0x18, 5000, false, "V", 1, 100, 500, 5500},
        {11, Quantity::Pa, 0x1B, 5000, true, "kW", 1e3, 2000, 500, 5500},
        {14, Quantity::P, 0x1E, 5000, true, "W", 1, 2000, 500, 5500},  // directional, whatever its flag
        {26, Quantity::f, 0x2A, 50000, false, "Hz", 1, 1, 49500, 50500},
        {27, std::nullopt, 0x42, 1, false, "", 1, 1, std::nullopt, std::nullopt},   // Время (tms)
        {28, std::nullopt, 0x50, 2, false, "", 1, 1, std::nullopt, std::nullopt},   // hidden Wp+
    };
    for (const Expected& e : cases) {
        SCOPED_TRACE(e.row);
        const host::RegisterPlan& r = plan.registers[static_cast<std::size_t>(e.row)];
        EXPECT_EQ(r.row, e.row);
        EXPECT_EQ(r.quantity, e.quantity);
        EXPECT_EQ(r.address, e.address);
        EXPECT_EQ(r.byteCount, e.row >= 27 ? 4 : 2);
        EXPECT_DOUBLE_EQ(r.k1, e.k1);
        EXPECT_EQ(r.isSigned, e.isSigned);
        EXPECT_EQ(r.unit, e.unit);
        EXPECT_DOUBLE_EQ(r.unitScale, e.unitScale);
        EXPECT_DOUBLE_EQ(r.ratio, e.ratio);
        EXPECT_EQ(r.lowerLimit, e.lower);
        EXPECT_EQ(r.upperLimit, e.upper);
    }
    EXPECT_EQ(plan.registers[0].name, "Напряжение (Ua)");
    EXPECT_TRUE(plan.registers[28].hidden);
    EXPECT_FALSE(plan.registers[27].hidden);
}

TEST(HostPlan, IecSettingsAndGroups)
{
    dat::File file = configuration();
    file.iec->protocol = 1;
    file.iec->asduAddressSize = 2;
    file.iec->ioaSize = 3;
    file.iec->cotSize = 2;
    file.iec->asduType = 21;
    file.line.lineMode = 0xD5;  // 9600, odd parity, two stop bits... as RTU framing
    const auto read = dat::read(dat::write(file));
    ASSERT_TRUE(read.file);
    MemoryMainForm form;
    loadConfiguration(*read.file, form);
    const host::PollPlan plan = host::planFromConfiguration(form);
    EXPECT_EQ(plan.protocol, host::LineProtocol::Iec101);
    EXPECT_EQ(plan.mode, "9600,E,8,2");
    EXPECT_EQ(plan.asduAddressSize, 2);
    EXPECT_EQ(plan.objectAddressSize, 3);
    EXPECT_EQ(plan.causeSize, 2);
    EXPECT_EQ(plan.asduType, 21);
    EXPECT_EQ(plan.registers[0].group, 1);
    EXPECT_EQ(plan.registers[1].group, 3);
}

}  // namespace

// A line-mode byte without a speed names no line: the plan is refused, saying so, rather
// than polled at a speed of its own (9600 was taken before).
TEST(HostPlan, LineModeWithoutASpeedIsRefused)
{
    MemoryMainForm form;
    loadConfiguration(*dat::read(dat::write(configuration())).file, form);
    const host::PollPlan good = host::planFromConfiguration(form.settings(), form.registers(), &form.registerList(), 0xC7, 10);
    EXPECT_EQ(good.mode, "19200,E,8,1");
    const host::PollPlan fast = host::planFromConfiguration(form.settings(), form.registers(), &form.registerList(), 0x4A, 10);
    EXPECT_EQ(fast.mode, "115200,E,8,1");  // the protocol (RTU), not bit 7, gives the data bits
    try {
        host::planFromConfiguration(form.settings(), form.registers(), &form.registerList(), 0xCB, 10);
        ADD_FAILURE() << "a speed code of 11 was taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "the line mode byte 0xCB has speed code 11, which is no speed: choose the line's speed in the configuration");
    }
}
