// The main window's device commands when the module vanishes in the middle of a Read: the
// module-sim program on a pseudo-terminal is killed at several moments of the exchange
// (during the service-mode entry, while an answer is awaited, during the second request),
// so the far end of the line closes under the window's open port. The window reports a
// failure in a box, closes the port, and the next command is reported as well.
#include "app/CCorvaneDlg.h"

#include "QtTestApp.h"
#include "ScriptedUser.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QThread>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

extern char** environ;

namespace {

// module-sim as a child process; its first output line is the pseudo-terminal.
class Simulator {
public:
    Simulator()
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string path = MODULE_SIM_PATH;
        char* argv[] = {path.data(), const_cast<char*>("--password"), const_cast<char*>("abcde"), nullptr};
        if (posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            m_device += c;
        ::close(out[0]);
    }
    ~Simulator() { kill(); }
    const std::string& device() const { return m_device; }
    // The module is gone at once: its end of the pseudo-terminal closes with the process.
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    std::string m_device;
};

bool waitFor(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// What the window may say when the module vanishes; never a success.
const QStringList kFailures = {
    "Преобразователь не отвечает",
    "Ошибка при приеме данных",
    "Преобразователь не вошел в служебный режим",
    "Ответ преобразователя неполный: конфигурация прочитана не полностью",
    "Ошибка ID устройства",
    "Не могу открыть COM1",
};

class VanishingModule : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        qtTestApp();
        isolateUserSettings();
        ASSERT_FALSE(sim.device().empty()) << "module-sim did not start";
        ::setenv("CORVANE_COM1", sim.device().c_str(), 1);
        dlg = std::make_unique<CCorvaneDlg>(user);
        dlg->show();
        dlg->selector(ctl::port).selectByText("COM1");
    }
    void TearDown() override { dlg.reset(); }

    // Presses "Чтение" and runs the window until a new box was shown and the port is closed.
    void readAndExpectAFailure(const char* when)
    {
        SCOPED_TRACE(when);
        const auto before = user.messageTexts().size();
        dlg->findChild<QPushButton*>("id1009")->click();
        ASSERT_TRUE(waitFor([&] { return user.messageTexts().size() > before && !dlg->device().port().isOpen(); },
                            30000))
            << "no report or the port stayed open: " << user.messageTexts().join(" | ").toStdString();
        const QString text = user.messageTexts().back();
        EXPECT_TRUE(kFailures.contains(text)) << text.toStdString();
        std::printf("%s: \"%s\"\n", when, text.toUtf8().constData());
    }

    Simulator sim;
    ScriptedUser user;
    std::unique_ptr<CCorvaneDlg> dlg;
};

TEST_P(VanishingModule, ReadReportsTheLossAndTheNextCommandToo)
{
    std::thread killer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
        sim.kill();
    });
    readAndExpectAFailure("the Read during which the module vanished");
    killer.join();
    readAndExpectAFailure("a Read on the dead line");
}

// Milliseconds after the press: inside the entry's fixed waits, while the first answer is
// awaited, and around the second request after the model table was loaded.
INSTANTIATE_TEST_SUITE_P(Moments, VanishingModule, ::testing::Values(300, 2500, 6000),
                         [](const auto& info) { return "After" + std::to_string(info.param) + "ms"; });

}  // namespace
