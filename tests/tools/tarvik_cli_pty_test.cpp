// tarvik-cli run as a program against module-sim on a pseudo-terminal, in real time; the
// main window (offscreen) reads the same modules where its Save is the reference.
#include "app/CCorvaneDlg.h"
#include "settings/PortSetting.h"
#include "files/DatFile.h"

#include "QtTestApp.h"
#include "ScriptedUser.h"
#include "PtyPair.h"
#include "SimulatorProcess.h"
#include "serial/SerialPort.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const QString kPassword = QStringLiteral("secr7");
const std::vector<std::string> kSimPassword{"--password", "secr7"};

struct CliRun {
    int code = -1;
    QString out;
    QString err;
    QString all() const { return out + err; }
};

// The password of the module must never show: not in any output of the program.
void expectNoPassword(const QString& text)
{
    EXPECT_FALSE(text.contains(kPassword)) << "the password shows in: " << text.toStdString();
}

CliRun finish(QProcess& p, int limitMs)
{
    CliRun r;
    // (waitForFinished is false for a process that has already ended.)
    if (p.state() != QProcess::NotRunning) {
        EXPECT_TRUE(p.waitForFinished(limitMs)) << "tarvik-cli did not end";
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    expectNoPassword(r.all());
    return r;
}

CliRun cli(const QStringList& args, const QByteArray& input = {}, int limitMs = 90000,
           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(environment);
    p.start(QStringLiteral(TARVIK_CLI_PATH), args);
    EXPECT_TRUE(p.waitForStarted());
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    return finish(p, limitMs);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    ASSERT_TRUE(f.setPermissions(permissions));
}

class CliOnPty : public ::testing::Test {
protected:
    void SetUp() override { startModule({}); }

    void startModule(std::vector<std::string> args)
    {
        sim.reset();
        // The test's password first: a later --password of `args` is the module's.
        args.insert(args.begin(), kSimPassword.begin(), kSimPassword.end());
        sim = std::make_unique<SimulatorProcess>(MODULE_SIM_PATH, args);
        ASSERT_FALSE(sim->device().empty()) << "module-sim did not start";
        port = QString::fromStdString(sim->device());
        passwordFile = dir.filePath("password");
        writeFile(passwordFile, (kPassword + "\n").toUtf8(), QFile::ReadOwner | QFile::WriteOwner);
    }

    // The window's "Чтение" of the module, then its "Сохранить" into `path`.
    void windowReadAndSave(const QString& path)
    {
        ::setenv("CORVANE_COM1", port.toLocal8Bit().constData(), 1);
        ScriptedUser user;
        CCorvaneDlg dlg(user);
        dlg.show();
        dlg.selector(ctl::port).selectByText("COM1");
        dlg.findChild<QPushButton*>("id1009")->click();
        ASSERT_TRUE(waitFor([&] { return !dlg.device().port().isOpen(); }, 20000));
        ASSERT_TRUE(user.messageTexts().isEmpty()) << user.messageTexts().join(" | ").toStdString();
        user.fileNames = {path};
        dlg.onSave();
        ASSERT_TRUE(user.messageTexts().isEmpty()) << user.messageTexts().join(" | ").toStdString();
    }

    CliRun write(const QString& file) { return cli({"write", file, "--port", port, "--password-file", passwordFile}); }

    QTemporaryDir dir;
    std::unique_ptr<SimulatorProcess> sim;
    QString port;
    QString passwordFile;
};

// module-sim as a child whose requests the test sees: one line per request on its
// standard error (--verbose), read as they come.
class SeenModule {
public:
    explicit SeenModule(QStringList args)
    {
        m_process.start(QStringLiteral(MODULE_SIM_PATH), QStringList{"--password", "secr7", "--verbose"} + args);
        EXPECT_TRUE(m_process.waitForStarted());
    }
    ~SeenModule() { stop(); }
    // How many lines of its log contain `what` so far.
    int count(const QString& what)
    {
        m_log += QString::fromUtf8(m_process.readAllStandardError());
        return static_cast<int>(m_log.count(what));
    }
    // Ends it at once: the line hangs up under whoever holds it.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.kill();
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
    QString m_log;
};

// --rs485 on a port whose driver has no RS-485 mode (a pseudo-terminal's, as a USB
// adapter's): the port error with the reason, and nothing sent.
TEST(CliRs485, ADriverWithoutTheModeIsAPortErrorThatSaysSo)
{
    PtyPair pty;
    const QString device = QString::fromStdString(pty.slavePath());
    const CliRun r = cli({"read", "--port", device, "--rs485", "rts-after-send,after=2"}, {}, 20000);
    EXPECT_EQ(r.code, 4) << r.all().toStdString();
    EXPECT_TRUE(r.all().contains(QStringLiteral("Не могу открыть %1\nДрайвер %1 не поддерживает режим RS-485 "
                                                "(RTS активен после передачи, задержка до 0 мс, после 2 мс)")
                                     .arg(device)))
        << r.all().toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("tarvik-cli: %1: its driver has no RS-485 mode for --rs485 "
                                              "rts-after-send,after=2 (a pseudo-terminal, or a USB adapter that "
                                              "switches its transceiver itself: leave --rs485 out)\n")
                                   .arg(device)))
        << r.err.toStdString();
    EXPECT_TRUE(pty.receive().empty()) << "nothing may be sent on a port that refused the mode";
}

// Changes to a configuration read from the module, each written, checked and read back.
struct Fixture {
    const char* name;
    std::function<void(dat::File&)> change;
};

TEST_F(CliOnPty, ReadWriteCheckRoundTripSavesWhatTheWindowSaves)
{
    const QString readPath = dir.filePath("read.dat");
    const QString windowPath = dir.filePath("window.dat");
    CliRun r = cli({"read", "--port", port, "--out", readPath});
    ASSERT_EQ(r.code, 0) << r.all().toStdString();
    EXPECT_TRUE(r.out.contains("Версия ПО 01.02")) << r.out.toStdString();
    windowReadAndSave(windowPath);
    ASSERT_FALSE(readAll(readPath).isEmpty());
    EXPECT_EQ(readAll(readPath), readAll(windowPath)) << "read --out differs from the window's Save";

    const std::vector<Fixture> fixtures{
        {"device address 7", [](dat::File& f) { f.line.addressLow = 7; }},
        {"IEC 60870-5-101, two-byte ASDU address, address 12",
         [](dat::File& f) {
             f.line.addressLow = 12;
             ASSERT_TRUE(f.iec.has_value());
             f.iec->protocol = 1;
             f.iec->asduAddressSize = 2;
         }},
    };
    const dat::ReadResult original = dat::read(readAll(readPath));
    ASSERT_TRUE(original.file.has_value());
    for (const Fixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        dat::File changed = *original.file;
        fixture.change(changed);
        const QString path = dir.filePath("fixture.dat");
        writeFile(path, dat::write(changed), QFile::ReadOwner | QFile::WriteOwner);

        r = write(path);
        EXPECT_EQ(r.code, 0) << r.all().toStdString();
        EXPECT_TRUE(r.out.contains("ОK: Запись данных прошла успешно")) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("ОK: Проверка данных прошла успешно")) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("Версия ПО 01.02")) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("Контрольная сумма 0x")) << r.out.toStdString();

        r = cli({"check", path, "--port", port});
        EXPECT_EQ(r.code, 0) << r.all().toStdString();
        EXPECT_TRUE(r.out.contains("ОK: Проверка данных прошла успешно")) << r.out.toStdString();

        r = cli({"read", "--port", port, "--out", readPath});
        EXPECT_EQ(r.code, 0) << r.all().toStdString();
        windowReadAndSave(windowPath);
        EXPECT_EQ(readAll(readPath), readAll(windowPath)) << "read --out differs from the window's Save";
        const dat::ReadResult back = dat::read(readAll(readPath));
        ASSERT_TRUE(back.file.has_value());
        EXPECT_EQ(back.file->line.addressLow, changed.line.addressLow);
        EXPECT_EQ(back.file->iec->protocol, changed.iec->protocol);
        EXPECT_EQ(back.file->iec->asduAddressSize, changed.iec->asduAddressSize);
    }
}

// tarvik-cli runs on Qt Core: its device commands load neither Qt Gui nor Widgets, Charts
// or OpenGL (only report loads the measurement module that draws its PDF with them). What
// the dynamic loader itself lists for real runs (LD_DEBUG=files), so libraries opened at run
// time count as well as the program's own.
TEST_F(CliOnPty, DeviceCommandsLoadQtCoreAlone)
{
    const QString readPath = dir.filePath("read.dat");
    const std::vector<QStringList> runs{
        {"--help"},
        {"read", "--port", port, "--out", readPath},
        {"write", readPath, "--port", port, "--password-file", passwordFile},
        {"check", readPath, "--port", port},
    };
    for (const QStringList& args : runs) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QTemporaryDir logs;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LD_DEBUG", "files");
        environment.insert("LD_DEBUG_OUTPUT", logs.filePath("ld"));
        const CliRun r = cli(args, {}, 90000, environment);
        EXPECT_EQ(r.code, 0) << r.all().toStdString();
        QStringList loaded;
        static const QRegularExpression linkMap(QStringLiteral("file=(\\S+) \\[\\d+\\];\\s+generating link map"));
        for (const QString& name : QDir(logs.path()).entryList(QDir::Files)) {
            auto matches = linkMap.globalMatch(QString::fromUtf8(readAll(logs.filePath(name))));
            while (matches.hasNext()) loaded << QFileInfo(matches.next().captured(1)).fileName();
        }
        EXPECT_TRUE(loaded.contains(QLatin1String("libQt6Core.so.6"))) << "no list of the loader's: " << loaded.join(' ').toStdString();
        for (const char* library : {"libQt6Gui", "libQt6Widgets", "libQt6Charts", "libQt6OpenGL", "measurement.so"})
            EXPECT_TRUE(loaded.filter(QLatin1String(library)).isEmpty()) << library << " loaded: " << loaded.join(' ').toStdString();
    }
}

// The device assigned to a COM name in the window's port menu is the one tarvik-cli opens.
TEST_F(CliOnPty, PortAssignedInTheWindowIsUsed)
{
    ::unsetenv("CORVANE_COM7");
    ASSERT_TRUE(PortSetting::setDevicePath(7, port));
    const CliRun r = cli({"read", "--port", "COM7"});
    PortSetting::setDevicePath(7, std::nullopt);
    EXPECT_EQ(r.code, 0) << r.all().toStdString();
    EXPECT_TRUE(r.out.contains("Версия ПО 01.02")) << r.out.toStdString();
}

TEST_F(CliOnPty, CheckNamesWhatDiffers)
{
    const QString readPath = dir.filePath("read.dat");
    ASSERT_EQ(cli({"read", "--port", port, "--out", readPath}).code, 0);
    dat::File changed = *dat::read(readAll(readPath)).file;
    changed.line.addressLow = 9;
    const QString path = dir.filePath("other.dat");
    writeFile(path, dat::write(changed), QFile::ReadOwner | QFile::WriteOwner);

    const CliRun r = cli({"check", path, "--port", port});
    EXPECT_EQ(r.code, 7) << r.all().toStdString();
    EXPECT_TRUE(r.err.contains("Ошибка: Ошибка при проверке данных")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("device address (low byte): configuration 0x09, module 0x01")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("line mode")) << "only what differs is named";
}

// Files whose values the form corrects on opening are written as the window writes them:
// the check compares with what was sent, not with the raw file.
TEST_F(CliOnPty, FilesTheFormCorrectsAreWrittenAndChecked)
{
    const QString readPath = dir.filePath("read.dat");
    ASSERT_EQ(cli({"read", "--port", port, "--out", readPath}).code, 0);
    const dat::File original = *dat::read(readAll(readPath)).file;
    const std::vector<Fixture> fixtures{
        {"MODBUS address 0", [](dat::File& f) { f.line.addressLow = 0; }},
        {"cell size 0", [](dat::File& f) { f.line.cellSize = 0; }},
        {"IEC address 255, one-byte ASDU address", [](dat::File& f) {
             f.line.addressLow = 255;
             f.iec->protocol = 1;
             f.iec->asduAddressSize = 1;
         }},
    };
    for (const Fixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        dat::File changed = original;
        fixture.change(changed);
        const QString path = dir.filePath("corrected.dat");
        writeFile(path, dat::write(changed), QFile::ReadOwner | QFile::WriteOwner);
        const CliRun r = write(path);
        EXPECT_EQ(r.code, 0) << r.all().toStdString();
        EXPECT_TRUE(r.out.contains("ОK: Проверка данных прошла успешно")) << r.out.toStdString();
    }
}

// A module of device ID 300 keeps the short layout: a write and a check of a short file
// with two registers succeed, and the module holds the registers' addresses.
TEST_F(CliOnPty, ShortFormatModuleWriteAndCheck)
{
    startModule({"--device-id", "300"});
    dat::File file;
    file.deviceId = 300;
    file.records = {{"Ua", "0x0010", "2", 0, "1.000"}, {"Ia", "0x0011", "4", 0, "1.000"}};
    file.line = {5, 0xC7, 2, 16};
    const QString path = dir.filePath("short.dat");
    writeFile(path, dat::write(file), QFile::ReadOwner | QFile::WriteOwner);

    CliRun r = write(path);
    EXPECT_EQ(r.code, 0) << r.all().toStdString();
    EXPECT_TRUE(r.out.contains("ОK: Запись данных прошла успешно")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("ОK: Проверка данных прошла успешно")) << r.out.toStdString();

    r = cli({"check", path, "--port", port});
    EXPECT_EQ(r.code, 0) << r.all().toStdString();
    EXPECT_FALSE(r.err.contains("configuration 0x")) << r.err.toStdString();

    // The module holds what was written: another address of the second register differs,
    // in the module's 16-bit form.
    file.records[1].address = "0x0012";
    writeFile(path, dat::write(file), QFile::ReadOwner | QFile::WriteOwner);
    r = cli({"check", path, "--port", port});
    EXPECT_EQ(r.code, 7) << r.all().toStdString();
    EXPECT_TRUE(r.err.contains("register 2 \"Ia\" address: configuration 0x0012, module 0x0011")) << r.err.toStdString();
}

TEST_F(CliOnPty, WrongPasswordIsReportedOnceAndTheModuleKeepsItsConfiguration)
{
    const QString readPath = dir.filePath("read.dat");
    ASSERT_EQ(cli({"read", "--port", port, "--out", readPath}).code, 0);
    dat::File changed = *dat::read(readAll(readPath)).file;
    changed.line.addressLow = 5;
    const QString path = dir.filePath("changed.dat");
    writeFile(path, dat::write(changed), QFile::ReadOwner | QFile::WriteOwner);

    const CliRun r = cli({"write", path, "--port", port, "--password-stdin"}, "wrong\n");
    EXPECT_EQ(r.code, 8) << r.all().toStdString();
    EXPECT_EQ(r.err.count("Ошибка: Неверный пароль"), 1) << r.err.toStdString();
    EXPECT_FALSE(r.all().contains("wrong"));
    const QString again = dir.filePath("again.dat");
    ASSERT_EQ(cli({"read", "--port", port, "--out", again}).code, 0);
    EXPECT_EQ(readAll(again), readAll(readPath)) << "the module must keep what it had";
}

TEST_F(CliOnPty, PasswordFileReadableByOthersIsRefusedBeforeThePort)
{
    const QString readPath = dir.filePath("read.dat");
    ASSERT_EQ(cli({"read", "--port", port, "--out", readPath}).code, 0);
    for (auto extra : {QFile::ReadGroup, QFile::ReadOther}) {
        writeFile(passwordFile, "secr7\n", QFile::ReadOwner | QFile::WriteOwner | extra);
        const CliRun r = write(readPath);
        EXPECT_EQ(r.code, 11) << r.all().toStdString();
        EXPECT_TRUE(r.err.contains("chmod 600")) << r.err.toStdString();
        EXPECT_FALSE(r.all().contains("Запись")) << r.all().toStdString();
    }
}

TEST_F(CliOnPty, BadInputIsReportedAndNothingElseHappens)
{
    // A file that does not open or is malformed: the window's message; the port is never
    // tried (it does not exist here, which would give 4).
    const QString absentPort = dir.filePath("no-such-tty");
    const QString cut = dir.filePath("cut.dat");
    writeFile(cut, QByteArray("\x01\x02\x03", 3), QFile::ReadOwner | QFile::WriteOwner);
    CliRun r = cli({"check", dir.filePath("missing.dat"), "--port", absentPort});
    EXPECT_EQ(r.code, 3) << r.all().toStdString();
    EXPECT_TRUE(r.err.contains("Не могу создать файл")) << r.err.toStdString();
    r = cli({"write", cut, "--port", absentPort, "--password-file", passwordFile});
    EXPECT_EQ(r.code, 3) << r.all().toStdString();
    EXPECT_TRUE(r.err.contains("Не могу прочитать файл")) << r.err.toStdString();

    // A port that does not exist, and one that another program holds.
    r = cli({"read", "--port", absentPort});
    EXPECT_EQ(r.code, 4) << r.all().toStdString();
    EXPECT_TRUE(r.err.contains("Ошибка: Не могу открыть " + absentPort)) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("No such file")) << r.err.toStdString();
    SerialPort holder;
    ASSERT_TRUE(holder.open(port.toStdString()));
    r = cli({"read", "--port", port});
    EXPECT_EQ(r.code, 4) << r.all().toStdString();
    EXPECT_TRUE(r.err.contains("busy")) << r.err.toStdString();
    holder.close();

    // Wrong usage: the password on the command line is refused outright.
    r = cli({"write", cut, "--port", port, "--password", "secr7"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains("never given on the command line")) << r.err.toStdString();
}

TEST_F(CliOnPty, ModuleOfAnotherTypeIsRefusedAndSaidSo)
{
    const QString readPath = dir.filePath("read.dat");
    ASSERT_EQ(cli({"read", "--port", port, "--out", readPath}).code, 0);
    dat::File other = *dat::read(readAll(readPath)).file;
    other.deviceId = 8562;
    const QString path = dir.filePath("other-type.dat");
    writeFile(path, dat::write(other), QFile::ReadOwner | QFile::WriteOwner);
    const CliRun r = write(path);
    EXPECT_EQ(r.code, 9) << r.all().toStdString();
    EXPECT_TRUE(r.err.contains("Ошибка: Ошибка ID устройства")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("device ID 8561")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("nothing was written")) << r.err.toStdString();
}

// module-sim's memory holding the 27 measured quantities at 0x0000.. in two bytes each with
// the coefficients a Write of them leaves (the frequency's apart), Modbus RTU, groups 1.
QByteArray measuredModuleState()
{
    QByteArray out = "password=secr7\ndevice-id=8561\naddress=5\nline-mode=199\ncell-size=2\nwiring=16\n";
    for (int k = 0; k < 27; ++k)
        out += QString::asprintf("register=0x%06X,0x%06X,2\n", k, k == 26 ? 0x001F44 : 0x0138A7).toLatin1();
    out += "protocol=0\nasdu-address-size=1\nioa-size=2\nasdu-type=10\ncot-size=1\ne5-options=0\nreturn-asdu=1\ngroups=";
    for (int k = 0; k < 27; ++k)
        out += "15";
    return out + "\n";
}

// A module that holds 27 registers, read by a configurator that knows its type by one
// register: the read gives the module's 27 rows (a note says how they are named), saved,
// written back and checked equal; the window's Read and Save give the same file. A file of
// four of them is checked as four registers against 27.
TEST_F(CliOnPty, ReadOfAModuleHoldingMoreRowsGivesThemAll)
{
    const QString state = dir.filePath("module.state");
    writeFile(state, measuredModuleState(), QFile::ReadOwner | QFile::WriteOwner);
    startModule({"--state", state.toStdString()});
    const QString readPath = dir.filePath("read.dat");
    CliRun r = cli({"read", "--port", port, "--out", readPath});
    ASSERT_EQ(r.code, 0) << r.all().toStdString();
    EXPECT_TRUE(r.out.contains("ОK: Преобразователь хранит регистров: 27, конфигурация: 1.")) << r.out.toStdString();
    const dat::ReadResult read = dat::read(readAll(readPath));
    ASSERT_TRUE(read.file);
    ASSERT_EQ(read.file->records.size(), 27);
    EXPECT_EQ(read.file->records[0].name, "Напряжение фазы A (Ua)");
    EXPECT_EQ(read.file->records[26].name, "Частота (f)");
    EXPECT_EQ(read.file->records[26].address, "0x00001A");
    EXPECT_EQ(read.file->iec->groupBytes, QByteArray(27, 0x15));

    r = write(readPath);
    EXPECT_EQ(r.code, 0) << r.all().toStdString();
    EXPECT_TRUE(r.out.contains("ОK: Проверка данных прошла успешно")) << r.out.toStdString();
    r = cli({"check", readPath, "--port", port});
    EXPECT_EQ(r.code, 0) << r.all().toStdString();

    // The window's Read into an empty window: the same rows, the same note, the same file.
    ::setenv("CORVANE_COM1", port.toLocal8Bit().constData(), 1);
    {
        ScriptedUser user;
        CCorvaneDlg dlg(user);
        dlg.show();
        dlg.selector(ctl::port).selectByText("COM1");
        dlg.findChild<QPushButton*>("id1009")->click();
        ASSERT_TRUE(waitFor([&] { return !dlg.device().port().isOpen(); }, 20000));
        ASSERT_EQ(user.messageTexts().size(), 1) << user.messageTexts().join(" | ").toStdString();
        EXPECT_TRUE(user.messageTexts().first().startsWith("Преобразователь хранит регистров: 27, конфигурация: 1."));
        const QString windowPath = dir.filePath("window.dat");
        user.fileNames = {windowPath};
        dlg.onSave();
        EXPECT_EQ(readAll(windowPath), readAll(readPath)) << "the window's Save differs from read --out";
    }

    dat::File four = *read.file;
    four.records = four.records.mid(0, 4);
    four.iec->groupBytes = four.iec->groupBytes.left(4);
    const QString fourPath = dir.filePath("four.dat");
    writeFile(fourPath, dat::write(four), QFile::ReadOwner | QFile::WriteOwner);
    r = cli({"check", fourPath, "--port", port});
    EXPECT_EQ(r.code, 7) << r.all().toStdString();
    EXPECT_TRUE(r.err.contains("Ошибка: Ошибка при проверке данных\n  the module holds 27 registers, the configuration 4\n"))
        << r.err.toStdString();
}

TEST_F(CliOnPty, SilentModule)
{
    startModule({"--silent"});
    CliRun r = cli({"read", "--port", port});
    EXPECT_EQ(r.code, 5) << r.all().toStdString();
    EXPECT_TRUE(r.err.contains("Ошибка: Преобразователь не отвечает")) << r.err.toStdString();
    // The factory module's configuration, as a file.
    dat::File file;
    file.deviceId = 8561;
    file.records = {{"Выходной код (Nout)", "0x0000", "2", 0, "1.000"}};
    const QString path = dir.filePath("any.dat");
    writeFile(path, dat::write(file), QFile::ReadOwner | QFile::WriteOwner);
    r = write(path);
    EXPECT_EQ(r.code, 5) << r.all().toStdString();
    EXPECT_TRUE(r.err.contains("Ошибка: Преобразователь не вошел в служебный режим")) << r.err.toStdString();
}

TEST_F(CliOnPty, ClockSynchronisationNeedsATimeRegister)
{
    const QString readPath = dir.filePath("read.dat");
    ASSERT_EQ(cli({"read", "--port", port, "--out", readPath}).code, 0);
    // The factory module's configuration has no time register: refused, nothing sent.
    CliRun r = cli({"sync-clock", readPath, "--port", port});
    EXPECT_EQ(r.code, 10) << r.all().toStdString();
    EXPECT_TRUE(r.err.contains("Ошибка: Выбранная конфигурация не поддерживает время")) << r.err.toStdString();

    dat::File withClock = *dat::read(readAll(readPath)).file;
    withClock.records.append({"Время (tms)", "0x000010", "7", 0, ""});
    if (withClock.iec)
        withClock.iec->groupBytes.append(char(20));
    const QString path = dir.filePath("clock.dat");
    writeFile(path, dat::write(withClock), QFile::ReadOwner | QFile::WriteOwner);
    r = cli({"sync-clock", path, "--port", port});
    EXPECT_EQ(r.code, 0) << r.all().toStdString();
    EXPECT_TRUE(r.out.contains("ОK: Синхронизация часов прошла успешно")) << r.out.toStdString();
}

// As the window: a byte every 20 ms arrives within the answer time, a flood beyond the
// 16 KiB read at once fails the answer's check.
TEST_F(CliOnPty, TricklingAndFloodingModule)
{
    startModule({"--trickle", "20"});
    CliRun r = cli({"read", "--port", port});
    EXPECT_EQ(r.code, 0) << r.all().toStdString();
    EXPECT_TRUE(r.out.contains("Версия ПО 01.02")) << r.out.toStdString();

    startModule({"--flood", "20000"});
    r = cli({"read", "--port", port});
    EXPECT_EQ(r.code, 6) << r.all().toStdString();
    EXPECT_TRUE(r.err.contains("Ошибка: Ошибка при приеме данных")) << r.err.toStdString();
}

TEST_F(CliOnPty, CtrlCDuringAWriteClosesThePortAndSaysSo)
{
    const QString readPath = dir.filePath("read.dat");
    ASSERT_EQ(cli({"read", "--port", port, "--out", readPath}).code, 0);
    sim.reset();
    // A module that works 6 s on a request: the write's answer is still awaited when the
    // signal comes.
    const QString link = dir.filePath("module-tty");
    SeenModule module(QStringList{"--link", link, "--answer-after", "6000"});
    QProcess p;
    p.start(QStringLiteral(TARVIK_CLI_PATH), {"write", readPath, "--port", link, "--password-file", passwordFile});
    ASSERT_TRUE(p.waitForStarted());
    // Ctrl+C once the write request is on the line: the write is waiting for its answer.
    ASSERT_TRUE(waitFor([&] { return module.count("write configuration") == 1; }, 30000));
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    const CliRun r = finish(p, 20000);
    EXPECT_EQ(r.code, 130) << r.all().toStdString();
    EXPECT_TRUE(r.err.contains("interrupted")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("closed")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("the write request went out unanswered")) << r.err.toStdString();
    SerialPort again;
    EXPECT_TRUE(again.open(link.toStdString())) << "the port is free again";
}

// --trace: each frame of the exchange on standard error as the host decodes it; the password
// of a write never shows, in text (finish() checks that) or in hex.
TEST_F(CliOnPty, TraceShowsEveryFrameDecodedButNeverThePassword)
{
    const QString readPath = dir.filePath("read.dat");
    struct Case {
        const char* what;
        QStringList args;
        QStringList frames;
    } cases[] = {
        {"read", {"read", "--port", port, "--out", readPath, "--trace"},
         {"-> service-mode entry: 3 zero bytes at 76800,N,8,1", "<- answer to the service-mode entry: 21 71",
          "-> RTU slave 1, function 100, data ", "<- RTU slave 1, function 100, data 21 71"}},
        {"write", {"write", readPath, "--port", port, "--password-file", passwordFile, "--trace"},
         {"-> RTU slave 1, function 101, data ** ** ** ** ** 21 71", "<- RTU slave 1, function 101, data 21 71",
          "-> RTU slave 1, function 100, data 21 71"}},
        {"check", {"check", readPath, "--port", port, "--trace"},
         {"-> RTU slave 1, function 100, data 21 71", "<- RTU slave 1, function 100, data 21 71"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CliRun r = cli(c.args);
        ASSERT_EQ(r.code, 0) << r.all().toStdString();
        for (const QString& frame : c.frames)
            EXPECT_TRUE(r.err.contains(frame)) << frame.toStdString() << "\nin: " << r.err.toStdString();
        EXPECT_FALSE(r.out.contains("trace ")) << "the trace goes to standard error";
        for (const char* hex : {"73 65 63 72 37", "7365637237"})
            EXPECT_FALSE(r.all().contains(hex)) << r.all().toStdString();
    }
    EXPECT_FALSE(cli({"check", readPath, "--port", port}).err.contains("trace ")) << "only with --trace";
}

// Ctrl+C during the service-mode entry's fixed waits ends the command there: nothing more
// goes out, and the program says what did.
TEST_F(CliOnPty, CtrlCDuringTheServiceModeEntry)
{
    const QString readPath = dir.filePath("read.dat");
    ASSERT_EQ(cli({"read", "--port", port, "--out", readPath}).code, 0);
    sim.reset();
    struct Case {
        const char* what;
        QStringList args;
        const char* said;
    } cases[] = {
        {"write", {"write", readPath, "--password-file", passwordFile}, "no write request went out"},
        {"read", {"read"}, "nothing was written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString link = dir.filePath("entry-tty");
        SeenModule module(QStringList{"--link", link});
        QProcess p;
        p.start(QStringLiteral(TARVIK_CLI_PATH), c.args + QStringList{"--port", link});
        ASSERT_TRUE(p.waitForStarted());
        // The module has answered the first entry: the program is inside the entry's waits.
        ASSERT_TRUE(waitFor([&] { return module.count("service-mode entry") >= 1; }, 30000));
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        const CliRun r = finish(p, 20000);
        EXPECT_EQ(r.code, 130) << r.all().toStdString();
        EXPECT_TRUE(r.err.contains("interrupted; port " + link + " closed; sent: service-mode entry")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.said))) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("Ошибка")) << "no box about waits that were cut short: " << r.err.toStdString();
        EXPECT_EQ(module.count("configuration"), 0) << "no request reached the module";
    }
}

// Ctrl+C or SIGTERM while the password is typed on a terminal ends the write there: exit
// status 130, the terminal's echo is on again, and the port was never touched.
TEST_F(CliOnPty, SignalAtThePasswordPrompt)
{
    const QString readPath = dir.filePath("read.dat");
    ASSERT_EQ(cli({"read", "--port", port, "--out", readPath}).code, 0);
    sim.reset();
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        const QString link = dir.filePath("prompt-tty");
        SeenModule module(QStringList{"--link", link});
        PtyPair terminal;  // the user's terminal: line by line, with echo
        const int slave = ::open(terminal.slavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        termios settings {};
        ASSERT_EQ(::tcgetattr(slave, &settings), 0);
        settings.c_lflag |= ECHO | ICANON;
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &settings), 0);
        QProcess p;
        p.setStandardInputFile(QString::fromStdString(terminal.slavePath()));
        p.start(QStringLiteral(TARVIK_CLI_PATH), {"write", readPath, "--port", link, "--password-stdin"});
        ASSERT_TRUE(p.waitForStarted());
        QString err;
        ASSERT_TRUE(waitFor([&] {
            err += QString::fromUtf8(p.readAllStandardError());
            return err.contains(QStringLiteral("Пароль: "));
        }, 30000)) << err.toStdString();
        ::kill(static_cast<pid_t>(p.processId()), signal);
        const CliRun r = finish(p, 20000);
        EXPECT_EQ(r.code, 130) << err.toStdString() << r.all().toStdString();
        termios after {};
        EXPECT_EQ(::tcgetattr(slave, &after), 0);
        EXPECT_TRUE(after.c_lflag & ECHO) << "the terminal's echo stays off";
        ::close(slave);
        EXPECT_EQ(module.count("service-mode entry"), 0) << "the port was touched";
    }
}

// A line of modules: the first module is written once, however long it stays (the module
// sees the line probe it again and again, and no second write); the second comes on the same
// link after the first one's module-sim stopped.
TEST_F(CliOnPty, RepeatWritesModulesOneAfterAnother)
{
    const QString readPath = dir.filePath("read.dat");
    ASSERT_EQ(cli({"read", "--port", port, "--out", readPath}).code, 0);
    sim.reset();
    const QString link = dir.filePath("line-tty");
    auto module = std::make_unique<SeenModule>(QStringList{"--link", link});
    const QString log = dir.filePath("line.csv");

    QProcess p;
    p.start(QStringLiteral(TARVIK_CLI_PATH), {"write", readPath, "--port", link, "--password-file", passwordFile,
                                              "--repeat", "--count", "2", "--log", log});
    ASSERT_TRUE(p.waitForStarted());
    QString out;
    auto outputHas = [&](const QString& text) {
        out += QString::fromUtf8(p.readAllStandardOutput());
        return out.contains(text);
    };
    ASSERT_TRUE(waitFor([&] { return outputHas("waiting until the module is gone"); }, 60000)) << out.toStdString();
    // Still connected: probed again several times (each probe is an entry the module
    // answers), never written again.
    const int entriesAfterFirst = module->count("service-mode entry");
    ASSERT_TRUE(waitFor([&] {
        return module->count("write configuration") > 1 || module->count("service-mode entry") >= entriesAfterFirst + 6;
    }, 60000));
    ASSERT_EQ(module->count("write configuration"), 1);
    EXPECT_FALSE(outputHas("#2 ")) << out.toStdString();
    module = std::make_unique<SeenModule>(QStringList{"--link", link});
    ASSERT_TRUE(waitFor([&] { return outputHas("#2 "); }, 60000)) << out.toStdString();
    ASSERT_TRUE(p.state() == QProcess::NotRunning || p.waitForFinished(10000));
    out += QString::fromUtf8(p.readAllStandardOutput());
    expectNoPassword(out + QString::fromUtf8(p.readAllStandardError()));
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
    EXPECT_EQ(out.count("device ID 8561  firmware 01.02"), 2) << out.toStdString();
    EXPECT_TRUE(out.contains("summary: 2 module(s): ok 2\n")) << out.toStdString();

    const QStringList lines = QString::fromUtf8(readAll(log)).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << lines.join(" | ").toStdString();
    EXPECT_EQ(lines[0], "time,port,device-id,firmware,checksum,outcome,message");
    for (int i = 1; i <= 2; ++i) {
        EXPECT_TRUE(lines[i].contains("," + link + ",8561,01.02,0x")) << lines[i].toStdString();
        EXPECT_TRUE(lines[i].endsWith(",ok,Проверка данных прошла успешно")) << lines[i].toStdString();
    }
    expectNoPassword(lines.join('\n'));
}

// A line ended by Ctrl+C while it waits says so in its exit status and its summary: 130
// after modules that all succeeded, 13 when no module was written or --count was not reached.
TEST_F(CliOnPty, RepeatInterruptedWhileWaiting)
{
    const QString readPath = dir.filePath("read.dat");
    ASSERT_EQ(cli({"read", "--port", port, "--out", readPath}).code, 0);
    sim.reset();
    struct Case {
        const char* what;
        QStringList moduleArgs;
        QStringList lineArgs;
        const char* waitingFor;  // the output line after which Ctrl+C comes
        int code;
        const char* summary;
    } cases[] = {
        {"a silent line", {"--silent"}, {}, "waiting for a module", 13,
         "summary: 0 module(s); no module was written; interrupted while waiting for a module"},
        {"one module, no count", {}, {}, "waiting until the module is gone", 130,
         "summary: 1 module(s): ok 1; interrupted while waiting for a module"},
        {"one module of two", {}, {"--count", "2"}, "waiting until the module is gone", 13,
         "summary: 1 module(s): ok 1; fewer modules than --count (1 of 2); interrupted while waiting for a module"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString link = dir.filePath("line-tty");
        SeenModule module(QStringList{"--link", link} + c.moduleArgs);
        QProcess p;
        p.start(QStringLiteral(TARVIK_CLI_PATH),
                QStringList{"write", readPath, "--port", link, "--password-file", passwordFile, "--repeat"} + c.lineArgs);
        ASSERT_TRUE(p.waitForStarted());
        QString out;
        auto outputHas = [&](const QString& text) {
            out += QString::fromUtf8(p.readAllStandardOutput());
            return out.contains(text);
        };
        ASSERT_TRUE(waitFor([&] { return outputHas(QString::fromUtf8(c.waitingFor)); }, 60000)) << out.toStdString();
        // The line is probing: the module has seen an entry since.
        const int entries = module.count("service-mode entry");
        if (c.moduleArgs.isEmpty()) {
            ASSERT_TRUE(waitFor([&] { return module.count("service-mode entry") > entries; }, 30000));
        }
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        const CliRun r = finish(p, 20000);
        out += r.out;
        EXPECT_EQ(r.code, c.code) << out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(out.contains(QString::fromUtf8(c.summary) + "\n")) << out.toStdString();
    }
}

// A module that refuses (another password) is counted and the line goes on to the next.
TEST_F(CliOnPty, FailedModuleDoesNotStopTheLine)
{
    const QString readPath = dir.filePath("read.dat");
    ASSERT_EQ(cli({"read", "--port", port, "--out", readPath}).code, 0);
    const QString link = dir.filePath("line-tty");
    startModule({"--link", link.toStdString(), "--password", "other"});

    QProcess p;
    p.start(QStringLiteral(TARVIK_CLI_PATH),
            {"write", readPath, "--port", link, "--password-file", passwordFile, "--repeat", "--count", "2"});
    ASSERT_TRUE(p.waitForStarted());
    QString out;
    auto outputHas = [&](const QString& text) {
        out += QString::fromUtf8(p.readAllStandardOutput());
        return out.contains(text);
    };
    ASSERT_TRUE(waitFor([&] { return outputHas("#1 "); }, 60000)) << out.toStdString();
    startModule({"--link", link.toStdString()});
    ASSERT_TRUE(waitFor([&] { return outputHas("#2 "); }, 60000)) << out.toStdString();
    const CliRun r = finish(p, 10000);
    out += r.out;
    EXPECT_EQ(r.code, 12) << out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression("#1 .*wrong-password"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression("#2 .*firmware 01.02.* ok"))) << out.toStdString();
    EXPECT_TRUE(out.contains("summary: 2 module(s): ok 1, wrong-password 1")) << out.toStdString();
    EXPECT_TRUE(r.err.contains("Ошибка: Неверный пароль")) << r.err.toStdString();
}

}  // namespace

// tarvik-cli with standard output and standard error on a terminal (the slave of a new
// pseudo-terminal): everything it wrote there, as the terminal received it, and its exit code.
static CliRun cliOnTerminal(const QStringList& args, int limitMs = 90000)
{
    CliRun r;
    std::vector<std::string> argv8 = {TARVIK_CLI_PATH};
    for (const QString& a : args)
        argv8.push_back(a.toStdString());
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : argv8)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    EXPECT_GT(pid, 0) << "forkpty";
    if (pid <= 0)
        return r;
    QByteArray bytes;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // Read until the slave side is closed (EIO) by the program's end.
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = QString::fromUtf8(bytes);
    expectNoPassword(r.out);
    return r;
}

// On a terminal a command shows its steps on one line that it rewrites (\r); a command that
// got its answer ends it with the bar full, before any other text; with its output in pipes
// it writes its lines only.
TEST_F(CliOnPty, ProgressLineOnATerminalOnly)
{
    const QString readPath = dir.filePath("read.dat");
    struct Case {
        const char* what;
        QStringList args;
        QStringList inOrder;  // on the terminal
        QString box;          // a line of the command's own, wherever its output goes
    } cases[] = {
        {"read", {"read", "--port", port, "--out", readPath},
         {"\rread: opening the port", "\rread: service-mode entry", "\rread: service-mode entry at 76800 baud",
          "\rread: request: 6 bytes sent", "\rread: answer: 6 bytes", "\rread: request: 6 bytes sent",
          "\rread: answer: ", "\rread: done [####################]", "Версия ПО 01.02"},
         "Версия ПО 01.02"},
        {"write and its check", {"write", readPath, "--port", port, "--password-file", passwordFile},
         {"\rwrite: service-mode entry at 76800 baud", "\rwrite: request: ", "\rwrite: answer: ",
          "\rwrite: done [####################]", "ОK: Запись данных прошла успешно", "\rcheck: service-mode entry",
          "\rcheck: request: 6 bytes sent", "\rcheck: answer: ", "\rcheck: done [####################]",
          "ОK: Проверка данных прошла успешно"},
         "ОK: Проверка данных прошла успешно"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CliRun onTerminal = cliOnTerminal(c.args);
        EXPECT_EQ(onTerminal.code, 0) << onTerminal.out.toStdString();
        qsizetype at = 0;
        for (const QString& part : c.inOrder) {
            const qsizetype found = onTerminal.out.indexOf(part, at);
            EXPECT_GE(found, 0) << "missing, or out of order: " << QString(part).replace('\r', "\\r").toStdString()
                                << "\nin: " << QString(onTerminal.out).replace('\r', "\\r").toStdString();
            if (found >= 0)
                at = found + part.size();
        }

        const CliRun inPipes = cli(c.args);
        EXPECT_EQ(inPipes.code, 0) << inPipes.all().toStdString();
        EXPECT_TRUE(inPipes.all().contains(c.box)) << inPipes.all().toStdString();
        EXPECT_FALSE(inPipes.all().contains('\r')) << inPipes.all().toStdString();
        EXPECT_FALSE(inPipes.all().contains("service-mode entry")) << inPipes.all().toStdString();
    }
}

int main(int argc, char** argv)
{
    QTemporaryDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
