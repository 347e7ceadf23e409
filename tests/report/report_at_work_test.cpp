// The report against module-sim at work on a pseudo-terminal: tarvik-cli report as a line
// of modules would run it (a good module, phase B reversed, a module holding another
// configuration, no measurement module to draw the PDF), and the windows' "Отчёт" after a
// Check and from "Измерения".
#include "MeasureModule.h"
#include "QtTestApp.h"
#include "ReportTestSupport.h"
#include "ScriptedUser.h"
#include "SimulatorProcess.h"
#include "measure/MeasurementWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <sys/wait.h>

namespace {

struct CliRun {
    int code = -1;
    std::string output;
};

// Runs the program to its end; `onLine` sees each line of its output as it comes.
CliRun runCli(const std::string& program, const std::string& args,
              const std::function<void(const std::string&)>& onLine = {})
{
    CliRun r;
    const std::string command = program + " " + args + " 2>&1";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[1024];
        while (std::fgets(buffer, sizeof buffer, pipe)) {
            r.output += buffer;
            if (onLine) onLine(buffer);
        }
        const int status = ::pclose(pipe);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return r;
}

// module-sim's memory of MeasureModule's configuration; `groups` replaces its IEC groups
// (a field a Check compares that changes nothing on a Modbus line).
std::string stateFile(const QTemporaryDir& dir, const char* name, const char* groups = nullptr)
{
    const std::string path = dir.filePath(name).toStdString();
    measure_module::writeState(path);
    if (groups) {
        QFile f(QString::fromStdString(path));
        f.open(QIODevice::ReadOnly);
        QString text = QString::fromUtf8(f.readAll());
        f.close();
        const qsizetype at = text.indexOf(QStringLiteral("groups="));
        text = text.left(at) + QStringLiteral("groups=") + QString::fromLatin1(groups).repeated(measure::kQuantityCount) + "\n";
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text.toUtf8());
    }
    return path;
}

std::unique_ptr<SimulatorProcess> startModule(const std::string& state, const std::vector<std::string>& network = {})
{
    std::vector<std::string> args{"--state", state, "--network", "drift=0"};
    for (const std::string& n : network) args.insert(args.end(), {"--network", n});
    return std::make_unique<SimulatorProcess>(MODULE_SIM_PATH, args);
}

// The module's configuration as a file: MeasureModule's form saved by "Сохранить" (a read
// would bring model 856's one-row table for device ID 8561).
std::string saveDat(const QTemporaryDir& dir, bool nominalK1 = false)
{
    qtTestApp();
    isolateUserSettings();
    ScriptedUser user;
    CCorvaneDlg dlg(user);
    measure_module::fillForm(dlg, measure_module::Protocol::ModbusRtu, nominalK1);
    dlg.settings().deviceId = 8561;
    const QString path = dir.filePath("module.dat");
    user.fileNames = {path};
    dlg.onSave();
    EXPECT_TRUE(QFile::exists(path)) << user.messageTexts().join(" | ").toStdString();
    return path.toStdString();
}

struct Value {
    double value = NAN;
    QString unit;
    double base = NAN;  // in the unit without its prefix
};

Value valueOf(const QJsonObject& json, const char* name)
{
    for (const QJsonValue& v : json["measurement"]["values"].toArray()) {
        if (v["name"].toString() != QString::fromUtf8(name)) continue;
        Value out{v["value"].toDouble(), v["unit"].toString()};
        // The file's units may carry a prefix (a file without descriptors has mV, mA, ...).
        const double scale = out.unit.size() < 2 ? 1.0
                             : out.unit.startsWith('m') ? 1e-3
                             : out.unit.startsWith('k') ? 1e3
                             : out.unit.startsWith('M') ? 1e6 : 1.0;
        out.base = out.value * scale;
        return out;
    }
    ADD_FAILURE() << "no value " << name;
    return {};
}

class ReportCliAtWork : public ::testing::Test {
protected:
    CliRun report(const std::string& dat, SimulatorProcess& module, const std::function<void(const std::string&)>& onLine = {},
                  const std::string& more = {})
    {
        return runCli(TARVIK_CLI_PATH, "report " + dat + " --port " + module.device() + " --out " + pdf().toStdString() + " --json "
                      + json().toStdString() + " --operator 'Петров П. П.'" + more, onLine);
    }
    QString pdf() const { return dir.filePath("report.pdf"); }
    QString json() const { return dir.filePath("report.json"); }
    QTemporaryDir dir;
};

}  // namespace

// A good module: exit 0; page one names the module and says nothing failed; the values are
// the network's (100/sqrt(3) V, 5 A, 50 Hz) in the JSON and the same texts in the PDF.
TEST_F(ReportCliAtWork, AGoodModuleIsReportedAccepted)
{
    const std::string dat = saveDat(dir);
    auto module = startModule(stateFile(dir, "module.state"));
    ASSERT_FALSE(module->device().empty());
    const CliRun r = report(dat, *module);
    ASSERT_EQ(r.code, 0) << r.output;

    const QString one = squeezed(pdfText(pdf(), 1));
    EXPECT_TRUE(one.contains(QStringLiteral("ID устройства 8561"))) << one.toStdString();
    EXPECT_TRUE(one.contains(QStringLiteral("Оператор Петров П. П.")));
    EXPECT_TRUE(one.contains(QStringLiteral("МОДУЛЬ ПРИНЯТ")));
    EXPECT_TRUE(one.contains(QStringLiteral("Проверка конфигурации пройдена")));
    EXPECT_TRUE(one.contains(QStringLiteral("Схема подключения: нарушений нет")));

    const QJsonObject j = jsonFile(json());
    EXPECT_EQ(j["schemaVersion"].toInt(), 1);
    EXPECT_EQ(j["module"]["deviceId"].toInt(), 8561);
    const QString firmware = j["module"]["firmwareVersion"].toString();
    EXPECT_FALSE(firmware.isEmpty());
    EXPECT_TRUE(one.contains(QStringLiteral("Версия ПО ") + firmware));
    EXPECT_TRUE(j["check"]["passed"].toBool());
    EXPECT_TRUE(j["measurement"]["taken"].toBool());
    EXPECT_EQ(j["summary"]["acceptance"].toString(), "accepted");
    EXPECT_EQ(j["measurement"]["run"]["outcome"].toString(), "passed");
    EXPECT_EQ(j["measurement"]["run"]["polls"].toInt(), 3);
    EXPECT_EQ(j["configuration"]["registers"].toArray().size(), measure::kQuantityCount);
    // One code of the register and the rounding of K1 in the file (6105 for 6106.4; 6100
    // for the frequency's 6106.7).
    const Value ua = valueOf(j, "Напряжение фазы A (Ua)");
    EXPECT_NEAR(ua.base, 100.0 / std::sqrt(3.0), 0.05);
    EXPECT_NEAR(valueOf(j, "Ток фазы B (Ib)").base, 5.0, 0.01);
    EXPECT_NEAR(valueOf(j, "Частота (f)").base, 50.0, 0.1);
    const QString all = squeezed(pdfText(pdf()));
    EXPECT_TRUE(all.contains(QStringLiteral("Напряжение фазы A (Ua) %1 %2").arg(measure_text::value(ua.value), ua.unit)))
        << all.toStdString();
    for (const QJsonValue& v : j["measurement"]["verdicts"].toArray())
        EXPECT_NE(v["result"].toString(), "FAIL") << v["text"].toString().toStdString();
    EXPECT_GT(j["measurement"]["statistics"]["answers"].toInt(), 0);
}

// A file whose rows say K1 5000 (50000 for f), checked against a module that holds what a
// write sends: the check passes (the write sends no K1), the values are converted with the
// coefficients of the module's answer, and the settings say once that the file's K1 differ.
TEST_F(ReportCliAtWork, AFileWithK1FiveThousandIsReadWithTheModulesCoefficients)
{
    const std::string dat = saveDat(dir, true);
    auto module = startModule(stateFile(dir, "module.state"));
    ASSERT_FALSE(module->device().empty());
    const CliRun r = report(dat, *module);
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output.find("K1: the module holds other coefficients than the K1 of 27 registers"),
              r.output.rfind("K1: the module holds other coefficients than the K1 of 27 registers"))
        << r.output;
    const QJsonObject j = jsonFile(json());
    EXPECT_TRUE(j["check"]["passed"].toBool());
    QStringList notes;
    for (const QJsonValue& v : j["configuration"]["settings"].toArray())
        if (v["name"].toString() == QStringLiteral("Коэффициенты K1")) notes << v["value"].toString();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_TRUE(notes[0].startsWith(QStringLiteral("Коэффициенты модуля отличаются от K1 конфигурации у 27 регистр(ов) (K1 5000, в модуле 6106.49:")))
        << notes[0].toStdString();
    // Within one code of the module's coefficient.
    EXPECT_NEAR(valueOf(j, "Напряжение фазы A (Ua)").base, 100.0 / std::sqrt(3.0), measure::nominal(measure::Quantity::Ua) / 6106.49);
    EXPECT_NEAR(valueOf(j, "Ток фазы B (Ib)").base, 5.0, 5.0 / 6106.49);
    EXPECT_NEAR(valueOf(j, "Частота (f)").base, 50.0, 50.0 / 6106.57);
    EXPECT_TRUE(squeezed(pdfText(pdf())).contains(QStringLiteral("Коэффициенты K1")));
    // Read with the module's coefficients, a healthy network accepts the module.
    const QString one = squeezed(pdfText(pdf(), 1));
    EXPECT_TRUE(one.contains(QStringLiteral("МОДУЛЬ ПРИНЯТ"))) << one.toStdString();
    EXPECT_FALSE(one.contains(QStringLiteral("НЕ ПРИНЯТ"))) << one.toStdString();
}

// Phase B's current transformer reversed: exit 13, the report is written all the same and
// page one says the verdict failed, naming the phase.
TEST_F(ReportCliAtWork, PhaseBReversedFailsTheVerdictOnPageOne)
{
    const std::string dat = saveDat(dir);
    auto module = startModule(stateFile(dir, "module.state"), {"reverse=B"});
    ASSERT_FALSE(module->device().empty());
    const CliRun r = report(dat, *module);
    ASSERT_EQ(r.code, 13) << r.output;

    const QString one = squeezed(pdfText(pdf(), 1));
    EXPECT_TRUE(one.contains(QStringLiteral("МОДУЛЬ НЕ ПРИНЯТ"))) << one.toStdString();
    EXPECT_TRUE(one.contains(QStringLiteral("СХЕМА ПОДКЛЮЧЕНИЯ: НАРУШЕНИЕ")));
    EXPECT_TRUE(one.contains(QStringLiteral("Фаза B, current direction: НАРУШЕНИЕ")));
    EXPECT_TRUE(one.contains(QStringLiteral("Проверка конфигурации пройдена")));
    const QJsonObject j = jsonFile(json());
    EXPECT_FALSE(j["summary"]["verdictsPassed"].toBool());
    EXPECT_EQ(j["summary"]["acceptance"].toString(), "not-accepted");
    EXPECT_LT(valueOf(j, "Активная мощность B (Pb)").value, 0.0);
    EXPECT_GT(valueOf(j, "Активная мощность A (Pa)").value, 0.0);
}

// The line lost after the check: before the module is polled at work (the port gone when the
// first poll would open it) and after two polls. The report is written all the same with
// what the polls got, and page one says the measurement is incomplete and why; exit 4.
TEST_F(ReportCliAtWork, ALostLineLeavesAReportOfWhatCame)
{
    const std::string dat = saveDat(dir);
    for (const char* after : {"waiting for the module at work", "poll 2:"}) {
        SCOPED_TRACE(after);
        auto module = startModule(stateFile(dir, "module.state"));
        ASSERT_FALSE(module->device().empty());
        const CliRun r = report(dat, *module, [&](const std::string& line) {
            if (line.find(after) != std::string::npos) module->kill();
        });
        ASSERT_EQ(r.code, 4) << r.output;
        const QString one = squeezed(pdfText(pdf(), 1));
        EXPECT_TRUE(one.contains(QStringLiteral("ИЗМЕРЕНИЕ НЕПОЛНОЕ"))) << one.toStdString();
        EXPECT_FALSE(one.contains(QStringLiteral("МОДУЛЬ ПРИНЯТ")));
        EXPECT_TRUE(one.contains(QStringLiteral("Проверка конфигурации пройдена")));
        const QJsonObject j = jsonFile(json());
        EXPECT_EQ(j["summary"]["acceptance"].toString(), "incomplete");
        EXPECT_EQ(j["module"]["deviceId"].toInt(), 8561);
        if (std::string(after) == "poll 2:") {
            EXPECT_TRUE(one.contains(QStringLiteral("порт потерян в опросе 3"))) << one.toStdString();
            EXPECT_TRUE(j["measurement"]["taken"].toBool()) << "the two polls' values stay";
            EXPECT_EQ(j["measurement"]["poll"].toInt(), 2);
            EXPECT_NEAR(valueOf(j, "Частота (f)").base, 50.0, 0.1);
            EXPECT_EQ(j["measurement"]["run"]["pollsWithValues"].toInt(), 2);
        } else {
            // Gone when the first poll opens the port, or at that poll.
            EXPECT_TRUE(one.contains(QStringLiteral("ИЗМЕРЕНИЕ НЕПОЛНОЕ: порт "))) << one.toStdString();
            EXPECT_FALSE(j["measurement"]["taken"].toBool());
        }
    }
}

// Ctrl+C during a report says what was written, exit 130: nothing when it comes in the
// check, the report of what came when it comes in the measurement. With --trace every
// frame shows on the way, decoded: the service exchange's and the polls'. No Qt warning
// where the session has no runtime directory.
TEST_F(ReportCliAtWork, CtrlCSaysWhatWasWritten)
{
    const std::string dat = saveDat(dir);
    struct Case {
        const char* after;  // the line of output after which Ctrl+C comes
        const char* said;
        bool written;
        QStringList traced;
    } cases[] = {
        {"-> service-mode entry", "interrupted during the check: no report written", false, {}},
        {"poll 1:", "interrupted during the measurement: the report of what came until then is written to", true,
         {"-> RTU slave 1, function 100, data 21 71", "<- RTU slave 5, function 100, data 21 71",
          "-> RTU slave 5, function 3 (read holding registers), registers 0..26 (27)",
          "<- RTU slave 5, function 3 (read holding registers), 27 registers: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        QFile::remove(pdf());
        QFile::remove(json());
        auto module = startModule(stateFile(dir, "module.state"));
        ASSERT_FALSE(module->device().empty());
        // Started as cron or a service starts it: no runtime directory. Qt gets one of the
        // program's own, in the temporary folder, gone at the end; Qt says nothing.
        QTemporaryDir temporary;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        environment.insert(QStringLiteral("TMPDIR"), temporary.path());
        QProcess p;
        p.setProcessEnvironment(environment);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(TARVIK_CLI_PATH), {"report", QString::fromStdString(dat), "--port",
                                                  QString::fromStdString(module->device()), "--out", pdf(), "--json", json(),
                                                  "--trace"});
        ASSERT_TRUE(p.waitForStarted());
        QString output;
        while (!output.contains(QString::fromUtf8(c.after)) && p.state() != QProcess::NotRunning && p.waitForReadyRead(60000))
            output += QString::fromUtf8(p.readAll());
        ASSERT_TRUE(output.contains(QString::fromUtf8(c.after))) << output.toStdString();
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        ASSERT_TRUE(p.waitForFinished(30000));
        output += QString::fromUtf8(p.readAll());
        EXPECT_EQ(p.exitCode(), 130) << output.toStdString();
        EXPECT_TRUE(output.contains(QString::fromUtf8(c.said))) << output.toStdString();
        if (c.written) {
            EXPECT_TRUE(output.contains(pdf() + ", " + json())) << output.toStdString();
        }
        EXPECT_EQ(QFile::exists(pdf()), c.written);
        EXPECT_EQ(QFile::exists(json()), c.written);
        EXPECT_FALSE(output.contains(QStringLiteral("QStandardPaths"))) << output.toStdString();
        EXPECT_TRUE(QDir(temporary.path()).isEmpty()) << "the runtime directory is left behind";
        for (const QString& frame : c.traced)
            EXPECT_TRUE(output.contains(frame)) << frame.toStdString() << "\nin: " << output.toStdString();
    }
}

// A module that holds another configuration (other IEC groups) with phase B reversed: the
// check's exit status (7) wins, and page one names the differing fields and the verdict.
TEST_F(ReportCliAtWork, AFailedCheckIsOnPageOneBesideTheVerdict)
{
    const std::string dat = saveDat(dir);
    auto module = startModule(stateFile(dir, "other.state", "16"), {"reverse=B"});
    ASSERT_FALSE(module->device().empty());
    const CliRun r = report(dat, *module);
    ASSERT_EQ(r.code, 7) << r.output;

    const QString one = squeezed(pdfText(pdf(), 1));
    EXPECT_TRUE(one.contains(QStringLiteral("ПРОВЕРКА КОНФИГУРАЦИИ НЕ ПРОЙДЕНА: Ошибка при проверке данных"))) << one.toStdString();
    EXPECT_TRUE(one.contains(QStringLiteral("register 1 \"Напряжение фазы A (Ua)\" group: в конфигурации 0x15, в модуле 0x16")));
    EXPECT_TRUE(one.contains(QStringLiteral("СХЕМА ПОДКЛЮЧЕНИЯ: НАРУШЕНИЕ")));
    const QJsonObject j = jsonFile(json());
    EXPECT_FALSE(j["check"]["passed"].toBool());
    int differing = 0;
    for (const QJsonValue& f : j["check"]["fields"].toArray()) differing += f["state"].toString() == "differs";
    EXPECT_EQ(differing, measure::kQuantityCount);
}

// The PDF is drawn by the measurement module, found from the program's folder. A copy of
// tarvik-cli in a folder of its own has none beside it: report says where it looked and why
// the module did not load, and ends with the status of a report it could not write (1).
// Without --json it stops before the port; with it the module is checked and measured and
// the JSON written, the PDF not.
TEST_F(ReportCliAtWork, WithoutTheMeasurementModuleOnlyTheJsonIsWritten)
{
    const QString bin = dir.filePath("bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString cli = bin + "/tarvik-cli";
    ASSERT_TRUE(QFile::copy(QStringLiteral(TARVIK_CLI_PATH), cli));
    // Where the module is beside the real program, as seen from its folder (bin).
    const QString fromBin = QDir(QFileInfo(QStringLiteral(TARVIK_CLI_PATH)).absolutePath())
                                .relativeFilePath(QStringLiteral(MEASUREMENT_MODULE_PATH));
    const QString missing = QDir::cleanPath(bin + "/" + fromBin);
    ASSERT_FALSE(QFile::exists(missing));
    auto expectTold = [&](const CliRun& r) {
        EXPECT_EQ(r.code, 1) << r.output;
        const QString out = QString::fromStdString(r.output);
        EXPECT_TRUE(out.contains(QStringLiteral("tarvik-cli: cannot write %1: the PDF is drawn by the measurement module, "
                                                "which did not load from %2: ").arg(pdf(), missing)))
            << r.output;
        EXPECT_TRUE(out.contains(QLatin1String("cannot open shared object file"))) << "the loader's reason: " << r.output;
        EXPECT_FALSE(QFile::exists(pdf()));
    };

    const std::string dat = saveDat(dir);
    CliRun r = runCli(cli.toStdString(), "report " + dat + " --port /dev/nonexistent --out " + pdf().toStdString());
    expectTold(r);
    EXPECT_FALSE(QString::fromStdString(r.output).contains(QStringLiteral("Не могу открыть"))) << "the port was opened";

    auto module = startModule(stateFile(dir, "module.state"));
    ASSERT_FALSE(module->device().empty());
    // The copy finds the protocol library as the real program does.
    r = runCli("PELMORA_LIBRARY=" PELMORA_LIBRARY_PATH " " + cli.toStdString(), "report " + dat + " --port " + module->device() + " --out " + pdf().toStdString()
                                      + " --json " + json().toStdString());
    expectTold(r);
    EXPECT_TRUE(QString::fromStdString(r.output).contains(QStringLiteral("report: %1\n").arg(json()))) << r.output;
    const QJsonObject j = jsonFile(json());
    EXPECT_EQ(j["module"]["deviceId"].toInt(), 8561);
    EXPECT_TRUE(j["check"]["passed"].toBool());
    EXPECT_TRUE(j["measurement"]["taken"].toBool());
    EXPECT_NEAR(valueOf(j, "Частота (f)").base, 50.0, 0.1);
}

// The windows' "Отчёт": after a Check the main window's report carries the comparison and
// the module's identity; from "Измерения" it carries the last snapshot too.
TEST(ReportWindow, AfterACheckAndFromTheMeasurementWindow)
{
    qtTestApp();
    isolateUserSettings();
    QTemporaryDir dir;
    auto module = startModule(stateFile(dir, "module.state"));
    ASSERT_FALSE(module->device().empty());
    ::setenv("CORVANE_COM1", module->device().c_str(), 1);
    ScriptedUser user;
    auto dlg = std::make_unique<CCorvaneDlg>(user);
    dlg->setMeasurementFactory(makeMeasurementFeatures);
    dlg->show();
    dlg->selector(ctl::port).selectByText("COM1");
    measure_module::fillForm(*dlg);
    auto press = [&](const char* name) { dlg->findChild<QPushButton*>(name)->click(); };
    auto idle = [&] { return waitFor([&] { return !dlg->device().port().isOpen(); }, 15000); };

    dlg->settings().deviceId = 8561;
    press("id1030");  // Проверка
    ASSERT_TRUE(waitFor([&] { return !user.messageTexts().isEmpty(); }, 10000));
    ASSERT_EQ(user.messageTexts().back(), "Проверка данных прошла успешно");
    ASSERT_TRUE(idle());

    const QString mainPdf = dir.filePath("main.pdf");
    user.fileNames = {mainPdf};
    press("reportButton");
    ASSERT_TRUE(QFile::exists(mainPdf)) << user.messageTexts().join(" | ").toStdString();
    const QJsonObject j = jsonFile(dir.filePath("main.json"));
    EXPECT_EQ(j["check"]["command"].toString(), "Проверка");
    EXPECT_TRUE(j["check"]["passed"].toBool());
    EXPECT_EQ(j["module"]["deviceId"].toInt(), 8561);
    EXPECT_FALSE(j["module"]["firmwareVersion"].toString().isEmpty());
    EXPECT_FALSE(j["measurement"]["taken"].toBool());
    EXPECT_TRUE(squeezed(pdfText(mainPdf, 1)).contains(QStringLiteral("Проверка конфигурации пройдена")));

    // "Измерения": once the module is at work again (its service period over), a snapshot.
    press("measureButton");
    MeasurementWindow* window = dlg->measure().window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->reportButton().isEnabled());
    window->intervalBox().setValue(200);
    window->logPathEdit().setText(dir.filePath("log.csv"));
    window->start();
    ASSERT_TRUE(waitFor([&] {
        const host::Snapshot* s = window->lastSnapshot();
        return s && !s->readings.empty() && s->readings[0].valid;
    }, 30000)) << window->statusLabel().text().toStdString();
    ASSERT_TRUE(window->reportButton().isEnabled());
    const QString measurePdf = dir.filePath("measure.pdf");
    user.fileNames = {measurePdf};
    window->reportButton().click();
    window->stop();
    ASSERT_TRUE(QFile::exists(measurePdf));
    const QJsonObject m = jsonFile(dir.filePath("measure.json"));
    EXPECT_TRUE(m["measurement"]["taken"].toBool());
    EXPECT_NEAR(valueOf(m, "Напряжение фазы A (Ua)").base, 100.0 / std::sqrt(3.0), 0.05);
    EXPECT_TRUE(m["check"]["passed"].toBool()) << "the Check before it still counts";
    EXPECT_TRUE(squeezed(pdfText(measurePdf)).contains(QStringLiteral("Векторная диаграмма")));
    dlg.reset();
    ::unsetenv("CORVANE_COM1");
}
