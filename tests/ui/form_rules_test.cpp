/*
 * Tests of the main form's rules, run through the main window fixture. Each test sets the model
 * (device ID, protocol, addresses), then acts either through the widgets (choose, retype, click,
 * key presses) or, for controls the window never shows, by setting their value and calling the
 * matching rule itself. It then checks the controls' text and enabled state, the model after
 * exchangeData, and the message boxes collected by the fake user. The model's device ID has to be
 * set before a protocol or speed is chosen, because the cases show those rules depend on it.
 */
#include "MainWindowFixture.h"
#include "QtTestApp.h"
#include "ui/FormRules.h"
#include "ui/UpDown.h"

#include <QTest>
#include <QToolButton>

using namespace user_action;

namespace {

const std::vector<int> kIecControls{ctl::asduAddressSize, ctl::ioaSize, ctl::cotSize, ctl::asduType, ctl::e5Fc0, ctl::e5Fc9};
// The cell size pair: disabled under IEC and enabled under MODBUS, on either line.
const std::vector<int> kCellSizeControls{ctl::cellSize, ctl::cellSizeUpDown};
// Second-line controls: disabled while line2Present is unset, and disabled again by
// line2ControlsOff.
const std::vector<int> kLine2Controls{ctl::speed2,   ctl::stop2,      ctl::parity2,       ctl::address2,
                                      ctl::protocol2, ctl::line2Group, ctl::address2UpDown};

class FormRulesTest : public MainWindowFixture {
protected:
    // Names the group and the id in each failure, so a loop case reports which control went wrong.
    void expectEnabled(const std::vector<int>& ids, bool enabled, const char* where)
    {
        for (int id : ids) EXPECT_EQ(this->enabled(id), enabled) << where << ": control " << id;
    }
    // The second line's protocol as a choice in its list would set it; the list is never
    // shown, so its rule runs as that choice would have run it.
    void chooseLine2Protocol(const QString& text)
    {
        Selector& list = dlg->selector(ctl::protocol2);
        const int index = list.items().indexOf(text);
        ASSERT_GE(index, 0) << text.toStdString();
        list.setCurrentIndex(index);
        // Calls the rule by hand after setCurrentIndex: the list is never shown, so no activation
        // signal runs the rule, and the rule reads the index set just before.
        dlg->rules().protocols().line2ProtocolChanged();
    }
    // A user choosing IEC on a module that accepts it.
    void goIec(std::uint32_t deviceId = 8561)
    {
        model().deviceId = deviceId;
        // A user's choice runs the protocol rule, which reads the device ID set above; 8561 is one
        // of the IDs the cases show keeping IEC.
        choose(w<QComboBox>(ctl::protocol), "МЭК-101");
        ASSERT_EQ(model().protocol, protocol_code::iec101);
    }
    UpDown* upDown(int id) { return w<UpDown>(id); }
};

// The protocol rule may replace the user's choice depending on the device ID. For example, 8563 or
// 0 asking for IEC get MODBUS ASCII, while 8564 and 8565 asking for either MODBUS get IEC. rtuMode
// is 1 only when MODBUS RTU is kept.
TEST_F(FormRulesTest, ProtocolChoiceFollowsTheModuleVariant)
{
    struct Case {
        std::uint32_t deviceId;
        const char* chosen;
        const char* shown;
        std::uint8_t protocol;
        int rtuMode;
    };
    // Each row gives the device ID, the text chosen, the text the list shows afterwards, and the
    // protocol code and rtuMode the model holds.
    const Case cases[] = {
        {8561, "МЭК-101", "МЭК-101", protocol_code::iec101, 0},
        {8562, "МЭК-101", "МЭК-101", protocol_code::iec101, 0},
        {8563, "МЭК-101", "MODBUS ASCII", protocol_code::modbusAscii, 0},
        {0, "МЭК-101", "MODBUS ASCII", protocol_code::modbusAscii, 0},
        {8563, "MODBUS RTU", "MODBUS RTU", protocol_code::modbusRtu, 1},
        {8561, "MODBUS ASCII", "MODBUS ASCII", protocol_code::modbusAscii, 0},
        {8565, "MODBUS ASCII", "МЭК-101", protocol_code::iec101, 0},
        {8565, "MODBUS RTU", "МЭК-101", protocol_code::iec101, 0},
        {8564, "MODBUS RTU", "МЭК-101", protocol_code::iec101, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.deviceId) + " " + c.chosen);
        openWindow();
        model().deviceId = c.deviceId;
        choose(w<QComboBox>(ctl::protocol), QString::fromUtf8(c.chosen));
        EXPECT_EQ(selected(ctl::protocol), QString::fromUtf8(c.shown));
        EXPECT_EQ(model().protocol, c.protocol);
        EXPECT_EQ(model().rtuMode, c.rtuMode);
        const bool iec = c.protocol == protocol_code::iec101;
        expectEnabled(kIecControls, iec, "IEC controls");
        expectEnabled(kCellSizeControls, !iec, "cell size controls");
        // line2Present is never set in this test, so the second line stays disabled whatever
        // protocol is kept.
        expectEnabled(kLine2Controls, false, "second line");
    }
    // The fake user is not cleared in the loop, so an empty list means none of the nine cases
    // showed a box.
    EXPECT_TRUE(user.boxes.empty());
}

// Selecting from program code changes only the shown text: the protocol code stays modbusAscii and
// the IEC controls stay disabled, whereas the user's choose above runs the rule.
TEST_F(FormRulesTest, ProgramSelectionDoesNotRunTheProtocolRule)
{
    model().deviceId = 8563;
    dlg->selector(ctl::protocol).selectByText("МЭК");
    EXPECT_EQ(selected(ctl::protocol), "МЭК-101");
    EXPECT_EQ(model().protocol, protocol_code::modbusAscii);
    expectEnabled(kIecControls, false, "no rule ran");
}

// The limits: MODBUS 247, IEC with a one-octet ASDU address 254, two octets 65534. A value over
// the limit is replaced by the limit, with an exclamation box captioned "Ошибка". Empty text
// becomes 247 with no box.
TEST_F(FormRulesTest, TypedAddressesAreHeldToTheProtocolsLimits)
{
    struct Case {
        const char* setup; // "modbus", "iec1", "iec2"
        const char* typed;
        const char* left;
        const char* message; // empty: none
    };
    const Case cases[] = {
        {"modbus", "300", "247", "Адрес устройства не должен превышать 247"},
        {"modbus", "", "247", ""},
        {"modbus", "247", "247", ""},
        {"modbus", "12", "12", ""},
        {"iec1", "255", "254", "Адрес устройства не должен превышать 254"},
        {"iec1", "0", "0", ""},
        {"iec2", "255", "255", ""},
        {"iec2", "65535", "65534", "Адрес устройства не должен превышать 65534"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setup) + " '" + c.typed + "'");
        openWindow();
        user.clear();
        const std::string setup = c.setup;
        if (setup != "modbus") goIec();
        if (setup == "iec2") choose(w<QComboBox>(ctl::asduAddressSize), "2");
        // A nonzero high byte set before typing lets the final check see whether a clamp reset it.
        model().addressHigh = 3;
        retype(w<QLineEdit>(ctl::address), QString::fromUtf8(c.typed));
        EXPECT_EQ(text(ctl::address), c.left);
        // Copies the corrected text back, so the model must hold the number that was left in the
        // edit.
        dlg->exchangeData(true);
        EXPECT_EQ(model().deviceAddress, QString(c.left).toInt());
        if (*c.message) {
            ASSERT_EQ(user.boxes.size(), 1u);
            EXPECT_EQ(user.boxes[0].caption, "Ошибка");
            EXPECT_EQ(user.boxes[0].text, QString::fromUtf8(c.message));
            EXPECT_EQ(user.boxes[0].icon, User::Icon::Exclamation);
        } else {
            EXPECT_TRUE(user.boxes.empty()) << user.messageTexts().join("|").toStdString();
        }
        // Only the one-byte IEC clamp resets the address's high byte.
        EXPECT_EQ(model().addressHigh, setup == "iec1" && *c.message ? 0 : 3);
    }
}

// A negative address takes the current limit with no message; only an address above the limit
// shows a box.
TEST_F(FormRulesTest, NegativeAddressBecomesTheLimitSilently)
{
    goIec();
    dlg->setText(ctl::address, "-3"); // program code changing the text runs the check too
    EXPECT_EQ(text(ctl::address), "254");
    EXPECT_TRUE(user.boxes.empty());
    // The protocol change checks the address against the new protocol's limit.
    choose(w<QComboBox>(ctl::protocol), "MODBUS RTU");
    EXPECT_EQ(text(ctl::address), "247");
    EXPECT_EQ(user.messageTexts(), QStringList{"Адрес устройства не должен превышать 247"});
    user.clear();
    dlg->setText(ctl::address, "-3");
    EXPECT_EQ(text(ctl::address), "247");
    EXPECT_TRUE(user.boxes.empty());
}

// The arrows step through the rule rather than the up-down's own wrapping. At the top, +1 leaves
// the limit with a message. MODBUS 1 stepped down gives 0, which becomes 247 silently, and IEC 0
// stepped down wraps to 254, which is within limits.
TEST_F(FormRulesTest, UpArrowAtTheTopGivesTheUnwrappedValueAndItsMessage)
{
    struct Case {
        bool iec;
        const char* start;
        int delta;
        const char* left;
        const char* message;
    };
    const Case cases[] = {
        {false, "247", +1, "247", "Адрес устройства не должен превышать 247"},
        {false, "5", +1, "6", ""},
        {false, "1", -1, "247", ""}, // down to 0: a MODBUS address 0 becomes 247
        {true, "254", +1, "254", "Адрес устройства не должен превышать 254"},
        {true, "0", -1, "254", ""}, // wraps to the top of the range, which is in limits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.iec ? "iec " : "modbus ") + c.start + (c.delta > 0 ? " up" : " down"));
        openWindow();
        if (c.iec) {
            // The protocol change keeps the up-down's range; the ASDU address size sets it.
            goIec();
            choose(w<QComboBox>(ctl::asduAddressSize), "1");
        }
        retype(w<QLineEdit>(ctl::address), c.start);
        user.clear();
        UpDown* arrows = upDown(ctl::addressUpDown);
        // Casting one branch to QWidget* gives the conditional a single type for the up and down
        // buttons.
        click(c.delta > 0 ? static_cast<QWidget*>(arrows->upButton()) : arrows->downButton());
        EXPECT_EQ(text(ctl::address), c.left);
        EXPECT_EQ(user.messageTexts(), *c.message ? QStringList{QString::fromUtf8(c.message)} : QStringList{});
        // After every click the recorded step is cleared to id 0, whether the rule used it or not,
        // so a later typed text is not taken as a step.
        EXPECT_EQ(dlg->rules().addresses().lastStep().upDownId, 0) << "a step is consumed or dropped";
    }
}

// Up from 246 reaches the limit 247 silently; a second Up stays at 247 and shows the box; Down
// steps back to 246.
TEST_F(FormRulesTest, ArrowKeysInTheAddressStepLikeTheArrows)
{
    retype(w<QLineEdit>(ctl::address), "246");
    QTest::keyClick(w(ctl::address), Qt::Key_Up);
    EXPECT_EQ(text(ctl::address), "247");
    EXPECT_TRUE(user.boxes.empty());
    QTest::keyClick(w(ctl::address), Qt::Key_Up);
    EXPECT_EQ(text(ctl::address), "247");
    EXPECT_EQ(user.messageTexts(), QStringList{"Адрес устройства не должен превышать 247"});
    QTest::keyClick(w(ctl::address), Qt::Key_Down);
    EXPECT_EQ(text(ctl::address), "246");
}

// Under IEC, a two-octet ASDU address raises both lines' address maximum to 65534 and forces the
// cell size from 4 to 2. It also takes the four time rows out of the list while the register map
// keeps all seven rows. One octet brings the maximum back to 254.
TEST_F(FormRulesTest, AsduAddressSizeUnderIecSetsRangesCellSizeAndHidesTimeRows)
{
    loadRows({{"Напряжение (Ua)", "0x000100", "2"},
              {"Время (tms)", "0x000101", "4"},
              {"Ток (Ia)", "0x000103", "2"},
              {"Время (thm)", "0x000104", "2"},
              {"Время (tmd)", "0x000105", "2"},
              {"Время (ty)", "0x000106", "2"},
              {"Частота", "0x000107", "2"}});
    goIec();
    dlg->setText(ctl::cellSize, "4");
    ASSERT_EQ(model().cellSize, 4);

    choose(w<QComboBox>(ctl::asduAddressSize), "2");
    EXPECT_EQ(model().asduAddressSize, 2);
    EXPECT_EQ(upDown(ctl::addressUpDown)->maximum(), 65534);
    EXPECT_EQ(hidden().range(ctl::address2UpDown).maximum, 65534);
    EXPECT_EQ(model().cellSize, 2);
    EXPECT_EQ(text(ctl::cellSize), "2");
    EXPECT_EQ(listNames(), (QStringList{"Напряжение (Ua)", "Ток (Ia)", "Частота"}));
    EXPECT_EQ(dlg->registers().rowCount(), 7);
    expectEnabled(kIecControls, true, "still IEC");

    choose(w<QComboBox>(ctl::asduAddressSize), "1");
    EXPECT_EQ(upDown(ctl::addressUpDown)->maximum(), 254);
    EXPECT_EQ(hidden().range(ctl::address2UpDown).maximum, 254);

    // Loading a MODBUS configuration goes back through switchToModbus.
    model().addressHigh = 1;
    dlg->switchToModbus(false);
    EXPECT_EQ(upDown(ctl::addressUpDown)->maximum(), 247);
    // switchToModbus lowers only the main address's maximum to 247; the second line's range stays
    // 254.
    EXPECT_EQ(hidden().range(ctl::address2UpDown).maximum, 254);
    EXPECT_EQ(model().addressHigh, 0);
    EXPECT_EQ(listNames().size(), 7);
    // After the switch back, the list matches the map row for row, so the hidden time rows were
    // reinserted at their own places.
    for (int r = 0; r < 7; ++r) {
        EXPECT_EQ(dlg->registerList().text(r, RegisterList::Name), dlg->registers().field(r, RegisterMap::Name));
        EXPECT_EQ(dlg->registerList().text(r, RegisterList::Address), dlg->registers().field(r, RegisterMap::Address));
    }
    dlg->switchToModbus(true); // "Время (tms)" is shown: nothing is inserted twice
    EXPECT_EQ(listNames().size(), 7);
    EXPECT_TRUE(user.boxes.empty());
}

// The first row's address is kept, and each following row's address is rederived from the row
// before. In the cases, each step is that row's size divided by the cell size, rounded up. With
// cell size 1: A at 0x100 of size 4 gives B 0x104, then C 0x106, then D 0x107. With cell size 2:
// 0x102, 0x103, 0x104. A typed 0 is raised to 1 and 7 is lowered to 4.
TEST_F(FormRulesTest, CellSizeIsLimitedAndRederivesTheAddresses)
{
    loadRows({{"A", "0x000100", "4"}, {"B", "0x000000", "2"}, {"C", "0x000000", "1"}, {"D", "0x000000", "2"}});
    struct Case {
        const char* typed;
        int cellSize;
        QStringList addresses;
    };
    const Case cases[] = {
        {"0", 1, {"0x000104 ", "0x000106 ", "0x000107 "}},
        {"7", 4, {"0x000101 ", "0x000102 ", "0x000103 "}},
        {"2", 2, {"0x000102 ", "0x000103 ", "0x000104 "}},
        {"258", 2, {"0x000102 ", "0x000103 ", "0x000104 "}}, // one byte: 258 is 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Setting "3" first makes every typed value a change of text; the rule does not run when
        // the text stays the same.
        dlg->setText(ctl::cellSize, "3");
        dlg->setText(ctl::cellSize, c.typed);
        EXPECT_EQ(model().cellSize, c.cellSize);
        EXPECT_EQ(text(ctl::cellSize), QString::number(c.cellSize));
        for (int r = 1; r < 4; ++r) {
            EXPECT_EQ(dlg->registers().field(r, RegisterMap::Address), c.addresses[r - 1]);
            EXPECT_EQ(dlg->registerList().text(r, RegisterList::Address), c.addresses[r - 1]);
        }
        EXPECT_EQ(dlg->registers().field(0, RegisterMap::Address), "0x000100");
    }
    EXPECT_TRUE(user.boxes.empty());
}

// The hidden cell size edit runs its rule when program code changes its text, as the edit's
// text-change signal did, and not when the text stays the same.
TEST_F(FormRulesTest, CellSizeRuleRunsOnlyWhenItsTextChanges)
{
    ASSERT_EQ(text(ctl::cellSize), "2");
    // A value the text cannot produce: if the rule does not run, the 9 is still there.
    model().cellSize = 9;
    dlg->setText(ctl::cellSize, "2");
    EXPECT_EQ(model().cellSize, 9) << "the same text runs no rule";
    dlg->setText(ctl::cellSize, "3");
    EXPECT_EQ(model().cellSize, 3);
    EXPECT_EQ(text(ctl::cellSize), "3");
}

// A voltage ratio of 0 is raised to 1 and a current ratio of 250000 is lowered to 100000. The
// first edit's value is copied into the group's B and C edits. transformerRatios packs the six
// values as three big-endian bytes each, with 0x0186a0 being 100000.
TEST_F(FormRulesTest, RatiosAreLimitedForTheirGroupWhenTheFocusLeaves)
{
    // The ratio edits are never shown: program code fills them, and the rule runs as the
    // focus leaving the first edit of a group would run it.
    dlg->setText(ctl::voltageRatioA, "0");
    dlg->rules().lines().voltageRatioLeft();
    dlg->setText(ctl::currentRatioA, "250000");
    dlg->rules().lines().currentRatioLeft();
    for (int id : {ctl::voltageRatioA, ctl::voltageRatioB, ctl::voltageRatioC}) EXPECT_EQ(text(id), "1");
    for (int id : {ctl::currentRatioA, ctl::currentRatioB, ctl::currentRatioC}) EXPECT_EQ(text(id), "100000");
    EXPECT_EQ(model().transformerRatios,
              QByteArray::fromHex("000001" "000001" "000001" "0186a0" "0186a0" "0186a0"));

    // The text "12x" is read as 12 (0x00000c) and spread over the voltage group.
    dlg->setText(ctl::voltageRatioA, "12x");
    dlg->rules().lines().voltageRatioLeft();
    EXPECT_EQ(text(ctl::voltageRatioC), "12");
    EXPECT_EQ(model().transformerRatios.left(3), QByteArray::fromHex("00000c"));
}

// A speed above 19200 falls back to 19200 when the device ID is below 1000; 14400 is kept even at
// 999.
TEST_F(FormRulesTest, HighSpeedsNeedATypeCodeOfAtLeast1000)
{
    struct Case {
        std::uint32_t deviceId;
        const char* chosen;
        const char* shown;
    };
    const Case cases[] = {{0, "38400", "19200"}, {999, "76800", "19200"}, {999, "14400", "14400"},
                          {1000, "76800", "76800"}, {8561, "38400", "38400"}};
    for (const Case& c : cases) {
        model().deviceId = c.deviceId;
        choose(w<QComboBox>(ctl::speed), c.chosen);
        EXPECT_EQ(selected(ctl::speed), c.shown) << c.deviceId << " " << c.chosen;
    }
}

TEST_F(FormRulesTest, WiringRadiosSetTheNetworkCode)
{
    // The radios are never shown: a click checks one of the pair and runs the rule.
    hidden().setCheckedIndex(ctl::threeWire, 0);
    dlg->rules().lines().wiringClicked(ctl::threeWire);
    EXPECT_EQ(model().wiring, wiring_code::threeWire);
    EXPECT_EQ(model().wiringChoice, 0);
    hidden().setCheckedIndex(ctl::threeWire, 1);
    // Setting the pair's index to 1 unchecks the first radio, so the pair never has both checked.
    EXPECT_FALSE(hidden().isChecked(ctl::threeWire)) << "one radio of the pair at most";
    dlg->rules().lines().wiringClicked(ctl::fourWire);
    EXPECT_EQ(model().wiring, wiring_code::fourWire);
    EXPECT_EQ(model().wiringChoice, 1);
}

TEST_F(FormRulesTest, SecondLineFollowsItsProtocol)
{
    // Both must be set before refreshProtocolControls; the second line starts out as ZezOdu, with
    // its line parameters fixed and disabled.
    model().line2Present = 1;
    model().deviceId = 8561;
    dlg->refreshProtocolControls();
    // ZezOdu fixes the second line's parameters.
    expectEnabled({ctl::protocol2, ctl::line2Group}, true, "ZezOdu");
    expectEnabled({ctl::speed2, ctl::stop2, ctl::parity2, ctl::address2, ctl::address2UpDown}, false, "ZezOdu");
    EXPECT_EQ(selected(ctl::speed2), "19200");
    EXPECT_EQ(selected(ctl::stop2), "1");
    EXPECT_EQ(selected(ctl::parity2), "ЧЕТ");

    // A MODBUS second line enables all its own controls and the cell size pair, and turns the IEC
    // controls off.
    chooseLine2Protocol("MODBUS ASCII");
    EXPECT_EQ(model().line2Protocol, protocol_code::modbusAscii);
    expectEnabled(kLine2Controls, true, "second line MODBUS");
    expectEnabled(kCellSizeControls, true, "second line MODBUS");
    expectEnabled(kIecControls, false, "second line MODBUS");

    chooseLine2Protocol("МЭК-101");
    EXPECT_EQ(model().line2Protocol, protocol_code::iec101);
    expectEnabled(kIecControls, true, "second line IEC");

    // With the second line on IEC and the default one-octet ASDU address, 300 is clamped to 254
    // with the box.
    dlg->setText(ctl::address2, "300");
    EXPECT_EQ(text(ctl::address2), "254");
    EXPECT_EQ(user.messageTexts(), QStringList{"Адрес устройства не должен превышать 254"});

    chooseLine2Protocol("ZezOdu");
    EXPECT_EQ(model().line2Protocol, protocol_code::zezOdu);
    EXPECT_EQ(selected(ctl::protocol2), "ZezOdu");

    // A module variant above 3 turns a MODBUS choice into IEC on the second line too.
    model().deviceId = 8565;
    // The second line's rule reads the same device ID as the first line's, so 8565 turns MODBUS
    // RTU into IEC there as well.
    chooseLine2Protocol("MODBUS RTU");
    EXPECT_EQ(selected(ctl::protocol2), "МЭК-101");
    EXPECT_EQ(model().line2Protocol, protocol_code::iec101);

    // Disables the second line and the ratio edits together.
    dlg->line2ControlsOff();
    expectEnabled(kLine2Controls, false, "off");
    expectEnabled({ctl::voltageRatioA, ctl::currentRatioA}, false, "off");
}

} // namespace

// Loading a configuration (file, module) puts both addresses into the model and shows
// them with one exchange: each address is held to its own limit, also when the other one
// is corrected in the same exchange.
TEST_F(FormRulesTest, BothAddressesAreCheckedWhenOneExchangeShowsThem)
{
    struct Case {
        const char* name;
        std::uint8_t protocol;
        std::uint8_t line2Protocol;
        std::int32_t device, line2;
        const char *deviceLeft, *line2Left;
        QStringList messages;
    };
    const QString m247 = "Адрес устройства не должен превышать 247";
    const QString m254 = "Адрес устройства не должен превышать 254";
    // Each case sets both protocols and addresses, then one exchange shows them. Every address
    // over its own limit gets its own box, so two boxes appear when both are corrected. 0 under
    // MODBUS and -4 under IEC become the limits silently.
    const Case cases[] = {
        {"modbus both above", protocol_code::modbusRtu, protocol_code::modbusRtu, 300, 500, "247", "247", {m247, m247}},
        {"iec and ZezOdu above", protocol_code::iec101, protocol_code::zezOdu, 300, 500, "254", "254", {m254, m254}},
        {"modbus, ZezOdu line 2", protocol_code::modbusAscii, protocol_code::zezOdu, 400, 500, "247", "254", {m247, m254}},
        {"line 2 only", protocol_code::modbusRtu, protocol_code::modbusRtu, 12, 500, "12", "247", {m247}},
        {"device only", protocol_code::modbusRtu, protocol_code::modbusRtu, 300, 5, "247", "5", {m247}},
        {"0 and negative", protocol_code::modbusRtu, protocol_code::iec101, 0, -4, "247", "254", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openWindow();
        user.clear();
        model().line2Present = 1;
        model().protocol = c.protocol;
        model().line2Protocol = c.line2Protocol;
        model().deviceAddress = c.device;
        model().line2Address = c.line2;
        // A single exchange toward the controls must check both addresses, even when the first one
        // is corrected.
        dlg->exchangeData(false);
        EXPECT_EQ(text(ctl::address), c.deviceLeft);
        EXPECT_EQ(text(ctl::address2), c.line2Left);
        EXPECT_EQ(user.messageTexts(), c.messages);
        // Copying back must give the corrected numbers, not the ones put into the model above.
        dlg->exchangeData(true);
        EXPECT_EQ(model().deviceAddress, QString(c.deviceLeft).toInt());
        EXPECT_EQ(model().line2Address, QString(c.line2Left).toInt());
    }
}

// The second line's up-down is never shown, but its step rule stays: a recorded step is
// taken instead of the text it writes, so the step past the top gives the unwrapped value.
TEST_F(FormRulesTest, RecordedStepOfTheSecondLineAddressIsTakenByItsRule)
{
    dlg->setText(ctl::address2, "254"); // ZezOdu at start: limit 254
    ASSERT_EQ(text(ctl::address2), "254");
    user.clear();
    // Recording the step before the text changes tells the rule that the text comes from 254
    // stepped by +1. The rule then gives 254 with its message instead of taking the wrapped 0.
    dlg->rules().addresses().recordStep(ctl::address2UpDown, 254, +1);
    dlg->setText(ctl::address2, "0"); // what the wrapping up-down would write
    // Clearing the step right after the text change keeps it from applying to a later change.
    dlg->rules().addresses().clearStep();
    EXPECT_EQ(text(ctl::address2), "254");
    EXPECT_EQ(user.messageTexts(), QStringList{"Адрес устройства не должен превышать 254"});
    dlg->exchangeData(true);
    EXPECT_EQ(model().line2Address, 254);
}

// A correction of one address leaves what the user typed into the other one.
TEST_F(FormRulesTest, CorrectingOneAddressKeepsTheOtherTypedAddress)
{
    model().line2Present = 1;
    dlg->refreshProtocolControls();
    // Under MODBUS RTU both addresses have the limit 247, so 17 is valid on the second line and
    // only the first address is corrected.
    chooseLine2Protocol("MODBUS RTU");
    dlg->setText(ctl::address2, "17");
    retype(w<QLineEdit>(ctl::address), "300");
    EXPECT_EQ(text(ctl::address), "247");
    EXPECT_EQ(text(ctl::address2), "17");
    EXPECT_EQ(user.messageTexts(), QStringList{"Адрес устройства не должен превышать 247"});
}
