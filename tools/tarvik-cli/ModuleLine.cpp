/*
 * Writes one configuration file into modules on a serial port, either once or as a line of modules
 * one after another. writeAndCheck runs a Write session and, when it succeeds, a Check session,
 * each on a form freshly loaded from the file, and folds both into a ModuleResult. runLine repeats
 * waitUntilGone (from the second module on), waitForModule, writeAndCheck and record until the
 * count is reached or the process Interrupt is raised, then prints a summary. probe makes one
 * service-mode entry, and pause waits on a local event loop that the Interrupt can leave.
 * m_modules and m_counts, filled by record, decide the line's outcome.
 */
#include "ModuleLine.h"

#include "Commands.h"
#include "Interrupt.h"
#include "OutputPaths.h"

#include "files/ConfigurationFile.h"
#include "host/OutputFiles.h"
#include "link/ServiceFrame.h"
#include "link/ServiceMode.h"
#include "serial/SerialPort.h"
#include "serial/TimeSource.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <poll.h>
#include <unistd.h>

namespace cli {

namespace {

using namespace std::chrono_literals;

// How often a waiting line tries the port, and how many silent entries in a row mean that
// the module was taken away (one lost entry must not make a module be written twice).
constexpr int kProbePeriodMs = 1000;
// waitUntilGone resets its silent count on every Answered probe. With kProbePeriodMs at 1000, a
// module counts as gone only after two unanswered entries in a row, about two seconds plus the
// entries' own time.
constexpr int kSilentEntriesForGone = 2;

// Quotes a field only when it holds a comma, a double quote or a newline, and doubles each inner
// quote: a"b,c becomes "a""b,c". Plain text passes unchanged.
QString csvField(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace

ModuleLine::ModuleLine(dat::File file, const Options& options, Streams streams)
    : m_file(std::move(file)), m_options(options), m_streams(streams)
{
}

// Returns the write's outcome when the write fails, otherwise the check's. deviceId, firmware and
// checksum come only from the check's read-configuration answer, so a failed write leaves them
// empty.
ModuleLine::ModuleResult ModuleLine::writeAndCheck(const QString& password)
{
    ModuleResult result;
    // Each module starts from the file, as after "Открыть" in a fresh window.
    HeadlessForm form(printedBoxes(m_streams));
    loadConfiguration(m_file, form);
    // The callback always fills in the given password and accepts, so the session never stops to
    // ask for one.
    DeviceSession writing(form, m_options.port, m_streams, [&password](QString& into) {
        into = password;
        return true;
    });
    const DeviceSession::Result w = writing.run(DeviceSession::Command::Write);
    result.outcome = w.outcome;
    result.portLost = w.portLost;
    // The last box the write showed, or empty when it showed none; the check below replaces it
    // only when it shows a box itself.
    result.message = w.boxes.empty() ? QString() : w.boxes.back().text;
    // Only a device-ID error whose reported ID differs from the file's gets this extra
    // explanation; a missing or equal reported ID adds nothing.
    if (w.outcome == Outcome::DeviceIdError && w.reportedId && *w.reportedId != m_file.deviceId) {
        print(m_streams.err, QStringLiteral("tarvik-cli: the module reports device ID %1, the file is for device ID %2: the "
                                            "module is of another type; it refused the configuration, nothing was written\n")
                                 .arg(*w.reportedId)
                                 .arg(m_file.deviceId));
    }
    // The check runs only after an Ok write; any other write outcome, Interrupted included, is
    // returned as it stands.
    if (w.outcome != Outcome::Ok)
        return result;

    // Then "Проверка", which reads back the firmware version and checksum as well.
    HeadlessForm checkForm;
    loadConfiguration(m_file, checkForm);
    DeviceSession checking(checkForm, m_options.port, m_streams);
    const DeviceSession::Result c = checking.run(DeviceSession::Command::Check);
    // The check's outcome and port loss replace the write's, so a module that took the write but
    // failed the check is reported with the check's outcome.
    result.outcome = c.outcome;
    result.portLost = c.portLost;
    if (!c.boxes.empty())
        result.message = c.boxes.back().text;
    // Identity is taken only from an answer to the read-configuration function; without one the
    // check's outcome is kept and the identity fields stay empty.
    if (c.answer && c.answerFunction == kFunctionReadConfiguration) {
        const ModuleIdentity id = identityOf(m_file, *c.answer);
        result.deviceId = id.deviceId;
        result.firmware = id.firmware;
        result.checksum = id.checksum;
        // The differing fields are listed on the error stream only for CheckFailed, one per line,
        // each indented by two spaces.
        if (c.outcome == Outcome::CheckFailed) {
            for (const QString& line : c.sentImage.differences(*c.answer))
                print(m_streams.err, QStringLiteral("  %1\n").arg(line));
        }
    }
    return result;
}

Outcome ModuleLine::runOnce(const QString& password)
{
    const ModuleResult r = writeAndCheck(password);
    if (!r.firmware.isEmpty())
        print(m_streams.out, QStringLiteral("Версия ПО %1\n").arg(r.firmware));
    if (!r.checksum.isEmpty())
        print(m_streams.out, QStringLiteral("Контрольная сумма %1\n").arg(r.checksum));
    // explainDevice gets a Result carrying only the outcome and port loss; all its other fields
    // keep their defaults.
    DeviceSession::Result said;
    said.outcome = r.outcome;
    said.portLost = r.portLost;
    explainDevice(said, m_options.port, m_streams);
    return r.outcome;
}

// A port that is already open (held) is used and left open, which waitUntilGone relies on.
// Otherwise the port is opened here, given 250 ms to settle and closed after the entry. Both the
// settling wait and the entry's waits end early on Ctrl+C or SIGTERM.
ModuleLine::Probe ModuleLine::probe(SerialPort& port)
{
    InterruptibleTime time;
    const bool held = port.isOpen();
    if (!held) {
        if (!port.open(m_options.port.toStdString()))
            return Probe::NoPort;
        time.sleep(250ms);
    }
    // The far end hung up: the adapter was unplugged, or the simulator stopped.
    pollfd p{port.fd(), POLLIN, 0};
    // The zero timeout only inspects the descriptor's present state. Readable data alone is no
    // hang-up; only POLLHUP, POLLERR or POLLNVAL report NoPort.
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return Probe::NoPort;
    // An entry whose waits were cut short counts as Silent even if an answer came, so an
    // interrupted probe never leads to a write.
    const bool answered = enterServiceMode(port, time) != kNoServiceAnswer && !time.cut;
    if (!held)
        port.close();
    return answered ? Probe::Answered : Probe::Silent;
}

// When the Interrupt is already raised, this returns false at once. Otherwise the loop ends on the
// timer or when the Interrupt leaves it, and checking raised() again tells the two apart.
bool ModuleLine::pause(int ms)
{
    Interrupt& interrupt = Interrupt::instance();
    if (interrupt.raised())
        return false;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    interrupt.setLoop(&loop);
    loop.exec();
    // Cleared before the local loop is destroyed, so the Interrupt never points at it afterwards.
    interrupt.setLoop(nullptr);
    return !interrupt.raised();
}

// Probes once per kProbePeriodMs until a module answers (true) or Ctrl+C comes (false). NoPort is
// explained only the first time it happens; Silent probes pass quietly.
bool ModuleLine::waitForModule()
{
    SerialPort port;
    bool told = false;
    while (!Interrupt::instance().raised()) {
        const Probe found = probe(port);
        if (found == Probe::Answered)
            return true;
        // Once: the line keeps trying, but the operator should know why nothing happens.
        if (found == Probe::NoPort && !told) {
            explainPort(m_options.port, m_streams);
            told = true;
        }
        if (!pause(kProbePeriodMs))
            return false;
    }
    return false;
}

// True when the module is taken to be gone: the port does not open, it hangs up, or
// kSilentEntriesForGone entries in a row go unanswered. False on Ctrl+C. Example: Answered,
// Silent, Answered, Silent, Silent ends the wait on the fifth probe.
bool ModuleLine::waitUntilGone()
{
    // The port stays open meanwhile: a module taken away and another put in its place
    // between two tries is still seen, by the hang-up of the old line or by silence.
    SerialPort port;
    // A port that no longer opens means the device itself went, which counts as the module being
    // gone.
    if (!port.open(m_options.port.toStdString()))
        return true;
    if (!Interrupt::instance().sleep(250ms))
        return false;
    int silent = 0;
    while (!Interrupt::instance().raised()) {
        switch (probe(port)) {
        case Probe::NoPort: return true;  // the device itself went (an adapter unplugged)
        case Probe::Silent: silent += 1; break;
        case Probe::Answered: silent = 0; break;
        }
        if (silent >= kSilentEntriesForGone)
            return true;
        if (!pause(kProbePeriodMs))
            return false;
    }
    return false;
}

// Counts the module under its outcome, prints its line and, with --log, appends a CSV row. The
// printed line shows a dash for a missing device ID, firmware or checksum, while the CSV row
// leaves those fields empty.
void ModuleLine::record(const ModuleResult& r)
{
    ++m_modules;
    m_counts[r.outcome] += 1;
    const QString time = QDateTime::currentDateTime().toString(Qt::ISODate);
    const QString firmware = r.firmware.isEmpty() ? QStringLiteral("-") : r.firmware;
    const QString checksum = r.checksum.isEmpty() ? QStringLiteral("-") : r.checksum;
    const QString deviceId = r.deviceId ? QString::number(*r.deviceId) : QString();
    print(m_streams.out, QStringLiteral("%1  #%2  device ID %3  firmware %4  checksum %5  %6\n")
                             .arg(time)
                             .arg(m_modules)
                             .arg(deviceId.isEmpty() ? QStringLiteral("-") : deviceId, firmware, checksum,
                                  outcomeName(r.outcome)));
    if (m_options.log.isEmpty())
        return;
    // Appended to as monitor --csv is (host::openAppendLog): a log of other columns is refused.
    std::string error;
    // A file that fails to open, or that has a header other than kLineLogHeader, gives a negative
    // descriptor and the error text; the module is then only printed. The log is opened anew for
    // each module.
    const int fd = host::openAppendLog(m_options.log.toStdString(), kLineLogHeader, error);
    if (fd < 0) {
        print(m_streams.err, QStringLiteral("tarvik-cli: %1\n").arg(QString::fromStdString(error)));
        return;
    }
    QStringList fields{time, m_options.port, deviceId, r.firmware, r.checksum, outcomeName(r.outcome), r.message};
    for (QString& f : fields)
        f = csvField(f);
    QFile log;
    // With AutoCloseHandle the QFile owns the descriptor once it opens; only when that open fails
    // is the descriptor closed here.
    if (!log.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return;
    }
    // A failed write or flush is printed but does not change the module's outcome or stop the
    // line.
    if (log.write((fields.join(QLatin1Char(',')) + QLatin1Char('\n')).toUtf8()) < 0 || !log.flush())
        print(m_streams.err, QStringLiteral("tarvik-cli: %1: %2\n").arg(m_options.log, log.errorString()));
}

// Loops until the count is reached (count 0 means without end) or a wait or exchange is
// interrupted. The line's outcome then comes from how the loop ended and from m_counts.
Outcome ModuleLine::runLine(const QString& password)
{
    print(m_streams.out, QStringLiteral("waiting for a module on %1 (Ctrl+C ends the line)\n").arg(m_options.port));
    bool interrupted = false;        // during an exchange
    bool interruptedWaiting = false; // while waiting for a module or for it to go
    while (m_options.count == 0 || m_modules < m_options.count) {
        // A module that stays connected is not written twice.
        if (m_modules > 0) {
            print(m_streams.out, QStringLiteral("waiting until the module is gone\n"));
            if (!waitUntilGone()) {
                interruptedWaiting = true;
                break;
            }
        }
        if (!waitForModule()) {
            interruptedWaiting = true;
            break;
        }
        const ModuleResult r = writeAndCheck(password);
        // Recorded before the interrupt check, so a module cut off mid-exchange is still counted
        // and logged as Interrupted.
        record(r);
        if (r.outcome == Outcome::Interrupted) {
            interrupted = true;
            break;
        }
    }
    QStringList parts;
    // m_counts is a std::map, so the summary lists the outcomes in the order of their Outcome
    // values, each with its number of modules.
    for (const auto& [outcome, n] : m_counts)
        parts << QStringLiteral("%1 %2").arg(outcomeName(outcome)).arg(n);
    // A map holds Ok at most once, so this is true only when Ok is the sole key or the map is
    // empty. The empty case is also incomplete, so it never reaches Ok.
    const bool allOk = m_counts.size() == static_cast<std::size_t>(m_counts.count(Outcome::Ok));
    // With count 0 the line is incomplete only when no module was written; with a count, whenever
    // fewer modules were written than the count.
    const bool incomplete = m_modules == 0 || (m_options.count > 0 && m_modules < m_options.count);
    Outcome outcome = Outcome::Ok;
    QString ending;
    // The outcomes are chosen in this order: an interrupted exchange, an incomplete line,
    // failures, then an interrupt while waiting. Example: with count 0, three Ok modules and
    // Ctrl+C while waiting for a fourth, the result is Interrupted. With --count 5 the same run
    // gives LineIncomplete with "3 of 5" and the waiting note.
    if (interrupted) {
        outcome = Outcome::Interrupted;
        ending = QStringLiteral("interrupted during an exchange");
    } else if (incomplete) {
        outcome = Outcome::LineIncomplete;
        ending = m_modules == 0 ? QStringLiteral("no module was written")
                                : QStringLiteral("fewer modules than --count (%1 of %2)").arg(m_modules).arg(m_options.count);
        if (interruptedWaiting)
            ending += QStringLiteral("; interrupted while waiting for a module");
    } else if (!allOk) {
        outcome = Outcome::LineFailures;
        ending = QStringLiteral("not every module succeeded");
    } else if (interruptedWaiting) {
        outcome = Outcome::Interrupted;
        ending = QStringLiteral("interrupted while waiting for a module");
    }
    print(m_streams.out, QStringLiteral("summary: %1 module(s)%2%3%4\n")
                             .arg(m_modules)
                             .arg(parts.isEmpty() ? QString() : QStringLiteral(": "), parts.join(QStringLiteral(", ")),
                                  ending.isEmpty() ? QString() : QStringLiteral("; ") + ending));
    return outcome;
}

}  // namespace cli
