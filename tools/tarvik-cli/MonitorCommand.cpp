/*
 * Runs the monitor command. It loads FILE.dat into a headless form, turns the form into a poll
 * plan, loads the polling library, opens the CSV log and then the port. It then polls at the given
 * interval until the count is reached or an interrupt comes. Each poll is printed as text or as a
 * JSON line, logged, and added to a RunJudgement, whose verdict after the loop becomes the
 * command's Outcome. Each early return names the first step that failed: file, plan, library, log,
 * port, interrupt or port loss.
 */
#include "MonitorCommand.h"

#include "Commands.h"
#include "HeadlessForm.h"
#include "FrameTrace.h"
#include "Interrupt.h"
#include "MonitorWatch.h"

#include "files/ConfigurationFile.h"
#include "host/LineAdvice.h"
#include "host/Monitor.h"
#include "host/Output.h"
#include "host/PlanFromConfiguration.h"
#include "host/QuantityNames.h"
#include "host/RunJudgement.h"
#include "serial/PortNames.h"

#include <chrono>
#include <stdexcept>

namespace cli {

Outcome runMonitor(const Options& o, Streams s)
{
    const auto file = loadFile(o.file, s);
    if (!file)
        return Outcome::FileError;
    HeadlessForm form(printedBoxes(s));
    loadConfiguration(*file, form);
    host::PollPlan plan;
    // An invalid_argument from planFromConfiguration means the configuration cannot be polled; the
    // message is named with the file and the command ends as NotSuitable.
    try {
        plan = host::planFromConfiguration(form);
    } catch (const std::invalid_argument& e) {
        diagnose(s, QStringLiteral("%1: %2").arg(o.file, QString::fromStdString(e.what())));
        return Outcome::NotSuitable;
    }
    if (plan.registers.empty()) {
        diagnose(s, QStringLiteral("%1 has no registers to poll").arg(o.file));
        return Outcome::NotSuitable;
    }

    host::PelmoraLibrary library;
    if (!library.loaded()) {
        diagnose(s, QStringLiteral("cannot load the library: %1").arg(QString::fromStdString(library.error())));
        return Outcome::Failure;
    }
    // COM names resolve as everywhere in tarvik-cli (the window's port menu counts); the
    // library is handed the device itself.
    const std::string device = resolvePortName(o.port.toStdString());
    // The log first: one that cannot take this run's lines fails before the port opens.
    std::string error;
    // Opened before the port, so a log that cannot take this plan's rows ends the run with nothing
    // sent.
    host::CsvLog log;
    if (!o.csv.isEmpty() && !log.append(o.csv.toStdString(), plan, error)) {
        diagnose(s, QStringLiteral("--csv: cannot write %1; nothing was sent to the port").arg(QString::fromStdString(error)));
        return Outcome::Failure;
    }
    host::Monitor monitor(library, plan, device);
    if (s.trace)
        traceMonitor(monitor, s.err);
    monitor.setExpectation(expectationOf(o));
    if (!openMonitor(monitor, o.port, s))
        return Outcome::PortError;
    // In JSON mode standard output carries only poll lines, so the coefficient note goes through
    // diagnose instead.
    if (!o.json) {
        const char* protocol = host::protocolName(plan.protocol);
        print(s.out, QStringLiteral("monitor: %1 %2, %3, address %4, %5 registers, expected direction %6\n")
                         .arg(o.port, QString::fromStdString(plan.mode), QString::fromLatin1(protocol))
                         .arg(plan.address)
                         .arg(plan.registers.size())
                         .arg(QString::fromLatin1(host::directionName(o.direction))));
        if (const std::string note = host::coefficientNote(plan); !note.empty())
            print(s.out, QString::fromStdString(note + "\n"));
    } else if (const std::string note = host::coefficientNote(plan); !note.empty()) {
        diagnose(s, QString::fromStdString(note));
    }

    for (const host::NameMismatch& m : host::nameMismatches(plan))
        diagnose(s, QStringLiteral("warning: %1").arg(QString::fromStdString(host::nameMismatchText(m))));

    host::RunJudgement run(expectationOf(o));
    std::string advice;  // what the last poll without a value says to do
    // The run as judged so far, on the terminal (the JSON lines carry it in each poll's line).
    auto sayRun = [&] {
        if (!o.json)
            print(s.out, QStringLiteral("\n") + QString::fromStdString(host::runText(run.summary())));
        std::fflush(s.out);
    };
    for (long poll = 1; o.count == 0 || poll <= o.count; ++poll) {
        const auto started = std::chrono::steady_clock::now();
        const host::Snapshot snapshot = monitor.poll();
        // Checked before the snapshot is judged, printed or logged. An interrupted poll therefore
        // leaves only the run so far and the interrupt note.
        if (snapshot.interrupted || Interrupt::instance().raised()) {
            sayRun();
            diagnose(s, QStringLiteral("interrupted during poll %1").arg(poll));
            return Outcome::Interrupted;
        }
        run.add(snapshot);
        // Keeps the latest non-empty advice; it is used only when no poll at all brought a value.
        if (const std::string a = host::noValueAdvice(plan, snapshot, o.port.toStdString(), device); !a.empty())
            advice = a;
        if (o.json) {
            const host::RunSummary summary = run.summary();
            const std::string line = host::jsonLine(plan, snapshot, &summary) + "\n";
            std::fwrite(line.data(), 1, line.size(), s.out);
        } else {
            print(s.out, QString::fromStdString((poll > 1 ? "\n" : "") + host::snapshotText(plan, snapshot)));
        }
        std::fflush(s.out);
        // The row is written before the port-loss check, so the poll that lost the port is logged
        // too.
        if (!o.csv.isEmpty() && !log.write(snapshot, error)) {
            diagnose(s, QString::fromStdString(error));
            return Outcome::Failure;
        }
        if (snapshot.portLost) {
            sayRun();
            diagnose(s, QString::fromStdString(snapshot.error));
            return Outcome::PortError;
        }
        // There is no pause after the last counted poll.
        if (o.count != 0 && poll == o.count)
            break;
        // The interval runs from the start of one poll to the start of the next. With --interval
        // 1000, a 300 ms poll leaves 700 ms of pause; a 1200 ms poll gives -200, which is clamped
        // to zero.
        const auto left = std::chrono::milliseconds(o.intervalMs)
                          - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        if (!monitor.pause(std::max(left, std::chrono::milliseconds::zero())) || Interrupt::instance().raised()) {
            sayRun();
            diagnose(s, QStringLiteral("interrupted after %1 %2").arg(poll).arg(poll == 1 ? QStringLiteral("poll") : QStringLiteral("polls")));
            return Outcome::Interrupted;
        }
    }
    sayRun();
    // A run with no value at all ends as NoModule before any verdict is looked at, followed by the
    // last advice if there is one.
    if (run.pollsWithValues() == 0) {
        diagnose(s, QStringLiteral("no value came from the module on %1").arg(o.port));
        if (!advice.empty())
            diagnose(s, QString::fromStdString(advice));
        return Outcome::NoModule;
    }
    switch (run.outcome()) {
    case host::RunOutcome::Failed:
        diagnose(s, QStringLiteral("wiring fault: a verdict failed in %1 consecutive polls").arg(host::kFaultPolls));
        return Outcome::VerdictFailed;
    case host::RunOutcome::Incomplete:
        diagnose(s, run.summary().any(host::Standing::NotReceived)
                        ? QStringLiteral("the measurement is incomplete: no poll brought the registers of a verdict (named in the run's lines)")
                        : QStringLiteral("the measurement is incomplete: a verdict was failing in fewer than %1 consecutive polls when the run ended; poll longer (--count %1 or more)")
                              .arg(host::kFaultPolls));
        return Outcome::Incomplete;
    // Too little load to judge the wiring is reported, but it is not an error.
    case host::RunOutcome::NotJudged:
        diagnose(s, QStringLiteral("the wiring could not be judged under the load present; judge it again under load"));
        return Outcome::Ok;
    case host::RunOutcome::Passed: break;
    }
    return Outcome::Ok;
}

}  // namespace cli
