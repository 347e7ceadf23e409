// The main window's device commands when the module misbehaves on a real pseudo-terminal.
// The module-sim program is killed at several moments of a Read (during the service-mode
// entry, while an answer is awaited, during the second request), so the far end of the line
// closes under the window's open port; or it answers one byte at a time; or it follows its
// answer with more noise than the window's answer buffer holds. The window takes an answer
// that arrived whole in time, reports any other outcome in a box, closes the port each
// time, and goes on with the next command.
#include "app/CCorvaneDlg.h"

#include "QtTestApp.h"
#include "ScriptedUser.h"
#include "SimulatorProcess.h"

#include <QApplication>
#include <QPushButton>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::vector<std::string> kPassword = {"--password", "abcde"};

// What the window may say when the module vanishes; never a success.
const QStringList kFailures = {
    "Преобразователь не отвечает",
    "Ошибка при приеме данных",
    "Преобразователь не вошел в служебный режим",
    "Ответ преобразователя неполный: конфигурация прочитана не полностью",
    "Ошибка ID устройства",
    "Не могу открыть COM1",
    "Связь с портом COM1 потеряна: устройство отключено или неисправно",
};

// The main window with "COM1" pointed at a module-sim program.
class WindowAndModule {
protected:
    void start(const std::vector<std::string>& simArgs)
    {
        qtTestApp();
        isolateUserSettings();
        sim = std::make_unique<SimulatorProcess>(MODULE_SIM_PATH, simArgs);
        ASSERT_FALSE(sim->device().empty()) << "module-sim did not start";
        ::setenv("CORVANE_COM1", sim->device().c_str(), 1);
        dlg = std::make_unique<CCorvaneDlg>(user);
        dlg->show();
        dlg->selector(ctl::port).selectByText("COM1");
    }

    // Presses "Чтение" and runs the window until a new box was shown and the port is closed;
    // the box is `expected` when one is given.
    void readAndExpectAFailure(const char* when, const char* expected = nullptr)
    {
        SCOPED_TRACE(when);
        const auto before = user.messageTexts().size();
        dlg->findChild<QPushButton*>("id1009")->click();
        ASSERT_TRUE(waitFor([&] { return user.messageTexts().size() > before && !dlg->device().port().isOpen(); },
                            30000))
            << "no report or the port stayed open: " << user.messageTexts().join(" | ").toStdString();
        const QString text = user.messageTexts().back();
        // A port that does not open adds a line naming the device and the reason.
        const QString known = text.section(QLatin1Char('\n'), 0, 0);
        // An answer that stops short is refused with its length: "Ответ преобразователя (N байт) ...".
        EXPECT_TRUE(kFailures.contains(known) || known.contains(QStringLiteral("не соответствует никакому числу регистров")))
            << text.toStdString();
        if (expected) {
            EXPECT_EQ(text.toStdString(), expected);
        }
        if (known != text) {
            EXPECT_TRUE(known.startsWith("Не могу открыть")) << text.toStdString();
        }
        std::printf("%s: \"%s\"\n", when, text.toUtf8().constData());
    }

    std::unique_ptr<SimulatorProcess> sim;
    ScriptedUser user;
    std::unique_ptr<CCorvaneDlg> dlg;
};

class VanishingModule : public WindowAndModule, public ::testing::TestWithParam<int> {
protected:
    // A module that works 2.5 s on each request: the Read's first answer is awaited from
    // about 1.7 s to 4.2 s, the second from about 4.5 s to 7 s.
    void SetUp() override
    {
        std::vector<std::string> args{"--answer-after", "2500"};
        args.insert(args.end(), kPassword.begin(), kPassword.end());
        start(args);
    }
    void TearDown() override { dlg.reset(); }
};

TEST_P(VanishingModule, ReadReportsTheLossAndTheNextCommandToo)
{
    std::thread killer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
        sim->kill();
    });
    readAndExpectAFailure("the Read during which the module vanished");
    killer.join();
    readAndExpectAFailure("a Read on the dead line");
}

// Milliseconds after the press: inside the entry's fixed waits, while the first answer is
// awaited, and while the second one (after the model table was loaded) is awaited.
INSTANTIATE_TEST_SUITE_P(Moments, VanishingModule, ::testing::Values(300, 2500, 6000),
                         [](const auto& info) { return "After" + std::to_string(info.param) + "ms"; });

// A module that answers, but not as a module should: its module-sim switches, and the box
// the Read ends with, the same whether the answer is taken when whole or when the window's
// 3 s answer time is over (none: the answer arrives whole in time).
struct Misbehaviour {
    const char* name;
    std::vector<std::string> args;
    const char* failure;
};

// Test listings show the case by its name.
void PrintTo(const Misbehaviour& m, std::ostream* out) { *out << m.name; }

class MisbehavingModule : public WindowAndModule, public ::testing::TestWithParam<Misbehaviour> {
protected:
    void SetUp() override
    {
        std::vector<std::string> args = GetParam().args;
        args.insert(args.end(), kPassword.begin(), kPassword.end());
        start(args);
    }
    void TearDown() override { dlg.reset(); }

    // Presses "Чтение" and expects the module's configuration without a box.
    void readAndExpectTheConfiguration(const char* when)
    {
        SCOPED_TRACE(when);
        const auto boxes = user.messageTexts().size();
        dlg->findChild<QPushButton*>("id1009")->click();
        ASSERT_TRUE(waitFor([&] { return dlg->device().port().isOpen(); }, 5000)) << "the Read did not start";
        ASSERT_TRUE(waitFor([&] { return !dlg->device().port().isOpen(); }, 30000)) << "the Read did not end";
        EXPECT_EQ(user.messageTexts().size(), boxes) << user.messageTexts().join(" | ").toStdString();
        EXPECT_EQ(dlg->text(ctl::versionLabel), "Версия ПО 01.02");
    }
};

TEST_P(MisbehavingModule, ReadTakesTheWholeAnswerOrReportsAFailureAndTheWindowGoesOn)
{
    if (!GetParam().failure) {
        readAndExpectTheConfiguration("the Read of the slow module");
        readAndExpectTheConfiguration("the Read after it");
        return;
    }
    const QString versionBefore = dlg->text(ctl::versionLabel);
    readAndExpectAFailure("the Read of the misbehaving module", GetParam().failure);
    EXPECT_EQ(dlg->text(ctl::versionLabel), versionBefore) << "nothing of a bad answer is applied";

    // The same window, the same port name, now a module that answers properly.
    sim = std::make_unique<SimulatorProcess>(MODULE_SIM_PATH, kPassword);
    ASSERT_FALSE(sim->device().empty()) << "module-sim did not start";
    ::setenv("CORVANE_COM1", sim->device().c_str(), 1);
    readAndExpectTheConfiguration("the Read of a healthy module afterwards");
}

// The simulated module's configuration answer is a few dozen bytes. One byte every 20 ms:
// it is in before the window's answer time is over. One byte every 100 ms: it is not, and
// the part that is fails its check. The flood: the answer and then 20000 bytes of noise,
// more than the 16 KiB the window reads at once; a whole answer followed by more is no
// answer alone. A module that takes 2 s to process a request still answers in time; one
// that takes 4 s does not.
INSTANTIATE_TEST_SUITE_P(
    Lines, MisbehavingModule,
    ::testing::Values(Misbehaviour{"TrickleOneByteEvery20ms", {"--trickle", "20"}, nullptr},
                      Misbehaviour{"TrickleOneByteEvery100ms", {"--trickle", "100"}, "Ошибка при приеме данных"},
                      Misbehaviour{"FloodAfterTheAnswer", {"--flood", "20000"}, "Ошибка при приеме данных"},
                      Misbehaviour{"CutAnswer", {"--cut", "12"},
                                   "Ответ преобразователя (12 байт) не соответствует никакому числу регистров: он "
                                   "неполный или искажён, конфигурация не прочитана. Повторите чтение"},
                      Misbehaviour{"CorruptCheck", {"--corrupt"}, "Ошибка при приеме данных"},
                      Misbehaviour{"Silent", {"--silent"}, "Преобразователь не отвечает"},
                      Misbehaviour{"ProcessingTwoSeconds", {"--answer-after", "2000"}, nullptr},
                      Misbehaviour{"ProcessingLongerThanTheAnswerTime", {"--answer-after", "4000"},
                                   "Преобразователь не отвечает"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
