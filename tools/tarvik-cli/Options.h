#pragma once

#include "host/Snapshot.h"
#include "serial/Rs485.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace cli {

struct Options {
    enum class Command { Help, Version, Read, Write, Check, SyncClock, Monitor, Report };
    Command command = Command::Help;
    QString port;          // "COM<n>" or a device path
    QString file;          // the .dat of write, check, monitor, report (and sync-clock, optional)
    QString out;           // read --out, report --out (the PDF)
    QString jsonOut;       // report --json FILE
    QString operatorName;  // report --operator NAME
    bool json = false;     // read --json, monitor --json
    QString passwordFile;  // write --password-file
    bool passwordStdin = false;
    bool repeat = false;   // write --repeat
    int count = 0;         // --count N (0: until Ctrl+C): modules of write --repeat, polls of monitor
    int intervalMs = 1000; // monitor --interval MS: from the start of one poll to the next
    QString csv;           // monitor --csv FILE
    QString log;           // --log FILE.csv
    host::PowerDirection direction = host::PowerDirection::Import;  // monitor, report --direction
    bool trace = false;    // --trace: every frame exchanged, decoded, on standard error
    std::optional<Rs485Setting> rs485;  // --rs485: the kernel RS-485 mode every open of the port sets
};

// The usage text of --help.
QString usageText();

// nullopt with the reason in `error` for a wrong command line. `args` without the program.
std::optional<Options> parseOptions(const QStringList& args, QString& error);

// What the wiring verdicts of monitor and report rest on: --direction, the default power
// factor range.
host::WiringExpectation expectationOf(const Options& o);

}  // namespace cli
