// The main form's model apart from the window: what it needs from the window is found
// when it is made, so a window without one of its controls fails there, not in a handler.
#include "MainWindowFixture.h"
#include "QtTestApp.h"
#include "ui/FormRules.h"
#include "ui/WidgetMainForm.h"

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
        {ctl::address2, true, true},       {ctl::versionLabel, true, false}, {ctl::returnAsdu, true, false},
        {ctl::address2UpDown, false, true}, {ctl::line2Group, false, true},  {ctl::protocol, true, true},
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
        MainForm& form = dlg->mainForm();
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
    EXPECT_EQ(w<QLineEdit>(ctl::address2)->text(), "7");
    EXPECT_EQ(w<QLineEdit>(ctl::fileName)->text(), "a.dat");
    w<QLineEdit>(ctl::address)->setText("43");
    form.exchangeData(true);
    EXPECT_EQ(form.settings().deviceAddress, 43);
    EXPECT_THROW(form.text(ctl::protocol), std::invalid_argument);
    EXPECT_THROW(form.selector(ctl::address), std::invalid_argument);
    EXPECT_THROW(form.refreshProtocolControls(), std::logic_error);
}

} // namespace
