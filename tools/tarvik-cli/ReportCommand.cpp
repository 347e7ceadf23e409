#include "ReportCommand.h"

#include "Commands.h"
#include "HeadlessForm.h"
#include "Interrupt.h"
#include "MonitorWatch.h"

#include "features/MeasurementModule.h"
#include "files/ConfigurationFile.h"
#include "host/Monitor.h"
#include "host/PlanFromConfiguration.h"
#include "host/Verdicts.h"
#include "link/ServiceFrame.h"
#include "report/AcceptanceReport.h"
#include "report/ReportJson.h"
#include "serial/PortNames.h"

#include <QFileInfo>
#include <QStringList>

#include <chrono>
#include <stdexcept>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The module answers its line again once the service period that the check's entry opened
// is over. The exchange counts that period as 9 s from the entry; a module may keep it a
// little longer, so from then on the line is tried every second until a poll brings a
// value, for at most kAtWorkWithin after the check began.
constexpr milliseconds kServicePeriod{9000};
constexpr milliseconds kAtWorkWithin{40000};
constexpr milliseconds kRetry{1000};
// The polls of the report: the last one is reported, the statistics cover all of them.
constexpr int kPolls = 3;
constexpr milliseconds kPollInterval{1000};


bool anyValue(const host::Snapshot& s)
{
    for (const host::Reading& r : s.readings)
        if (r.valid) return true;
    return false;
}

enum class AtWork { Answers, Silent, PortError, Interrupted };

// Polls until the module at work answers (a poll brings a value) or the time is up.
AtWork awaitWork(host::PelmoraLibrary& library, const host::PollPlan& plan, const std::string& device,
                 Clock::time_point checkStarted, Streams s)
{
    const Clock::time_point first = checkStarted + kServicePeriod;
    const Clock::time_point last = checkStarted + kAtWorkWithin;
    if (!Interrupt::instance().sleep(std::chrono::duration_cast<milliseconds>(std::max(first - Clock::now(), Clock::duration::zero()))))
        return AtWork::Interrupted;
    host::Monitor probe(library, plan, device);
    std::string error;
    if (!probe.open(error)) {
        diagnose(s, QString::fromStdString(error));
        return AtWork::PortError;
    }
    for (;;) {
        const Clock::time_point started = Clock::now();
        const host::Snapshot snapshot = probe.poll();
        if (snapshot.interrupted || Interrupt::instance().raised())
            return AtWork::Interrupted;
        if (snapshot.portLost) {
            diagnose(s, QString::fromStdString(snapshot.error));
            return AtWork::PortError;
        }
        if (anyValue(snapshot))
            return AtWork::Answers;
        if (Clock::now() + kRetry > last)
            return AtWork::Silent;
        const auto left = kRetry - std::chrono::duration_cast<milliseconds>(Clock::now() - started);
        if (!probe.pause(std::max(left, milliseconds::zero())))
            return AtWork::Interrupted;
    }
}

QString noModuleText(const Options& o, const ReportModule& m)
{
    return QStringLiteral("cannot write %1: the PDF is drawn by the measurement module, which did not load from %2: %3")
        .arg(o.out, m.path, m.error);
}

}  // namespace

ReportModule loadReportModule()
{
    ReportModule m;
    m.path = measurementModulePath();
    m.writer = loadReportWriter(m.path, m.error);
    return m;
}

Outcome runReport(const Options& o, Streams s, const ReportModule& module)
{
    if (!module.writer) {
        diagnose(s, noModuleText(o, module));
        // The JSON needs no module: the report is made for it. Without it nothing could be
        // written, and the module is not put through a check for nothing.
        if (o.jsonOut.isEmpty()) {
            diagnose(s, QStringLiteral("no report: without its PDF only --json REPORT.json could take it"));
            return Outcome::Failure;
        }
        diagnose(s, QStringLiteral("the report goes to %1 only").arg(o.jsonOut));
    }
    const auto file = loadFile(o.file, s);
    if (!file)
        return Outcome::FileError;
    HeadlessForm form(printedBoxes(s));
    loadConfiguration(*file, form);

    report::AcceptanceReport rep;
    rep.operatorName = o.operatorName;
    rep.port = o.port;
    rep.configurationFile = QFileInfo(o.file).fileName();
    // The configuration as "Открыть" puts it on the window, before the check touches it.
    report::takeConfiguration(rep, form);
    host::PollPlan plan;
    try {
        plan = host::planFromConfiguration(form);
    } catch (const std::invalid_argument& e) {
        diagnose(s, QStringLiteral("%1: %2").arg(o.file, QString::fromStdString(e.what())));
        return Outcome::NotSuitable;
    }

    const Clock::time_point checkStarted = Clock::now();
    DeviceSession session(form, o.port, s);
    const DeviceSession::Result r = session.run(DeviceSession::Command::Check);
    if (!r.answer || r.answerFunction != kFunctionReadConfiguration) {
        // No configuration came back: there is nothing to report on.
        if (r.outcome == Outcome::PortError)
            explainPort(o.port, s);
        if (r.reportedId && *r.reportedId != file->deviceId)
            diagnose(s, QStringLiteral("the module reports device ID %1, the configuration is for device ID %2: the module is of another type")
                       .arg(*r.reportedId)
                       .arg(file->deviceId));
        diagnose(s, QStringLiteral("no report: the module's configuration could not be read"));
        return r.outcome == Outcome::Ok ? Outcome::Failure : r.outcome;
    }
    {
        HeadlessForm asOpened;
        loadConfiguration(*file, asOpened);
        rep.identity = report::identityOf(*r.answer, asOpened);
    }
    const QString message = r.boxes.empty() ? QString() : r.boxes.back().text;
    rep.check = report::checkOf(r.sentImage, *r.answer, QStringLiteral("Проверка"), message);

    const Outcome outcome = r.outcome;
    Outcome atWork = Outcome::Ok;
    if (plan.registers.empty()) {
        rep.measurement.note = QStringLiteral("в конфигурации нет регистров для опроса");
        atWork = Outcome::NotSuitable;
    } else {
        host::PelmoraLibrary library;
        if (!library.loaded()) {
            diagnose(s, QStringLiteral("cannot load the library: %1").arg(QString::fromStdString(library.error())));
            return Outcome::Failure;
        }
        const std::string device = resolvePortName(o.port.toStdString());
        print(s.out, QStringLiteral("waiting for the module at work on %1 (its service period ends first)\n").arg(o.port));
        switch (awaitWork(library, plan, device, checkStarted, s)) {
        case AtWork::Interrupted: return Outcome::Interrupted;
        case AtWork::PortError: return Outcome::PortError;
        case AtWork::Silent:
            rep.measurement.note = QStringLiteral("модуль не ответил на линии с протоколом и адресом конфигурации");
            atWork = Outcome::NoModule;
            break;
        case AtWork::Answers: {
            host::Monitor monitor(library, plan, device);
            if (!openMonitor(monitor, o.port, s))
                return Outcome::PortError;
            for (int poll = 1; poll <= kPolls; ++poll) {
                const Clock::time_point started = Clock::now();
                host::Snapshot snapshot = monitor.poll();
                if (snapshot.interrupted || Interrupt::instance().raised())
                    return Outcome::Interrupted;
                rep.measurement.taken = true;
                rep.measurement.plan = plan;
                rep.measurement.snapshot = std::move(snapshot);
                if (rep.measurement.snapshot.portLost)
                    break;
                if (poll < kPolls
                    && !monitor.pause(std::max(kPollInterval - std::chrono::duration_cast<milliseconds>(Clock::now() - started),
                                               milliseconds::zero())))
                    return Outcome::Interrupted;
            }
            rep.measurement.note = QStringLiteral("последний из %1 опросов").arg(kPolls);
            if (rep.measurement.snapshot.portLost) {
                diagnose(s, QString::fromStdString(rep.measurement.snapshot.error));
                atWork = Outcome::PortError;
            }
            if (!anyValue(rep.measurement.snapshot)) {
                rep.measurement.taken = false;
                rep.measurement.note = rep.measurement.snapshot.error.empty()
                                           ? QStringLiteral("модуль перестал отвечать на линии")
                                           : QString::fromStdString(rep.measurement.snapshot.error);
                if (atWork == Outcome::Ok) atWork = Outcome::NoModule;
            }
            break;
        }
        }
    }
    rep.createdAt = QDateTime::currentDateTime();

    QString error;
    if (module.writer && !module.writer->writePdf(rep, o.out, error)) {
        diagnose(s, error);
        return Outcome::Failure;
    }
    if (!o.jsonOut.isEmpty() && !report::writeFile(o.jsonOut, report::toJson(rep), error)) {
        diagnose(s, error);
        return Outcome::Failure;
    }
    for (const QString& line : rep.findings())
        print(s.out, line + QLatin1Char('\n'));
    QStringList written;
    if (module.writer) written << o.out;
    if (!o.jsonOut.isEmpty()) written << o.jsonOut;
    print(s.out, QStringLiteral("report: %1\n").arg(written.join(QStringLiteral(", "))));
    if (!module.writer) {
        diagnose(s, noModuleText(o, module));
        return Outcome::Failure;
    }

    // The check decides first, then whether the module was measured, then the wiring.
    if (outcome != Outcome::Ok)
        return outcome;
    if (atWork != Outcome::Ok)
        return atWork;
    return rep.verdictFailed() ? Outcome::VerdictFailed : Outcome::Ok;
}

}  // namespace cli
