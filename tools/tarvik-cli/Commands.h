#pragma once

#include "DeviceSession.h"
#include "Options.h"
#include "Outcome.h"

#include "files/DatFile.h"

#include <QStringList>
#include <optional>

namespace cli {

struct ReportModule;

// Runs one command line's command; returns its outcome. A QCoreApplication must exist;
// the exchanges run on its event loop. `stdinFd` is where --password-stdin reads;
// `reportModule` is what report draws its PDF with (loadReportModule).
Outcome runCommand(const Options& options, Streams streams, int stdinFd, const ReportModule& reportModule);

// A diagnostic line on the error stream: "tarvik-cli: TEXT".
void diagnose(Streams streams, const QString& text);

// The .dat file as the window's "Открыть" reads it; what the window would say about one
// that does not load goes to `streams` (nullopt then).
std::optional<dat::File> loadFile(const QString& path, Streams streams);

// What the window's "Сохранить" would write of the form: the bound controls into the model,
// the addresses held to their limits (the window's boxes about it printed), the file built.
dat::File storedFile(HeadlessForm& form, Streams streams = {});

// Says plainly why the port did not open: which device a COM name stands for, and whether
// it is absent, not a terminal, held by another program (which one, where Linux tells),
// not permitted, or refused the RS-485 mode.
void explainPort(const QString& portName, Streams streams);

// What a device command's failure means beyond the window's box: for a port error, why
// the port did not open or that it went during the exchange; for no answer, the device
// the port stands for and what to check. Nothing for other outcomes.
void explainDevice(const DeviceSession::Result& result, const QString& portName, Streams streams);

// Firmware version ("01.02") and checksum ("0x1A2B") of a module's answer to a read, as the
// window shows them on its labels after applying it to the configuration of `file`; empty
// when the answer does not carry them.
struct ModuleIdentity {
    std::optional<std::uint16_t> deviceId;  // as the module answered it
    QString firmware;
    QString checksum;
};
ModuleIdentity identityOf(const dat::File& file, const QByteArray& moduleAnswer);

}  // namespace cli
