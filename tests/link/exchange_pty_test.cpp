// The device commands end to end, in real time: the main window with its real serial
// port and timers, "COM1" pointed at a pseudo-terminal served by the module-sim program.
#include "app/CCorvaneDlg.h"
#include "model/RegisterRules.h"

#include "QtTestApp.h"
#include "ScriptedUser.h"
#include "SimulatorProcess.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// module-sim with the given password; MODULE_SIM_VERBOSE=1 shows its requests on standard
// error.
std::vector<std::string> simArgs(const std::string& password)
{
    std::vector<std::string> args{"--password", password};
    if (std::getenv("MODULE_SIM_VERBOSE") != nullptr)
        args.push_back("--verbose");
    return args;
}

// Answers the password dialog when it opens: either the password, or a password change.
struct PasswordAnswer {
    QString current;
    QString next;  // empty: just the password
};

void answerPasswordDialog(const PasswordAnswer& answer)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal->objectName() != "PassworDlg")
            return;
        poll->stop();
        poll->deleteLater();
        auto button = [modal](const char* name) { return modal->findChild<QPushButton*>(name); };
        auto edit = [modal](const char* name) { return modal->findChild<QLineEdit*>(name); };
        edit("id1004")->setText(answer.current);
        if (!answer.next.isEmpty()) {
            button("id1067")->click();
            edit("id1005")->setText(answer.next);
            edit("id1006")->setText(answer.next);
        }
        button("id1")->click();
    });
    poll->start(20);
}

class ExchangeOnPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(sim.device().empty()) << "module-sim did not start";
        ::setenv("CORVANE_COM1", sim.device().c_str(), 1);
        dlg.show();
        dlg.selector(ctl::port).selectByText("COM1");
    }

    void press(const char* button) { dlg.findChild<QPushButton*>(button)->click(); }
    // Runs the window until a box has been shown and the port is closed (or the limit).
    // Presses a button and runs the window until a new box has been shown (boxes shown
    // inside the press, from the password dialog, count too).
    void pressUntilBox(const char* button, int limitMs)
    {
        const auto before = user.messageTexts().size();
        press(button);
        EXPECT_TRUE(waitFor([&] { return user.messageTexts().size() > before; }, limitMs))
            << user.messageTexts().join(" | ").toStdString();
    }
    void runUntilPortClosed(int limitMs)
    {
        EXPECT_TRUE(waitFor([&] { return !dlg.device().port().isOpen(); }, limitMs));
    }
    QString lastBox() const { return user.messageTexts().isEmpty() ? QString() : user.messageTexts().back(); }

    SimulatorProcess sim{MODULE_SIM_PATH, simArgs("secr7")};
    ScriptedUser user;
    CCorvaneDlg dlg{user};
    QTemporaryDir files;
};

}  // namespace

TEST_F(ExchangeOnPty, ReadSaveOpenWriteAndCheck)
{
    press("id1009");  // Чтение: refused for device ID 0, model 856 is loaded, read again
    runUntilPortClosed(15000);
    EXPECT_TRUE(user.messageTexts().isEmpty()) << lastBox().toStdString();
    EXPECT_EQ(dlg.settings().deviceId, 8561u);
    EXPECT_EQ(dlg.registers().rows, (QStringList{"Выходной код (Nout)", "0x000000", "2", "5000"}));
    EXPECT_EQ(dlg.text(ctl::versionLabel), "Версия ПО 01.02");

    // Сохранить, then Открыть: the same configuration comes back.
    const QString path = files.filePath("module.dat");
    const QStringList rowsRead = dlg.registers().rows;
    const InterfaceSettings settingsRead = dlg.settings();
    user.fileNames = {path};
    dlg.onSave();
    dlg.registers().clear();
    dlg.registerList().clear();
    user.fileNames = {path};
    dlg.onOpen();
    EXPECT_EQ(dlg.registers().rows, rowsRead);
    EXPECT_EQ(dlg.settings().deviceAddress, settingsRead.deviceAddress);
    EXPECT_EQ(dlg.selector(ctl::speed).currentText(), "9600");
    ASSERT_TRUE(user.messageTexts().isEmpty()) << lastBox().toStdString();

    // Запись of the opened configuration with a new device address.
    dlg.setText(ctl::address, "7");
    answerPasswordDialog({"secr7", {}});
    pressUntilBox("id1006", 12000);
    EXPECT_EQ(lastBox(), "Запись данных прошла успешно");
    EXPECT_EQ(user.boxes.back().caption, "ОK");
    runUntilPortClosed(8000);

    // Проверка against what the module now holds.
    pressUntilBox("id1030", 8000);
    EXPECT_EQ(lastBox(), "Проверка данных прошла успешно");
    EXPECT_EQ(dlg.settings().deviceAddress, 7);
    runUntilPortClosed(5000);
}

// A configuration opened from a file (MODBUS RTU, no second line) whose list holds a tmd
// row: the Write succeeds without a false "incomplete" warning and says that the tmd row is
// not written; the Read after it is complete and shows the list without that row.
TEST_F(ExchangeOnPty, WriteOfAListWithATmdRowThenRead)
{
    press("id1009");
    runUntilPortClosed(15000);
    ASSERT_EQ(dlg.settings().deviceId, 8561u);

    RegisterMap& map = dlg.registers();
    map.clear();
    dlg.registerList().clear();
    const RegisterEntry rows[] = {
        {"Частота (f)", "0x000000", "2", "6107", "3", false, false},
        {"Время (tmd)", "0x000001", "4", "", "7", false, false},
        {"Напряжение (Ua)", "0x000003", "2", "6106", "5", false, false},
    };
    for (const RegisterEntry& e : rows) {
        map.appendRow(e);
        insertListRow(dlg.registerList(), dlg.registerList().count(), e);
    }
    dlg.settings().line2Present = 0;  // a Read sets it; saving with it would drop the tmd row
    dlg.settings().protocol = protocol_code::modbusRtu;
    dlg.settings().rtuMode = 1;
    dlg.selector(ctl::protocol).selectByText("MODBUS RTU");
    const QString path = files.filePath("tmd.dat");
    user.fileNames = {path, path};
    dlg.onSave();
    dlg.onOpen();
    ASSERT_TRUE(user.messageTexts().isEmpty()) << lastBox().toStdString();
    ASSERT_EQ(dlg.settings().line2Present, 0);
    ASSERT_EQ(dlg.registerList().count(), 3);

    answerPasswordDialog({"secr7", {}});
    pressUntilBox("id1006", 12000);
    runUntilPortClosed(8000);
    EXPECT_EQ(user.messageTexts(),
              (QStringList{"Запись данных прошла успешно",
                           "Строка \"Время (tmd)\" в модуль не записывается: модуль её не хранит, и после чтения её "
                           "не будет в списке"}));

    user.clear();
    press("id1009");
    runUntilPortClosed(8000);
    EXPECT_TRUE(user.messageTexts().isEmpty()) << lastBox().toStdString();
    QStringList names, groups;
    for (int r = 0; r < dlg.registerList().count(); ++r) {
        names << dlg.registerList().text(r, RegisterList::Name);
        groups << dlg.registerList().text(r, RegisterList::Group);
    }
    EXPECT_EQ(names, (QStringList{"Частота (f)", "Напряжение (Ua)"}));
    EXPECT_EQ(groups, (QStringList{"3", "5"}));
    EXPECT_EQ(dlg.text(ctl::versionLabel), "Версия ПО 01.02");
}

TEST_F(ExchangeOnPty, PasswordChangeThenWriteWithTheNewPassword)
{
    press("id1009");
    runUntilPortClosed(15000);
    ASSERT_EQ(dlg.settings().deviceId, 8561u);

    answerPasswordDialog({"secr7", "n3w45"});
    pressUntilBox("id1006", 8000);
    EXPECT_EQ(lastBox(), "Пароль модуля изменен");
    EXPECT_FALSE(lastBox().contains("n3w45"));
    EXPECT_FALSE(dlg.device().port().isOpen()) << "a cancelled Write closes the port";

    answerPasswordDialog({"secr7", {}});
    pressUntilBox("id1006", 12000);
    EXPECT_EQ(lastBox(), "Неверный пароль");

    answerPasswordDialog({"n3w45", {}});
    pressUntilBox("id1006", 12000);
    EXPECT_EQ(lastBox(), "Запись данных прошла успешно");
}

TEST_F(ExchangeOnPty, ClockSynchronisationWithoutAButtonStillSynchronises)
{
    // The window has no clock button (1044 was never shown); the exchange keeps the command.
    EXPECT_EQ(dlg.findChild<QPushButton*>("id1044"), nullptr);
    // The factory module has no time register: the command answers without sending.
    dlg.registers().appendRow({"Время (tms)", "0x000010", "7", "", "1", false, false});
    const auto before = user.messageTexts().size();
    dlg.device().exchange().synchronizeClock();
    EXPECT_TRUE(waitFor([&] { return user.messageTexts().size() > before; }, 5000))
        << user.messageTexts().join(" | ").toStdString();
    EXPECT_EQ(lastBox(), "Синхронизация часов прошла успешно");
}

int main(int argc, char** argv)
{
    // Per-user settings of the test only, not the user's.
    QTemporaryDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    // Offscreen unless told otherwise, also when the test list is being discovered.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
