// tarvik-cli's failures as a person meets them, each with what it means and what to do:
// files that cannot be written refused before the port opens, port failures told apart,
// a module at work that gives no value, a module that vanishes during a write, a missing
// configuration, a clock without its row, a row named for another quantity. The program
// runs against module-sim (a module at work with a full map) or a bare pseudo-terminal.
#include "PtyPair.h"
#include "SimulatorProcess.h"
#include "files/DatFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

struct CliRun {
    int code = -1;
    std::string output;  // standard output and error together
    bool has(const std::string& text) const { return output.find(text) != std::string::npos; }
};

std::string quoted(const std::string& arg) { return "'" + arg + "'"; }

CliRun cli(const std::vector<std::string>& args, const std::string& environment = {})
{
    std::string command = environment + " " + quoted(TARVIK_CLI_PATH);
    for (const std::string& a : args)
        command += " " + quoted(a);
    command += " 2>&1 </dev/null";
    CliRun r;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            r.output.append(buffer, n);
        const int status = ::pclose(pipe);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return r;
}

std::string contents(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The module at work: Modbus RTU at 19200,E,8,1, address 5, the 27 quantities at registers
// 0..26 with the coefficients a write leaves in it.
std::string writeState(const QTemporaryDir& dir)
{
    const std::string path = dir.filePath("module.state").toStdString();
    std::ofstream out(path);
    out << "password=secr7\ndevice-id=8561\naddress=5\nline-mode=199\ncell-size=2\nwiring=16\n";
    for (int k = 0; k < 27; ++k) {
        char line[64];
        std::snprintf(line, sizeof line, "register=0x%06X,0x%06X,2\n", k, k == 26 ? 0x001F44 : 0x0138A7);
        out << line;
    }
    out << "protocol=0\nasdu-address-size=1\nioa-size=2\nasdu-type=10\ncot-size=1\ne5-options=0\nreturn-asdu=1\ngroups=";
    for (int k = 0; k < 27; ++k)
        out << "15";
    out << "\n";
    return path;
}

const char* const kNames[27] = {
    "Напряжение фазы A (Ua)", "Напряжение фазы B (Ub)", "Напряжение фазы C (Uc)", "Напряжение нулевой посл. (Uo)",
    "Ток фазы A (Ia)", "Ток фазы B (Ib)", "Ток фазы C (Ic)", "Ток нейтрали (Io)",
    "Напряжение AB (Uab)", "Напряжение BC (Ubc)", "Напряжение CA (Uca)",
    "Активная мощность A (Pa)", "Активная мощность B (Pb)", "Активная мощность C (Pc)", "Активная мощность (P)",
    "Реактивная мощность A (Qa)", "Реактивная мощность B (Qb)", "Реактивная мощность C (Qc)", "Реактивная мощность (Q)",
    "Полная мощность A (Sa)", "Полная мощность B (Sb)", "Полная мощность C (Sc)", "Полная мощность (S)",
    "Реактивная мощность A (Q'a)", "Реактивная мощность B (Q'b)", "Реактивная мощность C (Q'c)", "Частота (f)",
};

// The module's configuration as a file, at `address`, its seventh row named `seventh`.
std::string writeDat(const QTemporaryDir& dir, const char* name, int address, const char* seventh = kNames[6])
{
    dat::File file;
    file.deviceId = 8561;
    for (int k = 0; k < 27; ++k)
        file.records.append({QString::fromUtf8(k == 6 ? seventh : kNames[k]), QString::asprintf("0x%.6X", k), QStringLiteral("2"), 0,
                             QStringLiteral("1.000")});
    file.line = {static_cast<std::uint8_t>(address), 0xC7, 2, 0x10};
    dat::IecBlock iec;
    iec.asduAddressSize = 1;
    iec.ioaSize = 2;
    iec.asduType = 10;
    iec.cotSize = 1;
    iec.returnAsdu = 1;
    iec.groupBytes = QByteArray(27, char(0x15));
    file.iec = iec;
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(dat::write(file));
    return path.toStdString();
}

class CliErrors : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No assignment of the window's port menu counts: a settings folder of its own.
        environment = "XDG_CONFIG_HOME=" + quoted(dir.filePath("config").toStdString());
        dat = writeDat(dir, "module.dat", 5);
    }
    CliRun run(const std::vector<std::string>& args, const std::string& more = {}) { return cli(args, environment + " " + more); }
    std::unique_ptr<SimulatorProcess> startModule()
    {
        auto module = std::make_unique<SimulatorProcess>(MODULE_SIM_PATH, std::vector<std::string>{"--state", writeState(dir), "--network", "drift=0"});
        EXPECT_FALSE(module->device().empty()) << "module-sim did not start";
        return module;
    }
    QTemporaryDir dir;
    std::string environment;
    std::string dat;
};

// Each file the command would write is checked first: a path that cannot be written, or a
// log of other columns, fails at once naming the path and the reason, writes nothing and
// sends nothing on the line.
TEST_F(CliErrors, OutputsThatCannotBeWrittenFailBeforeThePortOpens)
{
    PtyPair pty;
    const std::string port = pty.slavePath();
    const std::string json = dir.filePath("ok.json").toStdString();
    const std::string foreign = dir.filePath("other.csv").toStdString();
    std::ofstream(foreign) << "time,other\n1,2\n";
    const std::string pw = dir.filePath("pw").toStdString();
    std::ofstream(pw) << "secr7\n";
    ::chmod(pw.c_str(), 0600);
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"report", dat, "--port", port, "--out", "/nodir/r.pdf", "--json", json},
         "tarvik-cli: --out: cannot write /nodir/r.pdf: No such file or directory (the folder /nodir); nothing was sent to the port"},
        {{"read", "--port", port, "--out", "/nodir/x.dat"},
         "tarvik-cli: --out: cannot write /nodir/x.dat: No such file or directory"},
        {{"report", dat, "--port", port, "--out", dir.filePath("r.pdf").toStdString(), "--json", dir.path().toStdString()},
         "--json: cannot write " + dir.path().toStdString() + ": Is a directory"},
        {{"monitor", dat, "--port", port, "--count", "1", "--csv", foreign}, "--csv: cannot write " + foreign + ": holds another log"},
        {{"write", dat, "--port", port, "--password-file", pw, "--repeat", "--log", foreign}, "--log: cannot write " + foreign + ": holds another log"},
    };
    for (const auto& c : cases) {
        const CliRun r = run(c.args);
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_TRUE(r.has(c.said)) << r.output;
        EXPECT_TRUE(pty.receive().empty()) << "sent on the line: " << c.args[0];
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(json)));
    EXPECT_EQ(contents(foreign), "time,other\n1,2\n");
}

// A port that does not open is told by its cause; a COM name says which device it stands
// for and how to point it elsewhere.
TEST_F(CliErrors, PortsThatDoNotOpenAreToldApart)
{
    PtyPair held;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = ::open(held.slavePath().c_str(), O_RDWR | O_NOCTTY);
        const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');

    const struct {
        std::string port;
        std::string environment;
        int code;
        std::vector<std::string> said;
    } cases[] = {
        {"/dev/ttyNOSUCH7", "", 4,
         {"Нет устройства /dev/ttyNOSUCH7", "tarvik-cli: /dev/ttyNOSUCH7 is absent (No such file or directory): plug in the adapter"}},
        {"/etc/passwd", "", 4,
         {"/etc/passwd не последовательный порт", "tarvik-cli: /etc/passwd is not a terminal (Inappropriate ioctl for device)"}},
        {held.slavePath(), "", 4,
         {"занят другой программой",
          "tarvik-cli: " + held.slavePath() + " is busy, held by another program: PID " + std::to_string(holder) + " ("}},
        {"COM9", "CORVANE_COM9=", 4,
         {"tarvik-cli: COM9 stands for /dev/ttyS8 (its default: nothing assigns a device to it); point it at a device "
          "with CORVANE_COM9=/dev/ttyUSB0 (Tarvik's port menu assigns COM1..COM8 only)"}},
    };
    for (const auto& c : cases) {
        const CliRun r = run({"read", "--port", c.port}, c.environment);
        if (c.port == "COM9" && r.code != 4)
            continue;  // a machine that has /dev/ttyS8: nothing to tell
        EXPECT_EQ(r.code, c.code) << r.output;
        for (const std::string& s : c.said)
            EXPECT_TRUE(r.has(s)) << "missing: " << s << "\nin: " << r.output;
        EXPECT_FALSE(r.has("busy (another program holds it) or not a terminal")) << r.output;
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    // A COM name pointed at a line where nothing answers: the device named, and what to check.
    PtyPair silent;
    const CliRun r = run({"read", "--port", "com1"}, "CORVANE_COM1=" + silent.slavePath());
    EXPECT_EQ(r.code, 5) << r.output;
    EXPECT_TRUE(r.has("Ошибка: Преобразователь не отвечает\n")) << r.output;
    EXPECT_TRUE(r.has("tarvik-cli: com1 stands for " + silent.slavePath() + " (CORVANE_COM1)\n")) << r.output;
    EXPECT_TRUE(r.has("no module answered the service-mode entry on " + silent.slavePath())) << r.output;
}

// The window's text stays as it is; the program adds the system's reason.
TEST_F(CliErrors, AMissingConfigurationKeepsTheWindowsTextAndAddsTheReason)
{
    const std::string missing = dir.filePath("none.dat").toStdString();
    const CliRun r = run({"check", missing, "--port", "/dev/null"});
    EXPECT_EQ(r.code, 3) << r.output;
    EXPECT_EQ(r.output, "Ошибка: Не могу создать файл  " + missing + "\ntarvik-cli: " + missing
                            + ": cannot open the configuration: No such file or directory\n");
}

// The module at work that gives no value says why: a wrong address gets no answer (the
// line named in full, to compare with the module's), a module just after a check answers
// exception 1 (its service period, and how long it lasts); a row named for another
// quantity than its place is warned of; sync-clock names the row it needs.
TEST_F(CliErrors, AModuleAtWorkThatGivesNoValueIsToldWhy)
{
    auto module = startModule();
    const std::string port = module->device();

    const std::string elsewhere = writeDat(dir, "address7.dat", 7);
    CliRun r = run({"monitor", elsewhere, "--port", port, "--count", "1"});
    EXPECT_EQ(r.code, 5) << r.output;
    EXPECT_TRUE(r.has("tarvik-cli: no answer on " + port + " at 19200,E,8,1 (19200 baud, even parity, 8 data bits, 1 stop bit), "
                      "Modbus RTU, address 7: compare these with the module's line settings and address"))
        << r.output;

    const std::string misnamed = writeDat(dir, "misnamed.dat", 5, "Активная мощность (Pa)");
    r = run({"monitor", misnamed, "--port", port, "--count", "1"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(r.has("tarvik-cli: warning: row \"Активная мощность (Pa)\" is named Pa, but the module serves Ic in its place (7)"))
        << r.output;
    EXPECT_FALSE(r.has("warning: row \"Ток")) << r.output;

    // Logged twice into one file: one header, a line per run.
    const std::string csv = dir.filePath("log.csv").toStdString();
    for (int k = 0; k < 2; ++k) {
        r = run({"monitor", dat, "--port", port, "--count", "1", "--csv", csv});
        EXPECT_EQ(r.code, 0) << r.output;
    }
    const std::string log = contents(csv);
    EXPECT_EQ(log.rfind("time,", 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
    EXPECT_EQ(log.find("time,", 1), std::string::npos) << log;

    r = run({"check", dat, "--port", port});
    ASSERT_EQ(r.code, 0) << r.output;
    r = run({"monitor", dat, "--port", port, "--count", "1"});
    EXPECT_EQ(r.code, 5) << r.output;
    EXPECT_TRUE(r.has("tarvik-cli: the module answered exception 1 (illegal function): a module in its service period answers "
                      "so; it lasts 10 s after a read, write, check or clock synchronisation"))
        << r.output;

    r = run({"sync-clock", dat, "--port", port});
    EXPECT_EQ(r.code, 10) << r.output;
    EXPECT_TRUE(r.has("Ошибка: Выбранная конфигурация не поддерживает время\n")) << r.output;
    EXPECT_TRUE(r.has("tarvik-cli: sync-clock sets the register of the row named \"Время (tms)\"")) << r.output;
}

// module-sim with its log in a file, ended when the test says.
class LoggedModule {
public:
    explicit LoggedModule(const std::string& log) : m_log(log)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, STDERR_FILENO);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::execl(MODULE_SIM_PATH, MODULE_SIM_PATH, "--password", "secr7", "--verbose", "--link", (log + ".tty").c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~LoggedModule() { kill(); }
    bool waitFor(const std::string& text, std::chrono::milliseconds limit) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (contents(m_log).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    void kill()
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    std::string port() const { return m_log + ".tty"; }

private:
    std::string m_log;
    pid_t m_pid = -1;
};

// The module goes (its device node with it) once the write's first service-mode entry was
// answered: one message that the port went, nothing of a module that did not enter service
// mode or of a device that cannot be opened.
TEST_F(CliErrors, AModuleThatVanishesDuringAWriteIsSaidOnce)
{
    const std::string pw = dir.filePath("pw").toStdString();
    std::ofstream(pw) << "secr7\n";
    ::chmod(pw.c_str(), 0600);
    LoggedModule module(dir.filePath("module.log").toStdString());
    ASSERT_TRUE(module.waitFor("at work", std::chrono::seconds(10)));
    CliRun r;
    std::thread writing([&] { r = run({"write", dat, "--port", module.port(), "--password-file", pw}); });
    const bool entered = module.waitFor("service-mode entry", std::chrono::seconds(20));
    module.kill();
    writing.join();
    ASSERT_TRUE(entered) << r.output;
    EXPECT_EQ(r.code, 4) << r.output;
    EXPECT_FALSE(r.has("не вошел в служебный режим")) << r.output;
    EXPECT_FALSE(r.has("No such file or directory")) << r.output;
    EXPECT_TRUE(r.has("Ошибка: Связь с портом " + module.port() + " потеряна: устройство отключено или неисправно\n")) << r.output;
    EXPECT_TRUE(r.has("tarvik-cli: the port went during the exchange: its device " + module.port() + " is gone")) << r.output;
}

}  // namespace
