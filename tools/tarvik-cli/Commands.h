#pragma once

#include "DeviceSession.h"
#include "Options.h"
#include "Outcome.h"

#include "files/DatFile.h"

#include <QStringList>

namespace cli {

// Runs one command line's command; returns its outcome. A QCoreApplication must exist;
// the exchanges run on its event loop. `stdinFd` is where --password-stdin reads.
Outcome runCommand(const Options& options, Streams streams, int stdinFd);

// What differs between the configuration of `file` and a module's answer to a read
// (module layout), in the words of the tarvik-dat report: "file: <line>" / "module: <line>".
QStringList differences(const dat::File& file, const QByteArray& moduleAnswer);

// Firmware version ("01.02") and checksum ("0x1A2B") of a module's answer to a read, as the
// window shows them on its labels after applying it to the configuration of `file`; empty
// when the answer does not carry them.
struct ModuleIdentity {
    QString firmware;
    QString checksum;
};
ModuleIdentity identityOf(const dat::File& file, const QByteArray& moduleAnswer);

}  // namespace cli
