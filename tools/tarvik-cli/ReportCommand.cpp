#include "ReportCommand.h"

#include "Commands.h"
#include "HeadlessForm.h"
#include "FrameTrace.h"
#include "Interrupt.h"
#include "MonitorWatch.h"

#include "features/MeasurementModule.h"
#include "files/ConfigurationFile.h"
#include "host/LineAdvice.h"
#include "host/Monitor.h"
#include "host/Output.h"
#include "host/PlanFromConfiguration.h"
#include "host/QuantityNames.h"
#include "host/RunJudgement.h"
#include "link/ServiceFrame.h"
#include "measure/MeasureText.h"
#include "report/AcceptanceReport.h"
#include "report/ReportJson.h"
#include "serial/PortNames.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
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
// The polls of the report, judged as one run (host::RunJudgement): as many as a fault needs
// to count, and on while the run is unsettled (a failure not yet decided, a verdict's
// registers not yet received), up to kMostPolls.
constexpr int kLeastPolls = host::kFaultPolls;
constexpr int kMostPolls = 10;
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
                 Clock::time_point checkStarted, Streams s, QString& why)
{
    const Clock::time_point first = checkStarted + kServicePeriod;
    const Clock::time_point last = checkStarted + kAtWorkWithin;
    if (!Interrupt::instance().sleep(std::chrono::duration_cast<milliseconds>(std::max(first - Clock::now(), Clock::duration::zero()))))
        return AtWork::Interrupted;
    host::Monitor probe(library, plan, device);
    if (s.trace)
        traceMonitor(probe, s.err);
    takeRs485(probe, QString::fromStdString(device));
    std::string error;
    if (!probe.open(error)) {
        diagnose(s, QString::fromStdString(error));
        why = QStringLiteral("порт не открылся для опроса: %1").arg(QString::fromStdString(error));
        return AtWork::PortError;
    }
    for (int tried = 1;; ++tried) {
        const Clock::time_point started = Clock::now();
        const host::Snapshot snapshot = probe.poll();
        if (snapshot.interrupted || Interrupt::instance().raised())
            return AtWork::Interrupted;
        if (snapshot.portLost) {
            diagnose(s, QString::fromStdString(snapshot.error));
            why = QStringLiteral("порт потерян в ожидании модуля: %1").arg(QString::fromStdString(snapshot.error));
            return AtWork::PortError;
        }
        if (anyValue(snapshot))
            return AtWork::Answers;
        if (Clock::now() + kRetry > last) {
            if (const std::string advice = host::noValueAdvice(plan, snapshot, device, device); !advice.empty())
                diagnose(s, QString::fromStdString(advice));
            why = QStringLiteral("модуль не ответил на линии с протоколом и адресом конфигурации: опросов за %1 с после "
                                 "периода обслуживания: %2, ни один не принёс значений%3")
                      .arg(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - first).count())
                      .arg(tried)
                      .arg(snapshot.error.empty() ? QString() : QStringLiteral(" (последний: %1)").arg(QString::fromStdString(snapshot.error)));
            return AtWork::Silent;
        }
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

// Measures the module at work for the report: waits for it, polls it as a run and puts what
// the polls got into `m` (also when they were cut short: `m.stopped` says how). The outcome:
// Ok, NotSuitable (no registers), NoModule (no value), PortError, Failure (no library) or
// Interrupted.
Outcome measure(const Options& o, Streams s, const host::PollPlan& plan, Clock::time_point checkStarted,
                report::Measurement& m)
{
    m.plan = plan;
    if (plan.registers.empty()) {
        m.note = QStringLiteral("в конфигурации нет регистров для опроса");
        return Outcome::NotSuitable;
    }
    host::PelmoraLibrary library;
    if (!library.loaded()) {
        const QString error = QString::fromStdString(library.error());
        diagnose(s, QStringLiteral("cannot load the library: %1").arg(error));
        m.note = QStringLiteral("библиотека опроса не загрузилась: %1").arg(error);
        return Outcome::Failure;
    }
    const std::string device = resolvePortName(o.port.toStdString());
    print(s.out, QStringLiteral("waiting for the module at work on %1 (its service period ends first)\n").arg(o.port));
    QString why;
    switch (awaitWork(library, plan, device, checkStarted, s, why)) {
    case AtWork::Interrupted:
        m.note = QStringLiteral("прервано оператором (Ctrl+C) в ожидании модуля");
        return Outcome::Interrupted;
    case AtWork::PortError:
        m.note = why;
        return Outcome::PortError;
    case AtWork::Silent:
        m.note = why;
        return Outcome::NoModule;
    case AtWork::Answers: break;
    }

    host::Monitor monitor(library, plan, device);
    if (s.trace)
        traceMonitor(monitor, s.err);
    monitor.setExpectation(expectationOf(o));
    host::RunJudgement judgement(expectationOf(o));
    Outcome result = Outcome::Ok;
    std::string error;
    if (!monitor.open(error)) {
        diagnose(s, QString::fromStdString(error));
        explainPort(o.port, s);
        m.stopped = QStringLiteral("порт не открылся для опроса: %1").arg(QString::fromStdString(error));
        result = Outcome::PortError;
    } else {
        for (int poll = 1;; ++poll) {
            const Clock::time_point started = Clock::now();
            const host::Snapshot snapshot = monitor.poll();
            if (snapshot.interrupted || Interrupt::instance().raised()) {
                m.stopped = QStringLiteral("прервано оператором (Ctrl+C) в опросе %1").arg(poll);
                result = Outcome::Interrupted;
                break;
            }
            judgement.add(snapshot);
            const auto read = std::count_if(snapshot.readings.begin(), snapshot.readings.end(),
                                            [](const host::Reading& r) { return r.valid; });
            print(s.out, QStringLiteral("poll %1: %2 of %3 registers read%4\n")
                             .arg(poll)
                             .arg(read)
                             .arg(plan.registers.size())
                             .arg(snapshot.error.empty() ? QString() : QStringLiteral(" (%1)").arg(QString::fromStdString(snapshot.error))));
            if (snapshot.portLost) {
                diagnose(s, QString::fromStdString(snapshot.error));
                m.stopped = QStringLiteral("порт потерян в опросе %1: %2").arg(poll).arg(QString::fromStdString(snapshot.error));
                result = Outcome::PortError;
                break;
            }
            if (poll >= kMostPolls || (poll >= kLeastPolls && !judgement.unsettled()))
                break;
            if (!monitor.pause(std::max(kPollInterval - std::chrono::duration_cast<milliseconds>(Clock::now() - started),
                                        milliseconds::zero()))) {
                m.stopped = QStringLiteral("прервано оператором (Ctrl+C) после опроса %1").arg(poll);
                result = Outcome::Interrupted;
                break;
            }
        }
    }
    m.take(plan, judgement);
    if (m.taken)
        m.note = judgement.shown().poll == judgement.polls()
                     ? QStringLiteral("последний из %1").arg(measure_text::pollCount(judgement.polls()))
                     : QStringLiteral("последний опрос, принёсший значения, из %1").arg(measure_text::pollCount(judgement.polls()));
    else if (m.polled)
        m.note = judgement.shown().error.empty() ? QStringLiteral("модуль перестал отвечать на линии")
                                                 : QString::fromStdString(judgement.shown().error);
    if (result == Outcome::Ok && !m.taken)
        result = Outcome::NoModule;
    return result;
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
    // A line mode that names no speed gives no line to poll: said before the module is asked.
    try {
        (void)host::planFromConfiguration(form);
    } catch (const std::invalid_argument& e) {
        diagnose(s, QStringLiteral("%1: %2").arg(o.file, QString::fromStdString(e.what())));
        return Outcome::NotSuitable;
    }

    const Clock::time_point checkStarted = Clock::now();
    DeviceSession session(form, o.port, s);
    const DeviceSession::Result r = session.run(DeviceSession::Command::Check);
    if (!r.answer || r.answerFunction != kFunctionReadConfiguration) {
        // No configuration came back: there is nothing to report on.
        explainDevice(r, o.port, s);
        if (r.reportedId && *r.reportedId != file->deviceId)
            diagnose(s, QStringLiteral("the module reports device ID %1, the configuration is for device ID %2: the module is of another type")
                       .arg(*r.reportedId)
                       .arg(file->deviceId));
        if (r.outcome == Outcome::Interrupted) {
            QStringList none{o.out};
            if (!o.jsonOut.isEmpty())
                none << o.jsonOut;
            diagnose(s, QStringLiteral("interrupted during the check: no report written (%1 not made)")
                            .arg(none.join(QStringLiteral(", "))));
        } else {
            diagnose(s, QStringLiteral("no report: the module's configuration could not be read"));
        }
        return r.outcome == Outcome::Ok ? Outcome::Failure : r.outcome;
    }
    {
        HeadlessForm asOpened;
        loadConfiguration(*file, asOpened);
        rep.identity = report::identityOf(*r.answer, asOpened);
    }
    // The values are converted with the coefficients the module answered the check with.
    host::PollPlan plan;
    {
        HeadlessForm asOpened;
        loadConfiguration(*file, asOpened);
        plan = host::planFromConfiguration(asOpened, *r.answer);
    }
    report::noteCoefficients(rep, plan);
    for (const host::NameMismatch& m : host::nameMismatches(plan))
        diagnose(s, QStringLiteral("warning: %1").arg(QString::fromStdString(host::nameMismatchText(m))));
    if (const std::string note = host::coefficientNote(plan); !note.empty())
        diagnose(s, QString::fromStdString(note));
    const QString message = r.boxes.empty() ? QString() : r.boxes.back().text;
    rep.check = report::checkOf(r.sentImage, *r.answer, QStringLiteral("Проверка"), message);

    const Outcome outcome = r.outcome;
    // From here on the report is written whatever befalls the polls: what they got, and
    // what ended them.
    Outcome atWork = measure(o, s, plan, checkStarted, rep.measurement);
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
    print(s.out, rep.acceptanceText() + QLatin1Char('\n'));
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

    if (atWork == Outcome::Interrupted)
        diagnose(s, QStringLiteral("interrupted during the measurement: the report of what came until then is written to %1")
                        .arg(written.join(QStringLiteral(", "))));

    // Ctrl+C first; then the check; then a wiring fault (page one: not accepted); then what
    // kept the module from being measured; then a run that could not decide.
    if (atWork == Outcome::Interrupted)
        return atWork;
    if (outcome != Outcome::Ok)
        return outcome;
    if (rep.verdictFailed())
        return Outcome::VerdictFailed;
    if (atWork != Outcome::Ok)
        return atWork;
    return rep.acceptance() == report::AcceptanceReport::Acceptance::Accepted ? Outcome::Ok : Outcome::Incomplete;
}

}  // namespace cli
