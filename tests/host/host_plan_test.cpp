// The poll plan of a configuration file: protocol, line and address from its settings, one
// register per row the module serves, with sign, unit, ratio and limits from the file and k1
// from the coefficients the module holds (its image) or a write of the file sends.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "QuantityRowNames.h"
#include "files/ConfigurationFile.h"
#include "files/DatFile.h"
#include "host/Output.h"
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
                             k == 4 ? QStringLiteral("0.500") : k == 8 ? QStringLiteral("1.221") : k == 9 ? QStringLiteral("1.220") : QStringLiteral("1.000")});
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

    // Without the module's image, k1 is what a write of the file sends: D 0x0138A7 for the
    // nominal-scaled rows (6106.49 at nominal), 0x001F44 for the frequency (6106.57 at 50 Hz),
    // the low 24 bits of 1.22129946 * 5000 * 65536 for an energy row. The K1 text is kept
    // where it differs by more than its rounding: 6105 (a file saved after a read, "1.221")
    // does not, 6100 ("1.220") does.
    EXPECT_EQ(plan.coefficients, host::PollPlan::CoefficientSource::Write);
    constexpr double sent = 80039 * 5000.0 / 65536, sentF = 8004 * 50000.0 / 65536;
    struct Expected {
        int row;
        std::optional<Quantity> quantity;
        std::uint32_t address;
        double k1;
        std::optional<double> textK1;
        bool isSigned;
        std::string unit;
        double unitScale;
        double ratio;
        std::optional<std::uint16_t> lower, upper;
    };
    const Expected cases[] = {
        {0, Quantity::Ua, 0x10, sent, 5000, false, "V", 1, 100, 400, 6000},
        {1, Quantity::Ub, 0x11, sent, 5000, false, "V", 1, 1, 500, 5500},
        {4, Quantity::Ia, 0x14, sent, 2500, false, "mA", 1e-3, 20, 500, 5500},
        {8, Quantity::Uab, 0x18, sent, std::nullopt, false, "V", 1, 100, 500, 5500},
        {9, Quantity::Ubc, 0x19, sent, 6100, false, "V", 1, 1, 500, 5500},
        {11, Quantity::Pa, 0x1B, sent, 5000, true, "kW", 1e3, 2000, 500, 5500},
        {14, Quantity::P, 0x1E, sent, 5000, true, "W", 1, 2000, 500, 5500},  // directional, whatever its flag
        {26, Quantity::f, 0x2A, sentF, 50000, false, "Hz", 1, 1, 49500, 50500},
        {27, std::nullopt, 0x42, 1, std::nullopt, false, "", 1, 1, std::nullopt, std::nullopt},   // Время (tms)
        {28, std::nullopt, 0x50, 14319439 / 65536.0, 2, false, "", 1, 1, std::nullopt, std::nullopt},  // hidden Wp+
    };
    for (const Expected& e : cases) {
        SCOPED_TRACE(e.row);
        const host::RegisterPlan& r = plan.registers[static_cast<std::size_t>(e.row)];
        EXPECT_EQ(r.row, e.row);
        EXPECT_EQ(r.quantity, e.quantity);
        EXPECT_EQ(r.address, e.address);
        EXPECT_EQ(r.byteCount, e.row >= 27 ? 4 : 2);
        EXPECT_DOUBLE_EQ(r.k1, e.k1);
        EXPECT_EQ(r.textK1, e.textK1);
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

// The module layout of a read's answer for the configuration above (device ID 8561: 3-byte
// addresses), with `coefficients` for its 29 entries (27 quantities, tms, Wp+) and byte
// count 2; cut to `size` bytes when given.
QByteArray moduleAnswer(const std::vector<std::uint32_t>& coefficients, int size = -1)
{
    QByteArray a = QByteArray::fromHex("11" "2171" "C7" "02" "10");
    for (int k = 0; k < 29; ++k)
        a.append(QByteArray::fromHex("000010"));
    for (std::uint32_t d : coefficients) {
        a.append(static_cast<char>(d >> 16));
        a.append(static_cast<char>(d >> 8));
        a.append(static_cast<char>(d));
        a.append(char(2));
    }
    a.append(QByteArray(8 + 29 + 3, char(1)));
    return size < 0 ? a : a.left(size);
}

TEST(HostPlan, CoefficientsFromTheModulesImage)
{
    const auto read = dat::read(dat::write(configuration()));
    ASSERT_TRUE(read.file);
    MemoryMainForm form;
    loadConfiguration(*read.file, form);
    // Ua as a write sends it, Ub at K1 5000, Ia at 5000 against the file's 2500, Uab and Ubc
    // as a write sends them, f at 6106.57, the rest at 5000; the time and energy rows 65536.
    std::vector<std::uint32_t> d(29, 0x010000);
    d[0] = d[8] = d[9] = 0x0138A7;
    d[26] = 0x001F44;
    const host::PollPlan plan = host::planFromConfiguration(form, moduleAnswer(d));
    EXPECT_EQ(plan.coefficients, host::PollPlan::CoefficientSource::Module);
    const struct {
        int row;
        double k1;
        std::optional<double> textK1;
    } cases[] = {
        {0, 80039 * 5000.0 / 65536, 5000}, {1, 5000, std::nullopt}, {4, 5000, 2500},  {8, 80039 * 5000.0 / 65536, std::nullopt},
        {9, 80039 * 5000.0 / 65536, 6100}, {11, 5000, std::nullopt}, {26, 8004 * 50000.0 / 65536, 50000},
        {27, 1, std::nullopt},  // a time row is read as it comes
        {28, 1, 2},             // the energy row's factor D / 65536
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_DOUBLE_EQ(plan.registers[static_cast<std::size_t>(c.row)].k1, c.k1);
        EXPECT_EQ(plan.registers[static_cast<std::size_t>(c.row)].textK1, c.textK1);
    }
    EXPECT_EQ(host::coefficientNote(plan),
              "K1: the module holds other coefficients than the K1 of 5 registers in the configuration (K1 5000, module "
              "6106.49: Ua; K1 2500, module 5000: Ia; K1 6100, module 6106.49: Ubc; K1 50000, module 6106.57: f; K1 2, module 1: "
              "Энергия Wp+); the values are converted with the module's");

    // An image that ends inside the coefficients is no module's: a write's coefficients then.
    const host::PollPlan cut = host::planFromConfiguration(form, moduleAnswer(d, 6 + 3 * 29 + 4 * 28 + 2));
    EXPECT_EQ(cut.coefficients, host::PollPlan::CoefficientSource::Write);
    EXPECT_DOUBLE_EQ(cut.registers[1].k1, 80039 * 5000.0 / 65536);
    // The form is as it was: the plan's write image leaves its settings alone.
    EXPECT_EQ(host::planFromConfiguration(form).asduType, plan.asduType);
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
