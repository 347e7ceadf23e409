#include "link/ConfigurationImage.h"

#include "model/MemoryMainForm.h"
#include "model/RegisterRules.h"

#include <gtest/gtest.h>

namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// A main window without widgets, at the start-up line settings (9600, "НЕТ", stop "2",
// MODBUS ASCII) and the rows given as (name, address, bytes, group).
struct Form : MemoryMainForm {
    struct Row {
        QString name, address, byteCount, group;
        bool hidden = false;
    };

    explicit Form(std::initializer_list<Row> rows = {})
    {
        selector(ctl::speed).selectByText("9600");
        selector(ctl::stop).selectByText("2");
        selector(ctl::parity).selectByText("НЕТ");
        selector(ctl::protocol).selectByText("MODBUS ASCII");
        selector(ctl::asduType).selectByText("10");
        for (const Row& r : rows) {
            RegisterEntry e{r.name, r.address, r.byteCount, "1", r.group, r.hidden, false};
            registers().appendRow(e);
            if (!r.hidden)
                insertListRow(registerList(), registerList().count(), e);
        }
    }
};

}  // namespace

TEST(ImageBuild, SentLayoutByteForByte)
{
    Form form({{"Напряжение (Ua)", "0x123", "4", "3"},
               {"Частота (f)", "0x000010", "2", "1"},
               {"Время (tmd)", "0x000020", "2", "2"},
               {"Время (tms)", "0x000030", "7", "16"},
               {"Wp+ (энергия)", "zz", "300", ""},
               {"Время (thm)", "0x000040", "2", "", true}});
    form.settings().deviceId = 8561;
    form.settings().deviceAddress = 300;
    form.settings().useE5ForFc9 = 1;
    QString password = "ab";

    ConfigurationImage image;
    image.build(form, password);

    EXPECT_EQ(password, "ab   ");
    EXPECT_EQ(form.settings().addressHigh, 1);
    EXPECT_EQ(form.settings().e5Options, 4);
    const QByteArray expected = bytes({
        'a', 'b', ' ', ' ', ' ',                  // password, blank-padded
        0x21, 0x71, 0x2C, 0x15, 2, 16,            // ID 8561, address 300 low, line mode, cell, wiring
        0x00, 0x01, 0x23, 0x00, 0x00, 0x10,       // addresses, tmd row left out
        0x00, 0x00, 0x30, 0x00, 0x00, 0x00,       // "zz" counts as 0
        0x00, 0x00, 0x40,
        0x01, 0x38, 0xA7, 4,                      // ordinary row
        0x00, 0x1F, 0x44, 2,                      // "Частота"
        0x01, 0x00, 0x00, 7,                      // time row
        0xDA, 0x7F, 0x4F, 300 & 0xFF,             // energy: low 24 bits of 400195407
        0x01, 0x00, 0x00, 2,                      // hidden time row
        255, 1, 2, 10, 1, 1, 4, 1,                // protocol .. return ASDU; address high 1
        23, 21, 36, 20, 20,                       // groups; the tmd list row is skipped, the
                                                  // row beyond the list reads as group 0
    });
    EXPECT_EQ(image.image.toHex(' '), expected.toHex(' '));
}

TEST(ImageBuild, PasswordIsCutToFiveCharactersInWindows1251)
{
    Form form({{"Напряжение (Ua)", "0x0", "2", "1"}});
    QString password = "пароль7";
    ConfigurationImage image;
    image.build(form, password);
    EXPECT_EQ(password, "пароль7") << "the typed text stays whole";
    EXPECT_EQ(image.image.left(5), bytes({0xEF, 0xE0, 0xF0, 0xEE, 0xEB}));

    image.forgetPassword();
    EXPECT_EQ(image.image.left(5), "     ");
}

TEST(ImageBuild, OnlyTmdRowsGiveNoEntries)
{
    Form form({{"Время (tmd)", "0x10", "2", "1"}});
    ConfigurationImage image;
    QString password;
    image.build(form, password);
    EXPECT_EQ(image.image.size(), 5 + 6 + 8);
}

namespace {

// A module-layout image for the rows of `form`: addresses and coefficients per row as given.
QByteArray moduleImage(std::uint16_t id, std::initializer_list<QByteArray> entries, const QByteArray& rest = {})
{
    QByteArray out = bytes({0x2C, id >> 8, id & 0xFF, 0xC7, 4, 32});
    for (const QByteArray& e : entries)
        out += e;
    return out + rest;
}

}  // namespace

TEST(ImageApply, LongFormatFillsModelListAndLabels)
{
    Form form({{"Напряжение (Ua)", "0x0", "2", "1"}, {"Частота (f)", "0x0", "2", "1"}, {"Wp+ энергия", "0x0", "2", "1"}});
    ConfigurationImage image;
    image.image = moduleImage(0x0191,
                              {bytes({0x00, 0x01, 0x23}), bytes({0x00, 0x01, 0x25}), bytes({0xAB, 0xCD, 0xEF}),
                               bytes({0x01, 0x38, 0xA7, 4}), bytes({0x00, 0x1F, 0x44, 2}), bytes({0x01, 0x00, 0x00, 8})},
                              bytes({1, 2, 3, 143, 2, 0x01, 0x05, 0, /*groups*/ 20, 19, 36, /*version*/ 0x21, 0x34, 0x12}));
    EXPECT_EQ(image.apply(form), ConfigurationImage::Applied::Complete);

    const InterfaceSettings& s = form.settings();
    EXPECT_EQ(s.shortLayout, 0);
    EXPECT_EQ(s.deviceAddress, 0x012C);
    EXPECT_EQ(s.cellSize, 4);
    EXPECT_EQ(s.wiring, 32);
    EXPECT_EQ(s.wiringChoice, 0);
    EXPECT_EQ(s.protocol, 1);
    EXPECT_EQ(s.asduType, 143);
    EXPECT_EQ(s.useE5ForFc0, 1);
    EXPECT_EQ(s.useE5ForFc9, 1);
    EXPECT_EQ(s.returnAsdu, 0);
    EXPECT_EQ(form.selector(ctl::speed).currentText(), "19200");
    EXPECT_EQ(form.selector(ctl::parity).currentText(), "ЧЕТ");
    EXPECT_EQ(form.selector(ctl::protocol).currentText(), "МЭК-101");
    EXPECT_EQ(form.selector(ctl::asduType).currentText(), "143");
    EXPECT_EQ(form.selector(ctl::asduAddressSize).currentText(), "2");
    EXPECT_EQ(form.selector(ctl::ioaSize).currentText(), "3");

    const QStringList expectedRows{"Напряжение (Ua)", "0x000123", "4", "6106",
                                   "Частота (f)", "0x000125", "2", "6107",
                                   "Wp+ энергия", "0xABCDEF", "8", "1.000"};
    EXPECT_EQ(form.registers().rows, expectedRows);
    EXPECT_EQ(form.registerList().text(0, RegisterList::Group), "0");
    EXPECT_EQ(form.registerList().text(1, RegisterList::Group), "255");
    EXPECT_EQ(form.registerList().text(2, RegisterList::Group), "16");
    EXPECT_EQ(form.text(ctl::versionLabel), "Версия ПО 02.01");
    EXPECT_EQ(form.text(ctl::checksumLabel), "Контрольная сумма 0x1234");
    EXPECT_EQ(form.calls.mid(form.calls.size() - 2), (QStringList{"refreshProtocolControls()", "exchangeData(false)"}));
}

TEST(ImageApply, ShortFormatUpTo400)
{
    Form form({{"Напряжение (Ua)", "0x0", "2", "1"}});
    form.settings().deviceAddress = 5;
    ConfigurationImage image;
    image.image = moduleImage(400, {bytes({0x12, 0x34}), bytes({0x01, 0x38, 0xA7, 2})});
    EXPECT_EQ(image.apply(form), ConfigurationImage::Applied::Complete);
    EXPECT_EQ(form.settings().shortLayout, 1);
    EXPECT_EQ(form.registers().field(0, RegisterMap::Address), "0x1234");
    EXPECT_EQ(form.settings().deviceAddress, 0x2C);
    EXPECT_TRUE(form.calls.contains("switchToModbus(false)"));
    EXPECT_EQ(form.selector(ctl::protocol).currentText(), "MODBUS RTU");
}

TEST(ImageApply, ShortImageStopsAtTheFieldItLacksAndKeepsWhatCameBefore)
{
    const QByteArray full = moduleImage(0x2171, {bytes({0x00, 0x01, 0x23}), bytes({0x01, 0x38, 0xA7, 4})},
                                        bytes({0, 1, 2, 10, 1, 0, 0, 1, 21, 0x12, 0x34, 0x12}));
    for (qsizetype length = 0; length < full.size(); ++length) {
        Form form({{"Напряжение (Ua)", "0x0", "2", "1"}});
        form.text(ctl::versionLabel);
        ConfigurationImage image;
        image.image = full.left(length);
        const auto applied = image.apply(form);
        const bool complete = length >= full.size() - 3;  // version and checksum may be absent
        EXPECT_EQ(applied == ConfigurationImage::Applied::Complete, complete) << length;
        const bool addressArrived = length >= 9;
        EXPECT_EQ(form.registers().field(0, RegisterMap::Address), addressArrived ? "0x000123" : "0x0") << length;
        EXPECT_EQ(form.text(ctl::versionLabel).isEmpty(), length < full.size() - 2) << length;
        EXPECT_EQ(form.text(ctl::checksumLabel).isEmpty(), length < full.size()) << length;
    }
}

TEST(ImageCompare, AnswerInModuleLayoutAgainstSentImage)
{
    ConfigurationImage image;
    image.image = bytes({'p', 'a', 's', 's', ' ', 0x21, 0x71, 0x2C, 0x15, 2, 16, 7});
    // The answer puts the address first: 2C 21 71 ...
    const QByteArray same = bytes({0x2C, 0x21, 0x71, 0x15, 2, 16, 7});
    struct Case {
        const char* what;
        QByteArray answer;
        bool matches;
    } cases[] = {
        {"one byte longer, equal", same + bytes({0x99}), true},
        {"module answer with version and checksum", same + bytes({0x12, 0x34, 0x12}), true},
        {"same length, last byte differs", bytes({0x2C, 0x21, 0x71, 0x15, 2, 16, 8}), true},
        {"one byte short", same.left(6), false},
        {"address differs", bytes({0x2D, 0x21, 0x71, 0x15, 2, 16, 7, 0}), false},
        {"device ID differs", bytes({0x2C, 0x21, 0x70, 0x15, 2, 16, 7, 0}), false},
        {"wiring differs", bytes({0x2C, 0x21, 0x71, 0x15, 2, 32, 7, 0}), false},
        {"empty", QByteArray(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(image.matchesAnswer(c.answer), c.matches) << c.what;

    image.toModuleLayout(0x2C, 0x21, 0x71);
    EXPECT_EQ(image.image, same);
}

// Under IEC the list no longer shows the time rows while the register rows keep them; a
// tmd row among them has no entry in the image. The echo of such a Write, applied, is
// complete and gives every listed row back its own address, byte count and group; the
// group bytes of the rows the list does not show are not taken for a firmware version.
TEST(ImageApply, EchoOfAnIecWriteWithTimeRowsOutOfTheList)
{
    Form form({{"Напряжение (Ua)", "0x000010", "2", "3"},
               {"Частота (f)", "0x000011", "4", "5"},
               {"Время (tms)", "0x000013", "4", "1", true},
               {"Время (tmd)", "0x000015", "4", "1", true},
               {"Время (ty)", "0x000017", "2", "1", true}});
    InterfaceSettings& s = form.settings();
    s.deviceId = 8561;
    s.protocol = protocol_code::iec101;
    s.asduAddressSize = 2;
    s.cellSize = 2;
    form.selector(ctl::protocol).selectByText("МЭК-101");
    QString password = "pass1";
    ConfigurationImage image;
    image.build(form, password);
    EXPECT_EQ(image.leftOutRows, 1);
    // 11 head bytes with the password, 4 entries of 3 + 4 bytes, 8 tail bytes, 5 group bytes
    // (two listed rows and three row numbers beyond the list).
    EXPECT_EQ(image.image.size(), 11 + 4 * 7 + 8 + 5);

    image.toModuleLayout(static_cast<std::uint8_t>(s.deviceAddress), 0x21, 0x71);
    form.registerList().setText(0, RegisterList::Group, "9");  // shows the echo's group comes back
    EXPECT_EQ(image.apply(form), ConfigurationImage::Applied::Complete);
    EXPECT_EQ(s.protocol, protocol_code::iec101);
    EXPECT_EQ(s.asduAddressSize, 2);
    EXPECT_EQ(s.asduType, 10);
    QStringList listed;
    for (int r = 0; r < form.registerList().count(); ++r)
        for (int c : {RegisterList::Name, RegisterList::Address, RegisterList::Bytes, RegisterList::Group})
            listed << form.registerList().text(r, c);
    EXPECT_EQ(listed, (QStringList{"Напряжение (Ua)", "0x000010", "2", "3", "Частота (f)", "0x000011", "4", "5"}));
    EXPECT_TRUE(form.text(ctl::versionLabel).isEmpty()) << form.text(ctl::versionLabel).toStdString();
}

// A module of device ID 400 or less receives the same sent layout as any other and answers
// in its short layout: 16-bit addresses, no protocol tail, no groups, no version. A good
// echo matches, applies completely, and a changed byte in any of its fields does not match.
TEST(ImageCompare, ShortFormatModuleAnswersInItsLayout)
{
    Form form({{"Напряжение (Ua)", "0x000010", "2", "3"},
               {"Частота (f)", "0x000012", "4", "5"},
               {"Время (tmd)", "0x000020", "2", "2"}});
    form.settings().deviceId = 300;
    form.settings().deviceAddress = 7;
    QString password = "pass1";
    ConfigurationImage image;
    image.build(form, password);
    // Sent as to every module: password, head, 3-byte addresses, coefficients, tail, groups.
    const QByteArray sent = bytes({'p', 'a', 's', 's', '1', 0x01, 0x2C, 7, 0x15, 2, 16,
                                   0x00, 0x00, 0x10, 0x00, 0x00, 0x12,
                                   0x01, 0x38, 0xA7, 2, 0x00, 0x1F, 0x44, 4,
                                   255, 1, 2, 10, 1, 0, 0, 1, 23, 25});
    EXPECT_EQ(image.image.toHex(' '), sent.toHex(' '));

    const QByteArray echo = bytes({7, 0x01, 0x2C, 0x15, 2, 16, 0x00, 0x10, 0x00, 0x12,
                                   0x01, 0x38, 0xA7, 2, 0x00, 0x1F, 0x44, 4});
    EXPECT_TRUE(image.matchesAnswer(echo));
    // Every byte but the last (not compared, as for any module) is compared.
    for (qsizetype i = 0; i + 1 < echo.size(); ++i) {
        QByteArray changed = echo;
        changed[i] = static_cast<char>(changed[i] ^ 0x40);
        EXPECT_FALSE(image.matchesAnswer(changed)) << "byte " << i;
    }
    EXPECT_FALSE(image.matchesAnswer(echo.left(echo.size() - 1)));

    image.toModuleLayout(7, 0x01, 0x2C);
    EXPECT_EQ(image.image.toHex(' '), echo.toHex(' '));
    EXPECT_EQ(image.apply(form), ConfigurationImage::Applied::Complete);
    EXPECT_EQ(form.registerList().text(0, RegisterList::Address), "0x0010");
    EXPECT_EQ(form.registerList().text(1, RegisterList::Address), "0x0012");
    EXPECT_EQ(form.registerList().text(1, RegisterList::Bytes), "4");
}

// The check names what differs from the one description of the layout that build uses;
// an answer as long as the image is not "shorter".
TEST(ImageCompare, DifferencesNameTheFields)
{
    struct Case {
        const char* what;
        std::uint32_t deviceId;
        int changedAt;  // index into the answer; -1: cut the answer to the image's length
        QStringList expected;
    } cases[] = {
        {"long: cell size", 8561, 4, {"cell size: configuration 0x02, module 0x42"}},
        {"long: second row's address", 8561, 10, {"register 2 \"Частота (f)\" address: configuration 0x000012, module 0x004012"}},
        {"long: ASDU type", 8561, 6 + 6 + 8 + 3, {"ASDU type: configuration 0x0A, module 0x4A"}},
        {"long: group of row 2", 8561, 6 + 6 + 8 + 8 + 1, {"register 2 \"Частота (f)\" group: configuration 0x19, module 0x59"}},
        {"long: same length", 8561, -1, {}},
        {"short: second row's address", 300, 8, {"register 2 \"Частота (f)\" address: configuration 0x0012, module 0x4012"}},
        {"short: first row's byte count", 300, 13, {"register 1 \"Напряжение (Ua)\" byte count: configuration 0x02, module 0x42"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Form form({{"Напряжение (Ua)", "0x000010", "2", "3"}, {"Частота (f)", "0x000012", "4", "5"}});
        form.settings().deviceId = c.deviceId;
        QString password;
        ConfigurationImage image;
        image.build(form, password);
        // The module's echo: the compared bytes, address first, plus version and checksum.
        QByteArray answer = image.comparable();
        answer = answer.mid(2, 1) + answer.left(2) + answer.mid(3);
        if (c.deviceId > 400) answer += bytes({0x12, 0x34, 0x12});
        if (c.changedAt >= 0)
            answer[c.changedAt] = static_cast<char>(answer[c.changedAt] ^ 0x40);
        else
            answer.chop(3);
        EXPECT_EQ(image.differences(answer).join(" | ").toStdString(), c.expected.join(" | ").toStdString());
        EXPECT_EQ(image.matchesAnswer(answer), c.expected.isEmpty());
    }
    Form form({{"Напряжение (Ua)", "0x000010", "2", "3"}});
    form.settings().deviceId = 8561;
    QString password;
    ConfigurationImage image;
    image.build(form, password);
    EXPECT_EQ(image.differences(bytes({1, 0x21, 0x71})),
              QStringList{"the module's answer is shorter than the configuration (3 bytes of 22)"});
}

// A report lists every compared field with both sides, not only the differing ones; the
// byte the comparison leaves out (the last of an answer as long as the image) is shown
// as not compared rather than as equal.
TEST(ImageCompare, FieldChecksListEveryFieldWithBothSides)
{
    Form form({{"Напряжение (Ua)", "0x000010", "2", "3"}, {"Частота (f)", "0x000012", "4", "5"}});
    form.settings().deviceId = 8561;
    QString password;
    ConfigurationImage image;
    image.build(form, password);
    QByteArray answer = image.comparable();
    answer = answer.mid(2, 1) + answer.left(2) + answer.mid(3);
    const QByteArray sameLength = answer;
    answer += bytes({0x12, 0x34, 0x12});
    answer[4] = static_cast<char>(answer[4] ^ 0x40);  // cell size

    const QList<ConfigurationImage::FieldCheck> checks = image.fieldChecks(answer);
    ASSERT_EQ(checks.size(), image.fields.size() - 1);  // all but the password
    QStringList unequal;
    for (qsizetype i = 0; i < checks.size(); ++i) {
        EXPECT_EQ(checks[i].field, image.fields[i + 1].name);
        EXPECT_TRUE(checks[i].compared) << checks[i].field.toStdString();
        if (!checks[i].equal) unequal << QStringLiteral("%1 %2 %3").arg(checks[i].field, checks[i].configuration, checks[i].module);
    }
    EXPECT_EQ(unequal, QStringList{"cell size 0x02 0x42"});
    EXPECT_EQ(checks[0].configuration, "0x2171");  // device ID 8561
    EXPECT_EQ(checks[0].module, "0x2171");

    const QList<ConfigurationImage::FieldCheck> cut = image.fieldChecks(sameLength);
    ASSERT_FALSE(cut.isEmpty());
    EXPECT_FALSE(cut.last().compared);
    EXPECT_FALSE(cut.last().equal);
    EXPECT_TRUE(cut[cut.size() - 2].compared && cut[cut.size() - 2].equal);
}

namespace {

// A long-layout answer of `rows` rows as a module keeps them: row k at address k * 2, byte
// count 2, the ordinary coefficient (the frequency's at row 26), group k % 16 + 1.
QByteArray longAnswer(int rows, int extraGroups = 0)
{
    QByteArray out = bytes({0x05, 0x21, 0x71, 0xC7, 2, 16});
    for (int k = 0; k < rows; ++k)
        out += bytes({0, 0, 2 * k});
    for (int k = 0; k < rows; ++k)
        out += k == 26 ? bytes({0x00, 0x1F, 0x44, 2}) : bytes({0x01, 0x38, 0xA7, 2});
    out += bytes({0, 1, 2, 10, 1, 0, 0, 1});
    for (int k = 0; k < rows + extraGroups; ++k)
        out += static_cast<char>(20 + k % 16 + 1);
    return out + bytes({0x12, 0x34, 0x12});
}

QStringList listColumn(const RegisterList& list, int column)
{
    QStringList out;
    for (int r = 0; r < list.count(); ++r)
        out << list.text(r, column);
    return out;
}

}  // namespace

// A read's answer carries its own number of rows: 17 + 8R bytes long (6 + 6R short). A
// module holding another number than the configuration gives its rows, named by the order
// of the quantities it serves; one holding as many keeps the configuration's names; an
// answer whose length fits no count changes nothing.
TEST(ImageApplyRead, TheAnswerTellsHowManyRowsTheModuleHolds)
{
    using A = ConfigurationImage::Applied;
    const Form::Row ua{"Мой Ua (Ua)", "0x0", "2", "1"};
    const Form::Row ub{"Мой Ub (Ub)", "0x0", "2", "1"};
    const Form::Row tmd{"Время (tmd)", "0x0", "2", "1"};
    struct Case {
        const char* what;
        std::initializer_list<Form::Row> rows;
        QByteArray answer;
        A applied;
        int moduleRows;
        bool replaced;
        QStringList names;
    } cases[] = {
        {"27 rows into a one-row window", {ua}, longAnswer(27), A::Complete, 27, true, {}},
        {"as many rows as the configuration", {ua, ub}, longAnswer(2), A::Complete, 2, false, {"Мой Ua (Ua)", "Мой Ub (Ub)"}},
        {"a tmd row has no entry in the module", {ua, tmd, ub}, longAnswer(2), A::Complete, 2, false,
         {"Мой Ua (Ua)", "Время (tmd)", "Мой Ub (Ub)"}},
        {"fewer rows than the configuration", {ua, ub}, longAnswer(1), A::Complete, 1, true, {"Напряжение фазы A (Ua)"}},
        {"a module that holds none", {ua}, longAnswer(0), A::Complete, 0, true, {}},
        {"two group bytes more than rows: fits no count", {ua}, longAnswer(3, 2), A::Refused, -1, false, {"Мой Ua (Ua)"}},
        {"cut by one byte", {ua}, longAnswer(27).chopped(1), A::Refused, -1, false, {"Мой Ua (Ua)"}},
        {"without its version and checksum", {ua, ub}, longAnswer(2).chopped(3), A::Refused, -1, false,
         {"Мой Ua (Ua)", "Мой Ub (Ub)"}},
        {"no device ID", {ua}, bytes({5, 0x21}), A::Refused, -1, false, {"Мой Ua (Ua)"}},
        {"short layout, three rows", {ua}, bytes({5, 0x01, 0x2C, 0xC7, 2, 16, 0, 1, 0, 2, 0, 3}) + bytes({1, 0x38, 0xA7, 2}).repeated(3),
         A::Complete, 3, true, {"Напряжение фазы A (Ua)", "Напряжение фазы B (Ub)", "Напряжение фазы C (Uc)"}},
        {"short layout, a byte over", {ua}, bytes({5, 0x01, 0x2C, 0xC7, 2, 16, 0, 1, 1, 0x38, 0xA7, 2, 0}), A::Refused, -1, false,
         {"Мой Ua (Ua)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Form form(c.rows);
        ConfigurationImage image;
        image.image = c.answer;
        const ConfigurationImage::ReadApplied read = image.applyRead(form);
        EXPECT_EQ(read.applied, c.applied);
        EXPECT_EQ(read.moduleRows, c.moduleRows);
        EXPECT_EQ(read.rowsReplaced, c.replaced);
        const QStringList names = listColumn(form.registerList(), RegisterList::Name);
        if (c.moduleRows == 27) {
            ASSERT_EQ(names.size(), 27);
            EXPECT_EQ(names.first(), "Напряжение фазы A (Ua)");
            EXPECT_EQ(names[23], "Реактивная мощность A (Q'a)");
            EXPECT_EQ(names.last(), "Частота (f)");
        } else {
            EXPECT_EQ(names, c.names);
        }
        if (c.applied == A::Refused) {
            EXPECT_EQ(form.registers().field(0, RegisterMap::Address), "0x0");
            EXPECT_TRUE(form.text(ctl::versionLabel).isEmpty());
            continue;
        }
        if (static_cast<std::uint8_t>(c.answer[1]) == 0x21) {  // the long layout
            EXPECT_EQ(form.text(ctl::versionLabel), "Версия ПО 01.02");
            EXPECT_EQ(form.text(ctl::checksumLabel), "Контрольная сумма 0x1234");
        }
    }
}

// The rows read from a module that holds other rows than the configuration: everything but
// the names from the module, and the same image built from them again (what a Write sends).
TEST(ImageApplyRead, RowsReadFromTheModuleBuildItsImageAgain)
{
    Form form({{"Выходной код (Nout)", "0x0000", "2", "1"}});
    form.settings().deviceId = 8561;
    ConfigurationImage image;
    const QByteArray answer = longAnswer(27);
    image.image = answer;
    ASSERT_TRUE(image.applyRead(form).rowsReplaced);
    const RegisterList& list = form.registerList();
    EXPECT_EQ(list.text(1, RegisterList::Address), "0x000002");
    EXPECT_EQ(list.text(26, RegisterList::Address), "0x000034");
    EXPECT_EQ(list.text(0, RegisterList::K1), "6106");
    EXPECT_EQ(list.text(26, RegisterList::K1), "6107");
    EXPECT_EQ(list.text(26, RegisterList::Bytes), "2");
    EXPECT_EQ(list.text(17, RegisterList::Group), "2");
    EXPECT_EQ(form.registers().rowCount(), 27);
    EXPECT_EQ(form.registers().descriptors.size(), 4 * 27);
    EXPECT_EQ(form.registers().limits.size(), 2 * 27);
    EXPECT_EQ(form.registers().limits.mid(52), (QVector<std::uint16_t>{49500, 50500}));

    QString password = "pass1";
    ConfigurationImage sent;
    sent.build(form, password);
    EXPECT_EQ(sent.sentRows(), 27);
    EXPECT_TRUE(sent.matchesAnswer(answer));
    EXPECT_TRUE(sent.differences(answer).isEmpty()) << sent.differences(answer).join(" | ").toStdString();
}

// A check against a module that holds another number of rows says so first, and fails
// whatever the bytes it compares.
TEST(ImageCompare, AnotherNumberOfRowsIsSaidFirst)
{
    Form form({{"Напряжение фазы A (Ua)", "0x0", "2", "1"},
               {"Напряжение фазы B (Ub)", "0x2", "2", "2"},
               {"Напряжение фазы C (Uc)", "0x4", "2", "3"},
               {"Напряжение нулевой посл. (Uo)", "0x6", "2", "4"}});
    form.settings().deviceId = 8561;
    form.settings().deviceAddress = 5;
    QString password = "pass1";
    ConfigurationImage image;
    image.build(form, password);
    const QByteArray answer = longAnswer(27);
    EXPECT_EQ(ConfigurationImage::rowsInAnswer(answer), 27);
    EXPECT_EQ(image.otherRowsInAnswer(answer), 27);
    EXPECT_FALSE(image.matchesAnswer(answer));
    const QStringList said = image.differences(answer);
    ASSERT_FALSE(said.isEmpty());
    EXPECT_EQ(said.first(), "the module holds 27 registers, the configuration 4");
    // Its own answer tells no other count.
    EXPECT_FALSE(image.otherRowsInAnswer(longAnswer(4)).has_value());
}
