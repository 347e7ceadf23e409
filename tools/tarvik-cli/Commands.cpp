#include "Commands.h"

#include "cli/CommandLine.h"

#include "DatReport.h"
#include "HeadlessForm.h"
#include "Interrupt.h"
#include "ModuleLine.h"
#include "MonitorCommand.h"
#include "Password.h"
#include "ReportCommand.h"

#include "files/ConfigurationFile.h"
#include "link/ConfigurationImage.h"
#include "link/ServiceFrame.h"
#include "report/AcceptanceReport.h"
#include "model/RowClassification.h"
#include "serial/PortNames.h"
#include "serial/SerialPort.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

const QString kVersionPrefix = QStringLiteral("Версия ПО ");
const QString kChecksumPrefix = QStringLiteral("Контрольная сумма ");

}  // namespace

void diagnose(Streams s, const QString& text) { print(s.err, QStringLiteral("tarvik-cli: %1\n").arg(text)); }

std::optional<dat::File> loadFile(const QString& path, Streams s)
{
    const FileReadOutcome outcome = readConfigurationFile(path);
    if (!outcome.opened) {
        print(s.err, QStringLiteral("Ошибка: %1 %2\n").arg(QStringLiteral("Не могу создать файл "), path));
        QFileInfo info(path);
        diagnose(s, QStringLiteral("%1: %2").arg(path, info.exists() ? QStringLiteral("cannot be read") : QStringLiteral("no such file")));
        return std::nullopt;
    }
    if (!outcome.file) {
        print(s.err, QStringLiteral("Ошибка: Не могу прочитать файл %1: %2\n").arg(path, outcome.error));
        return std::nullopt;
    }
    // Opened as the window opens it, defaults in place of a block the file ends inside; said here.
    if (const QString note = dat::cutNoteEn(*outcome.file); !note.isEmpty())
        diagnose(s, QStringLiteral("%1: %2").arg(path, note));
    return outcome.file;
}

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
    if (!rs485ForPort(portName.toStdString()))
        return std::nullopt;
    SerialPort probe;
    const bool opened = probe.open(portName.toStdString());
    const std::optional<PortOpenFailure> failure = probe.openFailure();
    if (opened || !failure || !failure->rs485)
        return std::nullopt;
    const Rs485Refusal r = *failure->rs485;
    const std::string asked = formatRs485(r.asked);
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

void explainPort(const QString& portName, Streams s)
{
    const std::string path = resolvePortName(portName.toStdString());
    const QString device = QString::fromStdString(path);
    const QString port = device == portName ? portName : QStringLiteral("%1 (%2)").arg(portName, device);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        diagnose(s, QStringLiteral("%1: %2").arg(port, QString::fromLocal8Bit(std::strerror(errno))));
    else if (::access(path.c_str(), R_OK | W_OK) != 0)
        diagnose(s, QStringLiteral("%1: no permission to read and write it").arg(port));
    else if (const auto refusal = rs485Refusal(portName))
        diagnose(s, QStringLiteral("%1: %2").arg(port, QString::fromStdString(*refusal)));
    else
        diagnose(s, QStringLiteral("%1: busy (another program holds it) or not a terminal").arg(port));
}

namespace {

// When the module refused for its device ID, say what that means.
void explainOtherType(const DeviceSession::Result& r, std::uint32_t fileId, bool writing, Streams s)
{
    if (!r.reportedId || *r.reportedId == fileId)
        return;
    diagnose(s, QStringLiteral("the module reports device ID %1, the configuration is for device ID %2: the module is of "
                               "another type%3")
                    .arg(*r.reportedId)
                    .arg(fileId)
                    .arg(writing ? QStringLiteral("; it refused the configuration, nothing was written")
                                 : QString()));
}

Outcome finishDevice(const DeviceSession::Result& r, const QString& portName, Streams s)
{
    if (r.outcome == Outcome::PortError)
        explainPort(portName, s);
    return r.outcome;
}

Outcome runRead(const Options& o, Streams s)
{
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
        QSaveFile out(o.out);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            print(s.err, QStringLiteral("Ошибка: %1 %2\n").arg(QStringLiteral("Не могу создать файл "), o.out));
            return Outcome::Failure;
        }
        if (out.write(bytes) != bytes.size() || !out.flush() || !out.commit()) {
            print(s.err, QStringLiteral("Ошибка: %1 %2\n").arg(QStringLiteral("Не могу записать файл "), o.out));
            return Outcome::Failure;
        }
    }
    if (o.json) {
        const QByteArray json = jsonReport(file);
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
    if (r.answer && r.answerFunction == kFunctionReadConfiguration) {
        const ModuleIdentity id = identityOf(file, *r.answer);
        if (!id.firmware.isEmpty())
            print(s.out, QStringLiteral("%1%2\n").arg(kVersionPrefix, id.firmware));
        if (!id.checksum.isEmpty())
            print(s.out, QStringLiteral("%1%2\n").arg(kChecksumPrefix, id.checksum));
    }
    return finishDevice(r, o.port, s);
}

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
    return finishDevice(session.run(DeviceSession::Command::SyncClock), o.port, s);
}

}  // namespace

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
    Interrupt::instance();
    switch (o.command) {
    case Options::Command::Help:
        print(s.out, usageText());
        return Outcome::Ok;
    case Options::Command::Version:
        print(s.out, QStringLiteral("tarvik-cli %1\n").arg(QString::fromLatin1(cmdline::version())));
        return Outcome::Ok;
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
    case Options::Command::Write: break;
    }

    // Write: the file first, then the password; the port is touched only when both are there.
    const auto file = loadFile(o.file, s);
    if (!file)
        return Outcome::FileError;
    PasswordRead pw = o.passwordStdin ? passwordFromStream(stdinFd) : passwordFromFile(o.passwordFile);
    if (!pw.password) {
        if (pw.error == QLatin1String("interrupted"))
            return Outcome::Interrupted;
        diagnose(s, pw.error);
        return Outcome::PasswordError;
    }
    ModuleLine line(*file, o, s);
    const Outcome outcome = o.repeat ? line.runLine(*pw.password) : line.runOnce(*pw.password);
    wipe(*pw.password);
    return outcome;
}

}  // namespace cli
