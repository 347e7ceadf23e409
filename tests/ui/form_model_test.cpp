// The main form's model apart from the window: what it needs from the window is found
// when it is made, so a window without one of its controls fails there, not in a handler.
#include "MainWindowFixture.h"
#include "QtTestApp.h"
#include "ui/FormRules.h"
#include "ui/WidgetMainForm.h"

#include "model/FormItems.h"

#include <stdexcept>

namespace {

class FormModelTest : public MainWindowFixture {};

TEST_F(FormModelTest, AMissingControlFailsWhenTheFormOrTheRulesAreMade)
{
    struct Case {
        int removed;
        bool formNeedsIt, rulesNeedThem;
    };
    const Case cases[] = {
        {ctl::address, true, true},        {ctl::versionLabel, true, false}, {ctl::e5Fc0, true, true},
        {ctl::addressUpDown, false, true}, {ctl::fileName, true, false},     {ctl::protocol, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removed);
        openWindow();
        delete dlg->control(c.removed);
        ASSERT_EQ(dlg->control(c.removed), nullptr);
        if (c.formNeedsIt)
            EXPECT_THROW(WidgetMainForm{*dlg}, std::logic_error);
        else
            EXPECT_NO_THROW(WidgetMainForm{*dlg});
        int initialised = 1;
        WidgetMainForm& form = dlg->widgetForm();
        if (c.rulesNeedThem)
            EXPECT_THROW(FormRules(*dlg, form, user, initialised), std::logic_error);
        else
            EXPECT_NO_THROW(FormRules(*dlg, form, user, initialised));
    }
}

// The form model works on its own over the widgets: the exchange copies both ways, and a
// text or list id it does not hold is the caller's invalid argument.
TEST_F(FormModelTest, ExchangeWithoutTheWindowShell)
{
    WidgetMainForm form(*dlg);
    form.settings().deviceAddress = 42;
    form.settings().line2Address = 7;
    form.settings().cellSize = 3;
    form.configFileName() = "a.dat";
    form.exchangeData(false);  // no rules set: nothing but the copy
    EXPECT_EQ(w<QLineEdit>(ctl::address)->text(), "42");
    EXPECT_EQ(form.hiddenFields().text(ctl::address2), "7");
    EXPECT_EQ(form.text(ctl::address2), "7");
    EXPECT_EQ(form.text(ctl::cellSize), "3");
    EXPECT_EQ(w<QLineEdit>(ctl::fileName)->text(), "a.dat");
    w<QLineEdit>(ctl::address)->setText("43");
    form.exchangeData(true);
    EXPECT_EQ(form.settings().deviceAddress, 43);
    EXPECT_THROW(form.text(ctl::protocol), std::invalid_argument);
    EXPECT_THROW(form.selector(ctl::address), std::invalid_argument);
    EXPECT_THROW(form.refreshProtocolControls(), std::logic_error);
}

// The controls the window never shows are state of the form model: the exchange copies
// them both ways as it did the widgets (a radio pair keeps one radio checked at most, so
// a choice other than 0 or 1 reads back as -1), and their ids reach them as texts and lists.
TEST_F(FormModelTest, HiddenControlsExchangeAsTheirWidgetsDid)
{
    WidgetMainForm form(*dlg);
    HiddenFields& hidden = form.hiddenFields();
    struct Case {
        int rtuMode, wiringChoice, e5Fc11, returnAsdu, cellSize, line2Address;
        int rtuModeBack, wiringChoiceBack;
    };
    const Case cases[] = {
        {0, 1, 1, 0, 4, 9, 0, 1},
        {1, 0, 0, 1, 1, 200, 1, 0},
        {-1, -1, 1, 1, 2, 0, -1, -1},
        {2, 5, 0, 0, 3, -7, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rtuMode);
        InterfaceSettings& s = form.settings();
        s.rtuMode = c.rtuMode;
        s.wiringChoice = c.wiringChoice;
        s.useE5ForFc11 = static_cast<std::uint8_t>(c.e5Fc11);
        s.returnAsdu = static_cast<std::uint8_t>(c.returnAsdu);
        s.cellSize = static_cast<std::uint8_t>(c.cellSize);
        s.line2Address = c.line2Address;
        form.exchangeData(false);
        EXPECT_EQ(hidden.isChecked(ctl::asciiRadio), c.rtuModeBack == 0);
        EXPECT_EQ(hidden.isChecked(ctl::rtuRadio), c.rtuModeBack == 1);
        EXPECT_EQ(hidden.isChecked(ctl::threeWire), c.wiringChoiceBack == 0);
        EXPECT_EQ(hidden.isChecked(ctl::fourWire), c.wiringChoiceBack == 1);
        EXPECT_EQ(hidden.isChecked(ctl::e5Fc11), c.e5Fc11 != 0);
        EXPECT_EQ(hidden.isChecked(ctl::returnAsdu), c.returnAsdu != 0);
        EXPECT_EQ(form.text(ctl::cellSize), QString::number(c.cellSize));
        EXPECT_EQ(form.text(ctl::address2), QString::number(c.line2Address));

        s = InterfaceSettings{};
        form.exchangeData(true);
        EXPECT_EQ(s.rtuMode, c.rtuModeBack);
        EXPECT_EQ(s.wiringChoice, c.wiringChoiceBack);
        EXPECT_EQ(s.useE5ForFc11, c.e5Fc11);
        EXPECT_EQ(s.returnAsdu, c.returnAsdu);
        EXPECT_EQ(s.cellSize, c.cellSize);
        EXPECT_EQ(s.line2Address, c.line2Address);
    }
    // The cell size keeps the low byte of its number, as with the widget.
    form.setText(ctl::cellSize, "258");
    form.exchangeData(true);
    EXPECT_EQ(form.settings().cellSize, 2);

    // Texts and lists by id, and what is not one of them.
    for (int id : {ctl::voltageRatioA, ctl::voltageRatioB, ctl::voltageRatioC, ctl::currentRatioA, ctl::currentRatioB,
                   ctl::currentRatioC}) {
        form.setText(id, QString::number(id));
        EXPECT_EQ(form.text(id), QString::number(id));
    }
    for (int id : {ctl::speed2, ctl::parity2, ctl::stop2, ctl::protocol2}) {
        EXPECT_EQ(&form.selector(id), hidden.selector(id));
        EXPECT_EQ(form.selector(id).items(), form_items::items(id)) << id;
    }
    EXPECT_EQ(hidden.selector(ctl::speed), nullptr);
    EXPECT_THROW(form.text(ctl::address2UpDown), std::invalid_argument);
    EXPECT_THROW(hidden.setEnabled(ctl::address, false), std::invalid_argument);
    EXPECT_THROW(hidden.setChecked(ctl::asciiRadio, true), std::invalid_argument);
    EXPECT_THROW(hidden.range(ctl::addressUpDown), std::invalid_argument);
}

} // namespace
