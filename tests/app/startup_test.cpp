#include "MainWindowFixture.h"
#include "QtTestApp.h"
#include "settings/PortSetting.h"
#include "model/FormItems.h"
#include "model/MemoryMainForm.h"
#include "ui/UpDown.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

using namespace user_action;

namespace {

class StartupTest : public MainWindowFixture {};

TEST_F(StartupTest, InitialisationLeavesEveryStartUpValue)
{
    const InterfaceSettings& s = model();
    EXPECT_TRUE(dlg->initialised());
    EXPECT_EQ(s.deviceId, 0u);
    EXPECT_EQ(s.wiring, wiring_code::fourWire);
    EXPECT_EQ(s.protocol, protocol_code::modbusAscii);
    EXPECT_EQ(s.line2Protocol, protocol_code::zezOdu);
    EXPECT_EQ(s.asduAddressSize, 1);
    EXPECT_EQ(s.ioaSize, 2);
    EXPECT_EQ(s.cotSize, 1);
    EXPECT_EQ(s.asduType, 10);
    EXPECT_EQ(s.cellSize, 2);
    EXPECT_EQ(s.deviceAddress, 1);
    EXPECT_EQ(s.line2Address, 2);
    EXPECT_EQ(s.line2Present, 0);
    EXPECT_EQ(s.shortLayout, 0);
    EXPECT_EQ(s.returnAsdu, 1);
    EXPECT_EQ(s.rtuMode, 0);
    EXPECT_EQ(s.wiringChoice, -1);
    EXPECT_EQ(s.useE5ForFc0 + s.useE5ForFc11 + s.useE5ForFc9, 0);
    EXPECT_EQ(dlg->registers().descriptors, QByteArray(108, '\0'));
    EXPECT_TRUE(dlg->registers().rows.isEmpty());
    EXPECT_EQ(dlg->portName(), "COM1");
    EXPECT_TRUE(dlg->configFileName().isEmpty());

    const std::pair<int, const char*> lists[] = {
        {ctl::speed, "9600"},    {ctl::stop, "2"},          {ctl::parity, "НЕТ"},
        {ctl::protocol, "MODBUS ASCII"}, {ctl::protocol2, "ZezOdu"}, {ctl::asduAddressSize, "1"},
        {ctl::ioaSize, "2"},     {ctl::cotSize, "1"},       {ctl::asduType, "10"},
        {ctl::speed2, "19200"},  {ctl::stop2, "1"},         {ctl::parity2, "ЧЕТ"},
        {ctl::port, "COM1"}};
    for (const auto& [id, item] : lists) EXPECT_EQ(selected(id), QString::fromUtf8(item)) << id;

    const std::pair<int, const char*> texts[] = {
        {ctl::address, "1"}, {ctl::cellSize, "2"}, {ctl::address2, "2"}, {ctl::fileName, ""},
        {ctl::voltageRatioA, "1"}, {ctl::voltageRatioB, "1"}, {ctl::voltageRatioC, "1"},
        {ctl::currentRatioA, "1"}, {ctl::currentRatioB, "1"}, {ctl::currentRatioC, "1"},
        {ctl::checksumLabel, "Контрольная сумма 0x_ _ _ _"}, {ctl::versionLabel, "Версия ПО _ _._ _"}};
    for (const auto& [id, t] : texts) EXPECT_EQ(text(id), QString::fromUtf8(t)) << id;

    EXPECT_TRUE(hidden().isChecked(ctl::asciiRadio));
    EXPECT_FALSE(hidden().isChecked(ctl::rtuRadio));
    EXPECT_FALSE(hidden().isChecked(ctl::threeWire));
    EXPECT_FALSE(hidden().isChecked(ctl::fourWire));
    EXPECT_FALSE(hidden().isChecked(ctl::e5Fc11));
    EXPECT_TRUE(hidden().isChecked(ctl::returnAsdu));
    EXPECT_EQ(w<QProgressBar>(ctl::progress)->maximum(), 700);
    EXPECT_EQ(w<QProgressBar>(ctl::progress)->value(), 0);
    EXPECT_EQ(w<UpDown>(ctl::addressUpDown)->maximum(), 247);
    EXPECT_EQ(w<UpDown>(ctl::addressUpDown)->buddy(), w(ctl::address));
    for (int id : {ctl::address2UpDown, ctl::cellSizeUpDown}) EXPECT_EQ(hidden().range(id).minimum, 0) << id;
    EXPECT_EQ(hidden().range(ctl::address2UpDown).maximum, 247);
    EXPECT_EQ(hidden().range(ctl::cellSizeUpDown).maximum, 255);
    EXPECT_EQ(w<QTreeWidget>(ctl::registerList)->columnCount(), 10);
    EXPECT_EQ(w<QTreeWidget>(ctl::registerList)->headerItem()->text(4), "ID гр.");

    for (int id : {ctl::asduAddressSize, ctl::ioaSize, ctl::cotSize, ctl::asduType, ctl::e5Fc0, ctl::e5Fc9,
                   ctl::speed2, ctl::stop2, ctl::parity2, ctl::address2, ctl::protocol2, ctl::line2Group,
                   ctl::address2UpDown, ctl::voltageRatioA, ctl::currentRatioA, ctl::voltageRatioLabel,
                   ctl::currentRatioLabel, ctl::fileName})
        EXPECT_FALSE(enabled(id)) << id;
    for (int id : {ctl::cellSize, ctl::cellSizeUpDown, ctl::asciiRadio, ctl::rtuRadio, ctl::threeWire, ctl::fourWire,
                   ctl::e5Fc11, ctl::returnAsdu, ctl::voltageRatioB, ctl::currentRatioC})
        EXPECT_TRUE(enabled(id)) << id;
    for (int id : {ctl::speed, ctl::stop, ctl::parity, ctl::address, ctl::addressUpDown, ctl::protocol, ctl::port,
                   ctl::open, ctl::save, ctl::read, ctl::check, ctl::write, ctl::registerList})
        EXPECT_TRUE(w(id)->isEnabled() && w(id)->isVisible()) << id;
    // Controls that carry values but are never shown are no widgets of the window, and the
    // commands without a control have no button.
    for (int id : {ctl::ok, ctl::exit, ctl::asciiRadio, ctl::rtuRadio, ctl::cellSize, ctl::cellSizeUpDown,
                   ctl::threeWire, ctl::fourWire, ctl::e5Fc11, ctl::syncClock, ctl::returnAsdu, ctl::voltageRatioA,
                   ctl::currentRatioC, ctl::line2Group, ctl::speed2, ctl::protocol2, ctl::address2,
                   ctl::address2UpDown, ctl::focusAddress, ctl::voltageRatioLabel, ctl::currentRatioLabel})
        EXPECT_EQ(dlg->control(id), nullptr) << id;
    // Every widget the window has is on screen.
    for (QWidget* child : dlg->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(child->isVisible()) << child->objectName().toStdString();
    EXPECT_EQ(dlg->windowTitle(), "Tarvik");
    // Icon 128 itself (64 x 64): a name that reaches no picture gives an empty pixmap.
    const QImage icon = dlg->windowIcon().pixmap(64, 64).toImage();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(64, 64));
    EXPECT_EQ(icon.convertToFormat(QImage::Format_ARGB32), QImage(QStringLiteral(CONFIGURATOR_RESOURCES "/icon128.png"))
                                                               .convertToFormat(QImage::Format_ARGB32));
    EXPECT_TRUE(user.boxes.empty());
}

TEST_F(StartupTest, WindowListsCarryTheItemsTheModelKnows)
{
    // MemoryMainForm and the model's helpers use form_items; the window uses its form.
    MemoryMainForm memory;
    for (int id : form_items::selectorIds()) {
        EXPECT_EQ(dlg->selector(id).items(), form_items::items(id)) << id;
        EXPECT_EQ(memory.selector(id).items(), form_items::items(id)) << id;
    }
    EXPECT_THROW(dlg->selector(ctl::address), std::invalid_argument);
    EXPECT_THROW(dlg->text(ctl::speed), std::invalid_argument);
}

QString storedPort(const QString& dir)
{
    QSettings settings(dir + "/CorvaneParam.conf", QSettings::NativeFormat);
    return settings.value("COM port").toString();
}

void storePort(const QString& dir, const QVariant& value)
{
    QSettings settings(dir + "/CorvaneParam.conf", QSettings::NativeFormat);
    settings.setValue("COM port", value);
}

TEST_F(StartupTest, FirstStartStoresCom1)
{
    EXPECT_EQ(storedPort(settingsDir), "COM1");
    EXPECT_EQ(selected(ctl::port), "COM1");
}

TEST_F(StartupTest, StoredPortIsKeptUnlessItIsNotAShortString)
{
    struct Case {
        QVariant stored;
        const char* port;
        const char* after;
        const char* selected;
    };
    const Case cases[] = {
        {QString("COM5"), "COM5", "COM5", "COM5"},
        {QString("COM123456"), "COM123456", "COM123456", ""}, // nine characters: kept, no item matches
        {QString("COM1234567"), "COM1", "COM1", "COM1"},      // ten: replaced
        {QString("ЖЖЖЖЖЖЖЖЖ"), "ЖЖЖЖЖЖЖЖЖ", "ЖЖЖЖЖЖЖЖЖ", ""},   // nine single-byte characters
        {QString("ЖЖЖЖЖЖЖЖЖЖ"), "COM1", "COM1", "COM1"},
        {QStringList{"COM2", "COM3"}, "COM1", "COM1", "COM1"}, // not a string
        {QString(""), "", "", "COM2"}, // empty text begins every item: the search from the second item
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        settingsDir = isolateUserSettings();
        storePort(settingsDir, c.stored);
        openWindow();
        EXPECT_EQ(dlg->portName(), QString::fromUtf8(c.port));
        EXPECT_EQ(storedPort(settingsDir), QString::fromUtf8(c.after));
        EXPECT_EQ(selected(ctl::port), QString::fromUtf8(c.selected));
    }
}

TEST_F(StartupTest, ChosenPortSurvivesARestart)
{
    choose(w<QComboBox>(ctl::port), "НЕТ");
    EXPECT_EQ(dlg->portName(), "НЕТ");
    EXPECT_EQ(storedPort(settingsDir), "НЕТ");
    openWindow();
    EXPECT_EQ(selected(ctl::port), "НЕТ");
    EXPECT_EQ(dlg->portName(), "НЕТ");
}

TEST_F(StartupTest, UnwritableSettingsAreSilent)
{
    // A settings path that cannot be created: a folder below a regular file.
    QFile blocker(settingsDir + ".file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir + ".file/sub");
    openWindow();
    EXPECT_EQ(dlg->portName(), "COM1");
    EXPECT_EQ(selected(ctl::port), "COM1");
    choose(w<QComboBox>(ctl::port), "COM3");
    EXPECT_EQ(dlg->portName(), "COM3");
    EXPECT_TRUE(user.boxes.empty());
}

TEST_F(StartupTest, EnterMovesTheFocusAndNeverCloses)
{
    dlg->activateWindow();
    for (int id : {ctl::address, ctl::speed, ctl::registerList}) {
        w(id)->setFocus();
        QTest::keyClick(w(id), Qt::Key_Return);
        EXPECT_TRUE(dlg->isVisible()) << id;
        EXPECT_EQ(dlg->focusWidget(), w(ctl::registerList)) << id;
    }
    QTest::keyClick(w(ctl::address), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(dlg->isVisible());

    dlg->onFocusAddress(); // command 1060
    EXPECT_EQ(dlg->focusWidget(), w(ctl::address));
}

TEST_F(StartupTest, EscapeAndCloseEndTheWindow)
{
    QTest::keyClick(w(ctl::address), Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);

    openWindow();
    dlg->close();
    EXPECT_FALSE(dlg->isVisible());
}

// Runs `action`, closing the modal window it opens; returns that window's title (empty
// when none opened).
QString closeModalOpenedBy(const std::function<void()>& action)
{
    QString title;
    QTimer::singleShot(0, [&title] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            title = modal->windowTitle();
            // Its OK button closes it; close() as well, so that a fault cannot hang the test.
            if (auto* ok = modal->findChild<QPushButton*>("id1")) ok->click();
            if (modal->isVisible()) {
                title += " (not closed by OK)";
                modal->close();
            }
        }
    });
    action();
    QApplication::processEvents();
    return title;
}

TEST_F(StartupTest, WindowMenuCommandsSixteenToThirtyOneOpenTheAboutBox)
{
    for (int id = 16; id <= 31; ++id) {
        bool handled = false;
        EXPECT_EQ(closeModalOpenedBy([&] { handled = dlg->systemCommand(id); }), "About Tarvik") << id;
        EXPECT_TRUE(handled);
    }
    for (int id : {0, 15, 32, 0xF060}) EXPECT_FALSE(dlg->systemCommand(id)) << id;

    QAction* about = nullptr;
    for (QAction* action : dlg->actions())
        if (action->text() == "&About Tarvik") about = action;
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_EQ(closeModalOpenedBy([&] { about->trigger(); }), "About Tarvik");
}

TEST(ErrorRule, InvalidArgumentIsShownAndTheProgramGoesOn)
{
    ScriptedUser user;
    int after = 0;
    EXPECT_FALSE(runHandler(user, [] { throw std::invalid_argument("row 9"); }));
    EXPECT_TRUE(runHandler(user, [&] { ++after; }));
    EXPECT_EQ(after, 1);
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0].caption, "Ошибка");
    EXPECT_EQ(user.boxes[0].icon, User::Icon::Exclamation);
    EXPECT_FALSE(user.boxes[0].text.isEmpty());
    // Other failures are not this rule's to swallow.
    EXPECT_THROW(runHandler(user, [] { throw std::logic_error("bug"); }), std::logic_error);
}

} // namespace
