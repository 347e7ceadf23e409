/*
 * Carries out tarvik-cli's commands on a HeadlessForm that stands in for the window, driving the
 * module through DeviceSession. runCommand answers help and version, checks that the output files
 * can be written, and then dispatches on Options::Command. Read, check and sync-clock each build a
 * form whose boxes are printed, run one or two sessions, and pass the result through finishDevice.
 * finishDevice adds English "tarvik-cli:" diagnostics for port and no-answer failures and returns
 * the outcome unchanged. Write loads the file, then the password, and only then opens the line
 * through ModuleLine.
 */
#include "Commands.h"

#include "cli/CommandLine.h"

#include "DatReport.h"
#include "HeadlessForm.h"
#include "Interrupt.h"
#include "ModuleLine.h"
#include "MonitorCommand.h"
#include "Password.h"
#include "OutputPaths.h"
#include "ReportCommand.h"

#include "files/ConfigurationFile.h"
#include "link/ConfigurationImage.h"
#include "link/ServiceFrame.h"
#include "model/RegisterMap.h"
#include "report/AcceptanceReport.h"
#include "model/RowClassification.h"
#include "serial/PortDiagnosis.h"
#include "serial/PortNames.h"
#include "serial/SerialPort.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// Printed by runCheck in front of the firmware version ("software version") and the checksum, in
// the program's Russian wording.
const QString kVersionPrefix = QStringLiteral("Версия ПО ");
const QString kChecksumPrefix = QStringLiteral("Контрольная сумма ");

}  // namespace

// Every English diagnostic goes to the error stream with the "tarvik-cli: " prefix and a trailing
// newline.
void diagnose(Streams s, const QString& text) { print(s.err, QStringLiteral("tarvik-cli: %1\n").arg(text)); }

// Returns the parsed configuration, or nullopt after printing why. Callers turn nullopt into
// Outcome::FileError.
std::optional<dat::File> loadFile(const QString& path, Streams s)
{
    const FileReadOutcome outcome = readConfigurationFile(path);
    // readConfigurationFile gives no system reason, so the path is opened again with open(2) only
    // to get errno. Its box text is printed unchanged, wording included.
    if (!outcome.opened) {
        // The window's box as it is, then the system's reason, which the box does not give.
        print(s.err, QStringLiteral("Ошибка: %1 %2\n").arg(QStringLiteral("Не могу создать файл "), path));
        // encodeName converts the path to the local file-name encoding for the system call.
        const QByteArray local = QFile::encodeName(path);
        const int fd = ::open(local.constData(), O_RDONLY | O_CLOEXEC);
        // open(2) with O_RDONLY succeeds on a directory, so if the file opens here although the
        // reader could not open it, the error is reported as EISDIR. The descriptor is closed at
        // once.
        const int error = fd < 0 ? errno : EISDIR;
        if (fd >= 0)
            ::close(fd);
        diagnose(s, QStringLiteral("%1: cannot open the configuration: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
        return std::nullopt;
    }
    // Opened but not parsed: outcome.error carries the reader's reason.
    if (!outcome.file) {
        print(s.err, QStringLiteral("Ошибка: Не могу прочитать файл %1: %2\n").arg(path, outcome.error));
        return std::nullopt;
    }
    // Opened as the window opens it, defaults in place of a block the file ends inside; said here.
    if (const QString note = dat::cutNoteEn(*outcome.file); !note.isEmpty())
        diagnose(s, QStringLiteral("%1: %2").arg(path, note));
    // A cut file is still returned, with defaults in place of the missing blocks.
    return outcome.file;
}

// Does what the window's save does. Messages from prepareSave are printed as errors but do not
// stop the store. The file is taken from the form before exchangeData(false) runs, and it is
// returned whatever was printed.
dat::File storedFile(HeadlessForm& form, Streams s)
{
    for (const QString& text : prepareSave(form))
        print(s.err, QStringLiteral("Ошибка: %1\n").arg(text));
    const dat::File file = storeConfiguration(form);
    form.exchangeData(false);
    return file;
}

namespace {
// Whether the port fails to open because its driver refuses --rs485, said in a line.
std::optional<std::string> rs485Refusal(const QString& portName)
{
    // Only a port that rs485ForPort gives a setting for can be refused. The port is opened once
    // more to learn why, and nullopt comes back when it opens or when the failure has nothing to
    // do with RS-485.
    if (!rs485ForPort(portName.toStdString()))
        return std::nullopt;
    SerialPort probe;
    const bool opened = probe.open(portName.toStdString());
    const std::optional<PortOpenFailure> failure = probe.openFailure();
    if (opened || !failure || !failure->rs485)
        return std::nullopt;
    const Rs485Refusal r = *failure->rs485;
    const std::string asked = formatRs485(r.asked);
    // NoRs485Mode: the driver lacks the mode entirely. Refused: the request failed, and errno is
    // reported. Changed: the driver accepted but keeps another setting, shown beside the one asked
    // for.
    switch (r.reason) {
    case Rs485Refusal::Reason::NoRs485Mode:
        return "its driver has no RS-485 mode for --rs485 " + asked
               + " (a pseudo-terminal, or a USB adapter that switches its transceiver itself: leave --rs485 out)";
    case Rs485Refusal::Reason::Refused:
        return "its driver refused --rs485 " + asked + ": " + std::strerror(r.error);
    case Rs485Refusal::Reason::Changed:
        return "its driver holds RS-485 mode " + formatRs485(r.held) + " instead of --rs485 " + asked;
    }
    return std::nullopt;
}
} // namespace

// Explains a port that failed to open. The name resolution comes first, e.g. which device a COM
// name maps to. An RS-485 refusal ends the explanation early. Otherwise the port is opened again:
// if it opens now, the failure is put down to another program holding it for a moment, and if not,
// portOpenDiagnosis explains the failure using this process's id.
void explainPort(const QString& portName, Streams s)
{
    const std::string name = portName.toStdString();
    if (const std::string resolution = portResolutionText(name); !resolution.empty())
        diagnose(s, QString::fromStdString(resolution));
    if (const auto refusal = rs485Refusal(portName)) {
        diagnose(s, QStringLiteral("%1: %2").arg(QString::fromStdString(resolvePortName(name)), QString::fromStdString(*refusal)));
        return;
    }
    // The exchange's port has closed: opened once more here, only to learn why it fails.
    SerialPort probe;
    if (probe.open(name)) {
        probe.close();
        diagnose(s, QStringLiteral("%1 opens now: it was held for a moment by another program; run the command again")
                        .arg(QString::fromStdString(resolvePortName(name))));
        return;
    }
    if (const std::optional<PortOpenFailure> failure = probe.openFailure())
        diagnose(s, QString::fromStdString(portOpenDiagnosis(name, *failure, ::getpid())));
}

// Used for Outcome::NoModule. It says that the line settings and address play no part, so the
// advice points at power, wiring and the choice of port.
void explainNoAnswer(const QString& portName, Streams s)
{
    const std::string name = portName.toStdString();
    if (const std::string resolution = portResolutionText(name); !resolution.empty())
        diagnose(s, QString::fromStdString(resolution));
    diagnose(s, QStringLiteral("no module answered the service-mode entry on %1; the service exchange does not depend on "
                               "the module's line settings or address: check that the module is powered and connected to "
                               "this port (and that it is the port you meant)")
                    .arg(QString::fromStdString(resolvePortName(name))));
}

// portLost is checked first: a port lost during the exchange gets portLostDiagnosis, a port that
// never opened gets explainPort. Every other outcome adds nothing.
void explainDevice(const DeviceSession::Result& r, const QString& portName, Streams s)
{
    if (r.outcome == Outcome::PortError && r.portLost)
        diagnose(s, QString::fromStdString(portLostDiagnosis(portName.toStdString())));
    else if (r.outcome == Outcome::PortError)
        explainPort(portName, s);
    else if (r.outcome == Outcome::NoModule)
        explainNoAnswer(portName, s);
}

namespace {

// When the module refused for its device ID, say what that means.
void explainOtherType(const DeviceSession::Result& r, std::uint32_t fileId, bool writing, Streams s)
{
    // Silent when no ID was reported or when the ID matches the file's. The refusal note is added
    // only for writing.
    if (!r.reportedId || *r.reportedId == fileId)
        return;
    diagnose(s, QStringLiteral("the module reports device ID %1, the configuration is for device ID %2: the module is of "
                               "another type%3")
                    .arg(*r.reportedId)
                    .arg(fileId)
                    .arg(writing ? QStringLiteral("; it refused the configuration, nothing was written")
                                 : QString()));
}

// Explanations come first. The outcome is then returned unchanged, and it becomes the command's
// result.
Outcome finishDevice(const DeviceSession::Result& r, const QString& portName, Streams s)
{
    explainDevice(r, portName, s);
    return r.outcome;
}

Outcome runRead(const Options& o, Streams s)
{
    // The boxes the form raises during the exchange are printed.
    HeadlessForm form(printedBoxes(s));
    // Beside JSON on standard output, the window's boxes (a note on the rows read) go to the
    // diagnostics.
    DeviceSession session(form, o.port, o.json ? Streams{s.err, s.err} : s);
    const DeviceSession::Result r = session.run(DeviceSession::Command::Read);
    if (r.outcome != Outcome::Ok)
        return finishDevice(r, o.port, s);

    // As the window's "Сохранить".
    const dat::File file = storedFile(form, s);
    if (!o.out.isEmpty()) {
        const QByteArray bytes = dat::write(file);
        // QSaveFile writes beside the target and replaces it only on commit(), so any failure
        // below leaves an existing file as it was.
        QSaveFile out(o.out);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            print(s.err, QStringLiteral("Ошибка: %1 %2\n").arg(QStringLiteral("Не могу создать файл "), o.out));
            return Outcome::Failure;
        }
        // A short write, a failed flush or a failed commit all end with Outcome::Failure and the
        // "cannot write" box.
        if (out.write(bytes) != bytes.size() || !out.flush() || !out.commit()) {
            print(s.err, QStringLiteral("Ошибка: %1 %2\n").arg(QStringLiteral("Не могу записать файл "), o.out));
            return Outcome::Failure;
        }
    }
    if (o.json) {
        const QByteArray json = jsonReport(file);
        // The JSON bytes are written as they are with fwrite, not through print, and flushed so
        // they are out before the labels on the error stream.
        std::fwrite(json.constData(), 1, static_cast<std::size_t>(json.size()), s.out);
        std::fflush(s.out);
    } else if (o.out.isEmpty()) {
        print(s.out, textReport(file));
    }
    // The window's two labels; beside JSON they go to the diagnostics, not into the document.
    std::FILE* labels = o.json ? s.err : s.out;
    print(labels, form.text(ctl::versionLabel) + QLatin1Char('\n'));
    print(labels, form.text(ctl::checksumLabel) + QLatin1Char('\n'));
    if (!o.out.isEmpty())
        print(labels, QStringLiteral("saved %1\n").arg(o.out));
    return Outcome::Ok;
}

// Checks the module against a configuration loaded from a file. On CheckFailed with a reported ID,
// only the ID comparison is printed, and nothing at all if the IDs match. Without a reported ID,
// each difference between the sent image and the module's answer is printed.
Outcome runCheck(const Options& o, const dat::File& file, Streams s)
{
    HeadlessForm form(printedBoxes(s));
    loadConfiguration(file, form);
    DeviceSession session(form, o.port, s);
    const DeviceSession::Result r = session.run(DeviceSession::Command::Check);
    if (r.outcome == Outcome::CheckFailed) {
        if (r.reportedId)
            explainOtherType(r, file.deviceId, false, s);
        else if (r.answer)
            for (const QString& line : r.sentImage.differences(*r.answer))
                print(s.err, QStringLiteral("  %1\n").arg(line));
    }
    // The identity is printed whenever the answer came from the read-configuration function, even
    // after a failed check.
    if (r.answer && r.answerFunction == kFunctionReadConfiguration) {
        const ModuleIdentity id = identityOf(file, *r.answer);
        if (!id.firmware.isEmpty())
            print(s.out, QStringLiteral("%1%2\n").arg(kVersionPrefix, id.firmware));
        if (!id.checksum.isEmpty())
            print(s.out, QStringLiteral("%1%2\n").arg(kChecksumPrefix, id.checksum));
    }
    return finishDevice(r, o.port, s);
}

// sync-clock needs the time register from a configuration. It takes it from o.file when one is
// given, and otherwise from a full read in a first session. A second session then sets the clock.
Outcome runClock(const Options& o, Streams s)
{
    HeadlessForm form(printedBoxes(s));
    if (!o.file.isEmpty()) {
        const auto file = loadFile(o.file, s);
        if (!file)
            return Outcome::FileError;
        loadConfiguration(*file, form);
    } else {
        // As in the window: the time register is known once the configuration was read.
        DeviceSession read(form, o.port, s);
        const DeviceSession::Result r = read.run(DeviceSession::Command::Read);
        if (r.outcome != Outcome::Ok)
            return finishDevice(r, o.port, s);
    }
    DeviceSession session(form, o.port, s);
    const DeviceSession::Result r = session.run(DeviceSession::Command::SyncClock);
    if (r.outcome == Outcome::NotSuitable) {
        // The window's box says only that the configuration has no time: name the row.
        QStringList timeRows;
        const RegisterMap& map = form.registers();
        // Every row whose name isTimeRow accepts is collected, quoted. The message then says that
        // these rows are not the clock row named by clockRowName().
        for (int row = 0; row < map.rowCount(); ++row) {
            if (isTimeRow(map.field(row, RegisterMap::Name)))
                timeRows << QStringLiteral("\"%1\"").arg(map.field(row, RegisterMap::Name));
        }
        const QString source = o.file.isEmpty() ? QStringLiteral("the configuration read from the module") : o.file;
        diagnose(s, QStringLiteral("sync-clock sets the register of the row named \"%1\" (the module's clock, 7 bytes); "
                                   "%2 has no such row%3: add it at the module's clock address, or give a configuration "
                                   "that has it")
                        .arg(clockRowName(), source,
                             timeRows.isEmpty() ? QString()
                                                : QStringLiteral(" (its time rows %1 are not the clock)").arg(timeRows.join(QStringLiteral(", ")))));
    }
    return finishDevice(r, o.port, s);
}

}  // namespace

// Loads the file into a fresh form whose boxes are not printed and lets report::identityOf take
// the device ID, firmware and checksum from the module's answer.
ModuleIdentity identityOf(const dat::File& file, const QByteArray& moduleAnswer)
{
    // As the acceptance report takes it.
    HeadlessForm form;
    loadConfiguration(file, form);
    const report::Identity identity = report::identityOf(moduleAnswer, form);
    return ModuleIdentity{identity.deviceId, identity.firmware, identity.checksum};
}

Outcome runCommand(const Options& o, Streams s, int stdinFd, const ReportModule& reportModule)
{
    // Interrupt::instance() is called first, before any command runs.
    Interrupt::instance();
    if (o.command == Options::Command::Help) {
        print(s.out, usageText());
        return Outcome::Ok;
    }
    if (o.command == Options::Command::Version) {
        print(s.out, QStringLiteral("tarvik-cli %1\n").arg(QString::fromLatin1(cmdline::version())));
        return Outcome::Ok;
    }
    // A file that cannot be written fails now, not after the exchange it was to record.
    if (!checkOutputs(o, s))
        return Outcome::Failure;
    switch (o.command) {
    case Options::Command::Help:
    case Options::Command::Version: break;
    case Options::Command::Read:
        return runRead(o, s);
    case Options::Command::SyncClock:
        return runClock(o, s);
    case Options::Command::Check: {
        const auto file = loadFile(o.file, s);
        return file ? runCheck(o, *file, s) : Outcome::FileError;
    }
    case Options::Command::Monitor:
        return runMonitor(o, s);
    case Options::Command::Report:
        return runReport(o, s, reportModule);
    // Write leaves the switch and continues below, as do help and version, which have returned by
    // now.
    case Options::Command::Write: break;
    }

    // Write: the file first, then the password; the port is touched only when both are there.
    const auto file = loadFile(o.file, s);
    if (!file)
        return Outcome::FileError;
    // The password comes from standard input or from a file. The error text "interrupted" maps to
    // Outcome::Interrupted, and any other error is printed and maps to PasswordError.
    PasswordRead pw = o.passwordStdin ? passwordFromStream(stdinFd) : passwordFromFile(o.passwordFile);
    if (!pw.password) {
        if (pw.error == QLatin1String("interrupted"))
            return Outcome::Interrupted;
        diagnose(s, pw.error);
        return Outcome::PasswordError;
    }
    ModuleLine line(*file, o, s);
    // runLine is used when o.repeat is set, runOnce otherwise. Either way the password is wiped
    // once the run returns.
    const Outcome outcome = o.repeat ? line.runLine(*pw.password) : line.runOnce(*pw.password);
    wipe(*pw.password);
    return outcome;
}

}  // namespace cli
