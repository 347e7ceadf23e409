// The host-side poller against module-sim at work, the module configured by a state file
// that holds what a configuration file says: the Monitor in-process per protocol, and
// tarvik-cli monitor as a program (its verdicts' exit status, its CSV log under SIGKILL, a
// line pulled from under it through line-sim).
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "PtyPair.h"
#include "ScriptedPeer.h"
#include "SimulatorProcess.h"
#include "WireLine.h"
#include "QuantityRowNames.h"
#include "files/ConfigurationFile.h"
#include "files/DatFile.h"
#include "host/Monitor.h"
#include "host/PlanFromConfiguration.h"
#include "host/Verdicts.h"
#include "model/MemoryMainForm.h"

extern char** environ;

namespace {

using measure::Quantity;

enum class Protocol { Rtu, Ascii, Iec };

// The module's configuration twice: as a .dat for the host and as module-sim's state. Line:
// 19200 baud, even parity, one stop bit, address 5; the 27 quantities at consecutive
// addresses (from 0 under Modbus, from 1 under IEC: object 0 means "no object"), two bytes,
// K1 5000 (50000 for f) as every new row has it. The module holds what a write of the file
// sends (D 0x0138A7, 0x001F44 for f), or, `written` false, D 0x010000 (a module set up
// otherwise before). Voltage ratio 100 and current ratio 20, the voltages shown in kV.
struct ModuleConfiguration {
    Protocol protocol;
    std::string datPath, statePath;

    ModuleConfiguration(Protocol p, const QTemporaryDir& dir, int asduType = 9, bool written = true) : protocol(p)
    {
        const int first = p == Protocol::Iec ? 1 : 0;
        const std::uint8_t lineMode = p == Protocol::Ascii ? 0x47 : 0xC7;
        const int code = p == Protocol::Iec ? 1 : p == Protocol::Rtu ? 0 : 255;
        dat::File file;
        file.deviceId = 8561;
        for (int k = 0; k < 27; ++k)
            file.records.append({QString::fromUtf8(kQuantityRowNames[k]), QString::asprintf("0x%.6X", first + k), QStringLiteral("2"), 0,
                                 QStringLiteral("1.000")});
        file.line = {5, lineMode, 2, 0x10};
        dat::IecBlock iec;
        iec.protocol = static_cast<std::uint8_t>(code);
        iec.asduAddressSize = 1;
        iec.ioaSize = 2;
        iec.asduType = static_cast<std::uint8_t>(asduType);
        iec.cotSize = 1;
        iec.returnAsdu = 1;
        iec.groupBytes = QByteArray(27, char(21));
        file.iec = iec;
        dat::SecondLineBlock line2;
        for (int k = 0; k < 27; ++k) {
            const bool voltage = k <= 3 || (k >= 8 && k <= 10);
            line2.descriptors.append(QByteArray("\x01\x00\x00", 3));
            line2.descriptors.append(static_cast<char>(voltage ? 0x10 : 0x08));
            line2.limits.append(k == 26 ? dat::SecondLineBlock::Limits{49500, 50500} : dat::SecondLineBlock::Limits{500, 5500});
        }
        line2.transformerRatios = QByteArray::fromHex("000064000064000064000014000014000014");
        line2.line2Address = 2;
        line2.line2Mode = 0xC7;
        line2.line2Protocol = 4;
        file.line2 = line2;
        datPath = dir.filePath("module.dat").toStdString();
        std::ofstream(datPath, std::ios::binary) << dat::write(file).toStdString();

        statePath = dir.filePath("module.state").toStdString();
        std::ofstream state(statePath);
        state << "password=abcde\ndevice-id=8561\naddress=5\nline-mode=" << int(lineMode) << "\ncell-size=2\nwiring=16\n"
              << "protocol=" << code << "\nasdu-address-size=1\nioa-size=2\nasdu-type=" << asduType << "\ncot-size=1\n";
        for (int k = 0; k < 27; ++k) {
            char line[64];
            const unsigned d = !written ? 0x010000 : k == 26 ? 0x001F44 : 0x0138A7;
            std::snprintf(line, sizeof line, "register=0x%06X,0x%06X,2\n", first + k, d);
            state << line;
        }
        state << "groups=";
        for (int k = 0; k < 27; ++k)
            state << "15";  // group 1 (+ 20), in hexadecimal
        state << "\n";
    }

    host::PollPlan plan() const
    {
        std::ifstream in(datPath, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const auto read = dat::read(QByteArray::fromStdString(bytes.str()));
        EXPECT_TRUE(read.file);
        MemoryMainForm form;
        loadConfiguration(*read.file, form);
        return host::planFromConfiguration(form);
    }
};

// The secondary value of each quantity in module-sim's healthy network without drift:
// 100/sqrt(3) V, 5 A, power factor 0.9 lagging, 50 Hz.
double healthy(Quantity q)
{
    const double u = 100 / std::sqrt(3.0), i = 5, p = u * i * 0.9, r = u * i * std::sqrt(1 - 0.81), s = u * i;
    switch (measure::kindOf(q)) {
    case measure::Kind::PhaseVoltage: return q == Quantity::Uo ? 0 : u;
    case measure::Kind::Current: return q == Quantity::Io ? 0 : i;
    case measure::Kind::LineVoltage: return 100;
    case measure::Kind::Frequency: return 50;
    case measure::Kind::PhasePower:
        if (q >= Quantity::Pa && q <= Quantity::Pc)
            return p;
        if (q >= Quantity::Sa && q <= Quantity::Sc)
            return s;
        return r;  // Qa..Qc, Q'a..Q'c
    case measure::Kind::TotalPower: return q == Quantity::P ? 3 * p : q == Quantity::Q ? 3 * r : 3 * s;
    }
    return 0;
}

std::vector<std::string> moduleArgs(const ModuleConfiguration& c, std::vector<std::string> network = {})
{
    std::vector<std::string> args{"--state", c.statePath, "--network", "drift=0"};
    for (const std::string& n : network) {
        args.push_back("--network");
        args.push_back(n);
    }
    return args;
}

TEST(HostModuleAtWork, ValuesAreTheNetworksWithinTheirResolution)
{
    const struct {
        const char* what;
        Protocol protocol;
        int asduType;
        std::vector<std::string> extra;
    } cases[] = {
        {"RTU", Protocol::Rtu, 9, {}},
        {"ASCII", Protocol::Ascii, 9, {}},
        {"IEC, type 9, all in class 2", Protocol::Iec, 9, {}},
        // Values in class 1 behind ACD, split over several ASDUs, each value with its time tag.
        {"IEC, type 10, class 1 with ACD", Protocol::Iec, 10, {"--iec-classes", "standard"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Protocol protocol = c.protocol;
        QTemporaryDir dir;
        const ModuleConfiguration config(protocol, dir, c.asduType);
        std::vector<std::string> args = moduleArgs(config);
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        SimulatorProcess sim(MODULE_SIM_PATH, args);
        ASSERT_FALSE(sim.device().empty());
        host::PelmoraLibrary library(PELMORA_LIBRARY_PATH);
        const host::PollPlan plan = config.plan();
        ASSERT_EQ(plan.registers.size(), 27u);
        host::Monitor monitor(library, plan, sim.device());
        std::string error;
        ASSERT_TRUE(monitor.open(error)) << error;
        const host::Snapshot s = monitor.poll();
        EXPECT_TRUE(s.error.empty()) << s.error;
        for (std::size_t k = 0; k < 27; ++k) {
            const host::RegisterPlan& r = plan.registers[k];
            SCOPED_TRACE(r.name);
            ASSERT_TRUE(s.readings[k].valid);
            const Quantity q = *r.quantity;
            // One code of the register: the resolution of its value.
            const double code = measure::nominal(q) / r.k1;
            EXPECT_NEAR(s.readings[k].secondary, healthy(q), code);
            EXPECT_NEAR(s.readings[k].value, healthy(q) * r.ratio / r.unitScale, code * r.ratio / r.unitScale);
        }
        EXPECT_EQ(plan.registers[0].unit, "kV");
        EXPECT_NEAR(s.readings[0].value, 100 / std::sqrt(3.0) * 100 / 1000, 0.01);  // 5.774 kV primary
        EXPECT_TRUE(host::allPassed(s.verdicts));
    }
}

// A sample of the fault table through module-sim: each wiring of its network gives the
// failing verdicts of its class and no other, read through the configuration's plan over
// Modbus RTU (module-sim's network: 100/√3 V, 5 A, cos φ 0.9 lagging).
TEST(HostModuleAtWork, EachNetworkConditionGivesItsVerdict)
{
    const struct {
        std::vector<std::string> condition;
        std::set<std::string> failures;
    } cases[] = {
        {{"reverse=B"}, {"current direction/B", "neutral current"}},
        {{"reverse=A,B"}, {"current direction/A", "current direction/B", "neutral current"}},
        {{"currents=CAB", "pf=0.95"}, {"phase rotation"}},
        {{"voltages=BAC"}, {"phase swap/A, B", "voltage sequence"}},
        {{"sequence=ACB"}, {"voltage sequence"}},
        {{"lost-voltage=A"}, {"voltage/A", "voltage sequence"}},
        {{"lost-current=C"}, {"current/C"}},
        {{"frequency=47"}, {"frequency"}},  // below the module's setpoint 49500 (49.5 Hz)
        {{"pf=0.4"}, {}},                   // a lightly loaded motor: a warning, no fault
        {{"unbalance=30"}, {}},
        {{"load=5"}, {}},
        {{"pf=0.9lead", "load=20"}, {}},
    };
    QTemporaryDir dir;
    const ModuleConfiguration config(Protocol::Rtu, dir);
    const host::PollPlan plan = config.plan();
    host::PelmoraLibrary library(PELMORA_LIBRARY_PATH);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.condition[0]);
        SimulatorProcess sim(MODULE_SIM_PATH, moduleArgs(config, c.condition));
        ASSERT_FALSE(sim.device().empty());
        host::Monitor monitor(library, plan, sim.device());
        std::string error;
        ASSERT_TRUE(monitor.open(error)) << error;
        const host::Snapshot s = monitor.poll();
        EXPECT_TRUE(s.error.empty()) << s.error;
        std::set<std::string> failed;
        for (const host::Verdict& v : s.verdicts)
            if (v.result == host::VerdictResult::Fail)
                failed.insert(v.check + (v.phase.empty() ? "" : "/" + v.phase));
        EXPECT_EQ(failed, c.failures);
    }
}

// A program run with its output in files; its exit status.
struct Program {
    pid_t pid = -1;
    std::string out, err;

    Program(const std::vector<std::string>& args, const QTemporaryDir& dir)
    {
        out = dir.filePath("out.txt").toStdString();
        err = dir.filePath("err.txt").toStdString();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    int wait()
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// Looks again every 20 ms until the condition holds; false when it has not within the limit.
bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The polls of a monitor run are judged as one: a fault counts once it has held for three
// polls (exit 13); a failure seen in fewer polls than that when the run ends leaves it
// incomplete (exit 14); the run's outcome ends the text and rides in every JSON line. The
// cases are a sample of the wiring fault table, each named by its class, and a low power
// factor passing with its warning.
TEST(HostMonitorCommand, ExitStatusFollowsTheJudgedRun)
{
    const struct {
        const char* what;
        std::vector<std::string> network;
        std::vector<std::string> options;
        int polls;
        int status;
        std::vector<const char*> lines;
        const char* outcome;
    } cases[] = {
        {"healthy", {}, {"--direction", "import"}, 3, 0,
         {"  pass        current direction, phase B: φ = 25.8°", "expected direction import\n",
          "Run: 3 polls (3 with values), expected direction import: the wiring passed"},
         "passed"},
        {"phase B reversed", {"reverse=B"}, {}, 3, 13,
         {"  FAIL        current direction, phase B: трансформатор тока фазы B включён наоборот: φ = -154.2°", "the wiring FAILED",
          "  fault (from poll 1): current direction, phase B: "},
         "failed"},
        {"phase B reversed, too few polls to count it", {"reverse=B"}, {}, 2, 14,
         {"the measurement is INCOMPLETE", "  failing in the last 2 of 3 polls it needs to count, not decided: current direction, phase B"},
         "incomplete"},
        {"phases A and B reversed", {"reverse=A,B"}, {}, 3, 13,
         {"  FAIL        current direction, phase A: трансформаторы тока фаз A, B включены наоборот",
          "  FAIL        neutral current: Io = 2.00 × средний ток фазы, токи фаз дают 0.00"},
         "failed"},
        {"currents rotated", {"currents=CAB", "pf=0.95"}, {}, 3, 13,
         {"  FAIL        phase rotation: токи или напряжения подключены со сдвигом фаз на 120° (φ −120°)",
          "              assuming: одна ошибка подключения; направление мощности: приём"},
         "failed"},
        {"cos φ 0.4", {"pf=0.4"}, {}, 3, 0,
         {"  warning     power factor: |P|/S = 0.40: низкий коэффициент мощности", "  pass        current direction, phase A: φ = 66.4°"},
         "passed"},
        {"47 Hz", {"frequency=47"}, {}, 3, 13, {"  FAIL        frequency: f = 4", "Гц ниже уставки < (уставки 49.500..50.500 Гц)"},
         "failed"},
        // Power fed back reads like three reversed transformers: the expected direction decides.
        {"export, import expected", {"direction=export"}, {}, 3, 13,
         {"  FAIL        power direction: все три трансформатора тока включены наоборот или мощность идёт в обратном направлении"},
         "failed"},
        {"export expected", {"direction=export"}, {"--direction", "export"}, 3, 0,
         {"  pass        power direction: отдача, как ожидалось"}, "passed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const ModuleConfiguration config(Protocol::Rtu, dir);
        SimulatorProcess sim(MODULE_SIM_PATH, moduleArgs(config, c.network));
        ASSERT_FALSE(sim.device().empty());
        const std::string csv = dir.filePath("log.csv").toStdString();
        std::vector<std::string> args{TARVIK_CLI_PATH, "monitor", config.datPath, "--port", sim.device(), "--count",
                                      std::to_string(c.polls), "--interval", "100", "--csv", csv};
        args.insert(args.end(), c.options.begin(), c.options.end());
        {
            Program p(args, dir);
            EXPECT_EQ(p.wait(), c.status) << Program::read(p.err);
            const std::string out = Program::read(p.out);
            for (const char* line : c.lines)
                EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
            EXPECT_NE(out.find("Poll " + std::to_string(c.polls) + " at "), std::string::npos);
            std::istringstream lines(Program::read(csv));
            int count = 0;
            for (std::string line; std::getline(lines, line);)
                ++count;
            EXPECT_EQ(count, c.polls + 1);  // header and the polls
        }
        args.push_back("--json");
        Program p(args, dir);
        EXPECT_EQ(p.wait(), c.status) << Program::read(p.err);
        std::istringstream lines(Program::read(p.out));
        std::string line, last;
        int count = 0;
        while (std::getline(lines, line)) {
            last = line;
            ++count;
        }
        EXPECT_EQ(count, c.polls);
        EXPECT_NE(last.find(std::string(",\"run\":{\"outcome\":\"") + c.outcome + "\",\"polls\":" + std::to_string(c.polls)),
                  std::string::npos)
            << last;
    }
}

// A module set up otherwise, written by tarvik-cli write with a file whose rows say K1 5000
// (as every new row does), then polled by tarvik-cli monitor with the same file: every value
// of the healthy network within one code of its register, in every protocol, and the monitor
// says once that the file's K1 is not what the module holds. The three modules run side by
// side, each waiting out the service period its write opened.
TEST(HostMonitorCommand, FileWithK1FiveThousandReadsRightAfterWrite)
{
    struct Run {
        Protocol protocol;
        const char* what;  // also how --trace names its frames
        QTemporaryDir dir;
        std::unique_ptr<ModuleConfiguration> config;
        std::unique_ptr<SimulatorProcess> sim;
        std::string password;
        std::unique_ptr<Program> program;
    };
    Run runs[] = {{Protocol::Rtu, "RTU", {}, {}, {}, {}, {}},
                  {Protocol::Ascii, "ASCII", {}, {}, {}, {}, {}},
                  {Protocol::Iec, "FT1.2", {}, {}, {}, {}, {}}};
    for (Run& r : runs) {
        r.config = std::make_unique<ModuleConfiguration>(r.protocol, r.dir, 9, false);
        r.sim = std::make_unique<SimulatorProcess>(MODULE_SIM_PATH, moduleArgs(*r.config));
        ASSERT_FALSE(r.sim->device().empty()) << r.what;
        r.password = r.dir.filePath("password").toStdString();
        std::ofstream(r.password) << "abcde\n";
        ::chmod(r.password.c_str(), 0600);
        r.program = std::make_unique<Program>(
            std::vector<std::string>{TARVIK_CLI_PATH, "write", r.config->datPath, "--port", r.sim->device(), "--password-file", r.password},
            r.dir);
    }
    for (Run& r : runs)
        ASSERT_EQ(r.program->wait(), 0) << r.what << ": " << Program::read(r.program->err);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    for (Run& r : runs) {
        SCOPED_TRACE(r.what);
        // The module answers on its line once the service period is over: until then a poll
        // brings nothing (exit status 5).
        int status = 5;
        while (status == 5 && std::chrono::steady_clock::now() < deadline) {
            r.program = std::make_unique<Program>(
                std::vector<std::string>{TARVIK_CLI_PATH, "monitor", r.config->datPath, "--port", r.sim->device(), "--count", "1", "--json",
                                         "--trace"},
                r.dir);
            status = r.program->wait();
        }
        const std::string err = Program::read(r.program->err);
        ASSERT_EQ(status, 0) << err;
        const std::string note = "K1: a write of this configuration sends other coefficients than the K1 of 27 registers";
        EXPECT_NE(err.find(note), std::string::npos) << err;
        EXPECT_EQ(err.find(note, err.find(note) + 1), std::string::npos) << "said twice: " << err;
        // --trace: the poll's frames on standard error, decoded for the protocol.
        for (const char* direction : {" -> ", " <- "})
            EXPECT_NE(err.find(direction + std::string(r.what)), std::string::npos) << direction << r.what << " in: " << err;

        const host::PollPlan plan = r.config->plan();
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(Program::read(r.program->out)));
        const QJsonArray values = doc.object().value("values").toArray();
        ASSERT_EQ(values.size(), 27);
        for (int k = 0; k < 27; ++k) {
            const host::RegisterPlan& reg = plan.registers[static_cast<std::size_t>(k)];
            SCOPED_TRACE(reg.name);
            const QJsonObject v = values[k].toObject();
            ASSERT_TRUE(v.value("valid").toBool());
            const Quantity q = *reg.quantity;
            // One code of the register (the module's coefficient), in the shown unit.
            const double code = measure::nominal(q) / ((q == Quantity::f ? 8004 * 50000.0 : 80039 * 5000.0) / 65536) * reg.ratio / reg.unitScale;
            EXPECT_NEAR(v.value("value").toDouble(), healthy(q) * reg.ratio / reg.unitScale, code);
        }
        // As a person reads them: Ua 5.77 kV primary, f 50 Hz.
        EXPECT_NEAR(values[0].toObject().value("value").toDouble(), 5.774, 0.001);
        EXPECT_NEAR(values[26].toObject().value("value").toDouble(), 50.0, 0.01);
    }
}

// --rs485 reaches the library's port: a pseudo-terminal has no RS-485 mode, so the monitor
// ends with the port error status and sends nothing (the far end records every byte).
TEST(HostMonitorCommand, Rs485RefusalIsAPortErrorAndNothingIsSent)
{
    QTemporaryDir dir;
    const ModuleConfiguration config(Protocol::Rtu, dir);
    PtyPair pty;
    ScriptedPeer peer(pty);
    Program p({TARVIK_CLI_PATH, "monitor", config.datPath, "--port", pty.slavePath(), "--count", "1", "--rs485", "rts-on-send"}, dir);
    EXPECT_EQ(p.wait(), 4) << Program::read(p.err);
    EXPECT_NE(Program::read(p.err).find("does not take the RS-485 mode \"rts-on-send\""), std::string::npos) << Program::read(p.err);
    EXPECT_TRUE(peer.receivedValues().empty());
}

// Killed without warning, tarvik-cli leaves a log whose every line is whole: one per poll it
// finished (the one in progress is lost at most).
TEST(HostMonitorCommand, CsvIsCompleteAfterSigkill)
{
    QTemporaryDir dir;
    const ModuleConfiguration config(Protocol::Rtu, dir);
    SimulatorProcess sim(MODULE_SIM_PATH, moduleArgs(config));
    ASSERT_FALSE(sim.device().empty());
    const std::string csv = dir.filePath("log.csv").toStdString();
    Program p({TARVIK_CLI_PATH, "monitor", config.datPath, "--port", sim.device(), "--interval", "0", "--csv", csv}, dir);
    auto lineCount = [&] {
        const std::string text = Program::read(csv);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };
    ASSERT_TRUE(waitFor([&] { return lineCount() >= 6; }));
    ::kill(p.pid, SIGKILL);
    EXPECT_EQ(p.wait(), 128 + SIGKILL);
    const std::string text = Program::read(csv);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line.rfind("time,Напряжение (Ua) [kV],", 0), 0u) << line;
    int polls = 0;
    while (std::getline(lines, line)) {
        ++polls;
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 27) << line;
        EXPECT_EQ(line.find(",,"), std::string::npos) << "a value missing: " << line;
    }
    EXPECT_GE(polls, 5);
}

// Ctrl+C or SIGTERM in the wait between polls ends tarvik-cli monitor at once (the test's
// time limit catches a wait sat out: the interval is ten minutes).
TEST(HostMonitorCommand, SignalsEndTheMonitorAtOnce)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        QTemporaryDir dir;
        const ModuleConfiguration config(Protocol::Rtu, dir);
        SimulatorProcess sim(MODULE_SIM_PATH, moduleArgs(config));
        ASSERT_FALSE(sim.device().empty());
        Program p({TARVIK_CLI_PATH, "monitor", config.datPath, "--port", sim.device(), "--interval", "600000"}, dir);
        ASSERT_TRUE(waitFor([&] { return Program::read(p.out).find("Line: 1 requests") != std::string::npos; }));
        ::kill(p.pid, signal);
        EXPECT_EQ(p.wait(), 130);
        EXPECT_NE(Program::read(p.err).find("interrupted after 1 poll"), std::string::npos) << Program::read(p.err);
    }
}

// The adapter pulled out in the middle of monitoring (line-sim hangs up side a): the poll
// says the port is lost and the Monitor lets the port go; tarvik-cli ends with the port
// error status.
TEST(HostMonitorCommand, PulledLineIsReportedAndThePortReleased)
{
    QTemporaryDir dir;
    const ModuleConfiguration config(Protocol::Rtu, dir);
    {
        WireLine wire(LINE_SIM_PATH, {"--adapter-a", "ftdi"}, MODULE_SIM_PATH, moduleArgs(config));
        ASSERT_TRUE(wire.ready()) << wire.log();
        host::PelmoraLibrary library(PELMORA_LIBRARY_PATH);
        host::Monitor monitor(library, config.plan(), wire.portA());
        std::string error;
        ASSERT_TRUE(monitor.open(error)) << error;
        const host::Snapshot first = monitor.poll();
        EXPECT_TRUE(first.error.empty()) << first.error;
        wire.hangUpA();
        host::Snapshot s;
        ASSERT_TRUE(waitFor([&] {
            s = monitor.poll();
            return s.portLost;
        }));
        EXPECT_NE(s.error.find("lost"), std::string::npos) << s.error;
        EXPECT_FALSE(monitor.isOpen());
    }
    {
        WireLine wire(LINE_SIM_PATH, {"--adapter-a", "ftdi"}, MODULE_SIM_PATH, moduleArgs(config));
        ASSERT_TRUE(wire.ready()) << wire.log();
        Program p({TARVIK_CLI_PATH, "monitor", config.datPath, "--port", wire.portA(), "--interval", "100"}, dir);
        ASSERT_TRUE(waitFor([&] { return Program::read(p.out).find("Poll 2 at ") != std::string::npos; }));
        wire.hangUpA();
        EXPECT_EQ(p.wait(), 4) << Program::read(p.err);
        EXPECT_NE(Program::read(p.err).find("lost"), std::string::npos) << Program::read(p.err);
    }
}

}  // namespace
