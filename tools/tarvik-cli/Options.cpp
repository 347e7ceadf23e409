#include "Options.h"

#include "Outcome.h"

#include "host/RunJudgement.h"

namespace cli {

QString usageText()
{
    return QStringLiteral(
               "usage: tarvik-cli read --port PORT [--out FILE.dat] [--json]\n"
               "       tarvik-cli write FILE.dat --port PORT (--password-file FILE | --password-stdin)\n"
               "                  [--repeat [--count N] [--log FILE.csv]]\n"
               "       tarvik-cli check FILE.dat --port PORT\n"
               "       tarvik-cli sync-clock [FILE.dat] --port PORT\n"
               "       tarvik-cli monitor FILE.dat --port PORT [--interval MS] [--count N] [--csv FILE]\n"
               "                  [--json] [--direction import|export]\n"
               "       tarvik-cli report FILE.dat --port PORT --out REPORT.pdf [--json REPORT.json]\n"
               "                  [--operator NAME] [--direction import|export]\n"
               "\n"
               "The configurator's device commands without a window: the same exchange, frames and\n"
               "timings as the window's \"Чтение\", \"Запись\", \"Проверка\" and clock synchronisation;\n"
               "its messages are printed as \"caption: text\".\n"
               "\n"
               "  read        reads the module's configuration; prints it as `tarvik-dat show` does\n"
               "              (--json: as `tarvik-dat show --json`), and with --out saves it as the\n"
               "              window's \"Сохранить\" would (then the report only with --json); takes as\n"
               "              many registers as the module holds, with a note when that is not the\n"
               "              number of the configuration it started from\n"
               "  write       writes FILE.dat into the module, then checks it; prints the module's\n"
               "              firmware version and checksum\n"
               "  check       compares the module's configuration with FILE.dat; names what differs\n"
               "              (first the numbers of registers when they differ)\n"
               "  sync-clock  sets the module's clock; the time register comes from FILE.dat, or,\n"
               "              without it, from the configuration read from the module first\n"
               "  monitor     polls the module at work (outside its service period) with FILE.dat's\n"
               "              protocol, line settings, address and register map through libpelmora;\n"
               "              prints each poll's values in their units with the setpoint state, the\n"
               "              wiring verdicts (current direction, power factor, missing voltage or\n"
               "              current, S against P and Q, frequency, unbalance) and the line\n"
               "              statistics; the polls are judged as one run: a verdict that fails in 3\n"
               "              consecutive polls is a wiring fault (exit status 13); one whose\n"
               "              registers came in no poll, or a failure not yet held 3 polls when the\n"
               "              run ends (give --count 3 or more), leaves it incomplete (exit status\n"
               "              14); too little load to judge the wiring is said, exit status 0\n"
               "  report      the acceptance report: checks the module against FILE.dat field by\n"
               "              field, takes its identity (device ID, firmware version, checksum),\n"
               "              waits for the end of the service period, polls it at work at least\n"
               "              three times (on, up to ten, while a failure is not yet decided) and\n"
               "              writes the PDF (--json: the same as JSON): configuration, check,\n"
               "              values with units and setpoint states, wiring verdicts with the\n"
               "              phasor diagram, line statistics. Page one says \"МОДУЛЬ ПРИНЯТ\" only\n"
               "              when the check passed and every verdict that applies was judged and\n"
               "              passed, else \"МОДУЛЬ НЕ ПРИНЯТ\" with the reasons (exit status 7 or 13)\n"
               "              or why the measurement is incomplete (exit status 14, also for too\n"
               "              little load to judge; 4 or 5 when the line failed). The report is\n"
               "              written whenever the check got the module's configuration.\n"
               "              The PDF is drawn by Tarvik's measurement module (tarvik/measurement.so\n"
               "              in the library folder); without it exit status 1, and only the JSON\n"
               "              is written (without --json nothing, before the port is opened)\n"
               "\n"
               "  --port PORT          COM<n> (CORVANE_COM<n>, else the device assigned to it in\n"
               "                       Tarvik's port menu, else /dev/ttyS<n-1>) or a device path\n"
               "                       such as /dev/ttyUSB0\n"
               "  --password-file FILE the password is FILE's first line; FILE must be readable by\n"
               "                       its owner only (chmod 600)\n"
               "  --password-stdin     the password is the first line of standard input (not echoed\n"
               "                       on a terminal); never give it on the command line\n"
               "  --repeat             a line of modules: waits for the next module (the port is tried\n"
               "                       every second until the module answers the service-mode entry),\n"
               "                       writes and checks it, prints one line (time, firmware version,\n"
               "                       checksum, outcome), waits until it is gone; Ctrl+C ends the line\n"
               "  --count N            with --repeat: stop after N modules; monitor: N polls (default:\n"
               "                       until Ctrl+C)\n"
               "  --interval MS        monitor: from the start of one poll to the next (default 1000)\n"
               "  --csv FILE           monitor: log every poll to FILE (time, then each register's value;\n"
               "                       the units in the header), each line written as its poll ends\n"
               "  --json               read: the report as JSON; monitor: one JSON object per poll\n"
               "  --out REPORT.pdf     report: where the PDF goes\n"
               "  --json REPORT.json   report: the same report as JSON\n"
               "  --operator NAME      report: who commissions the module (printed on it)\n"
               "  --direction DIR      monitor, report: the power the site is expected to carry,\n"
               "                       import (drawn from the network, default) or export (fed\n"
               "                       back); the wiring verdicts rest on it (all three current\n"
               "                       transformers reversed read like export)\n"
               "  --log FILE.csv       with --repeat: append each module's line to FILE.csv\n"
               "  --rs485 MODE         kernel RS-485 mode for a UART whose driver switches the\n"
               "                       transceiver by RTS: off, rts-on-send or rts-after-send, the\n"
               "                       last two with ,before=MS and ,after=MS (RTS delays, 0..100);\n"
               "                       a driver without it (USB adapters) is a port error\n"
               "  --help               this text\n"
               "\n"
               "Exit status:\n")
        + exitCodeTable();
}

std::optional<Options> parseOptions(const QStringList& args, QString& error)
{
    Options o;
    if (args.isEmpty()) {
        error = QStringLiteral("no command");
        return std::nullopt;
    }
    const QString command = args.first();
    if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
        o.command = Options::Command::Help;
        return o;
    }
    if (command == QLatin1String("read"))
        o.command = Options::Command::Read;
    else if (command == QLatin1String("write"))
        o.command = Options::Command::Write;
    else if (command == QLatin1String("check"))
        o.command = Options::Command::Check;
    else if (command == QLatin1String("sync-clock"))
        o.command = Options::Command::SyncClock;
    else if (command == QLatin1String("monitor"))
        o.command = Options::Command::Monitor;
    else if (command == QLatin1String("report"))
        o.command = Options::Command::Report;
    else {
        // Not repeated: whatever was typed there could be a secret.
        error = QStringLiteral("unknown command (the first argument): use read, write, check, sync-clock, monitor or report");
        return std::nullopt;
    }

    bool countGiven = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&](QString& into) {
            if (i + 1 >= args.size() || args[i + 1].startsWith(QLatin1String("--"))) {
                error = QStringLiteral("%1 needs a value").arg(a);
                return false;
            }
            into = args[++i];
            return true;
        };
        QString count;
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.command = Options::Command::Help;
            return o;
        } else if (a == QLatin1String("--port")) {
            if (!value(o.port))
                return std::nullopt;
        } else if (a == QLatin1String("--out") && (o.command == Options::Command::Read || o.command == Options::Command::Report)) {
            if (!value(o.out))
                return std::nullopt;
        } else if (a == QLatin1String("--json") && o.command == Options::Command::Report) {
            if (!value(o.jsonOut))
                return std::nullopt;
        } else if (a == QLatin1String("--operator") && o.command == Options::Command::Report) {
            if (!value(o.operatorName))
                return std::nullopt;
        } else if (a == QLatin1String("--json") && (o.command == Options::Command::Read || o.command == Options::Command::Monitor)) {
            o.json = true;
        } else if (a == QLatin1String("--password-file") && o.command == Options::Command::Write) {
            if (!value(o.passwordFile))
                return std::nullopt;
        } else if (a == QLatin1String("--password-stdin") && o.command == Options::Command::Write) {
            o.passwordStdin = true;
        } else if (a == QLatin1String("--repeat") && o.command == Options::Command::Write) {
            o.repeat = true;
        } else if (a == QLatin1String("--count") && (o.command == Options::Command::Write || o.command == Options::Command::Monitor)) {
            if (!value(count))
                return std::nullopt;
            bool ok = false;
            o.count = count.toInt(&ok);
            if (!ok || o.count < 1) {
                error = o.command == Options::Command::Monitor ? QStringLiteral("--count needs a number of polls, 1 or more")
                                                               : QStringLiteral("--count needs a number of modules, 1 or more");
                return std::nullopt;
            }
            countGiven = true;
        } else if (a == QLatin1String("--interval") && o.command == Options::Command::Monitor) {
            QString text;
            if (!value(text))
                return std::nullopt;
            bool ok = false;
            o.intervalMs = text.toInt(&ok);
            if (!ok || o.intervalMs < 0 || o.intervalMs > 86400000) {
                error = QStringLiteral("--interval needs milliseconds, 0..86400000");
                return std::nullopt;
            }
        } else if (a == QLatin1String("--direction")
                   && (o.command == Options::Command::Monitor || o.command == Options::Command::Report)) {
            QString text;
            if (!value(text))
                return std::nullopt;
            const auto direction = host::parseDirection(text.toStdString());
            if (!direction) {
                error = QStringLiteral("--direction needs import or export");
                return std::nullopt;
            }
            o.direction = *direction;
        } else if (a == QLatin1String("--csv") && o.command == Options::Command::Monitor) {
            if (!value(o.csv))
                return std::nullopt;
        } else if (a == QLatin1String("--log") && o.command == Options::Command::Write) {
            if (!value(o.log))
                return std::nullopt;
        } else if (a == QLatin1String("--rs485")) {
            QString text;
            if (!value(text))
                return std::nullopt;
            std::string why;
            o.rs485 = parseRs485(text.toStdString(), why);
            if (!o.rs485) {
                error = QStringLiteral("--rs485 %1: %2").arg(text, QString::fromStdString(why));
                return std::nullopt;
            }
        } else if (a == QLatin1String("--password") || a.startsWith(QLatin1String("--password="))) {
            error = QStringLiteral("the password is never given on the command line: use --password-file FILE or --password-stdin");
            return std::nullopt;
        } else if (!a.startsWith(QLatin1String("-")) && o.file.isEmpty() && o.command != Options::Command::Read) {
            o.file = a;
        } else {
            // Named by its place, never by its text: a mistyped option may carry a secret.
            error = QStringLiteral("unexpected argument %1 for %2 (not shown)").arg(i + 1).arg(command);
            return std::nullopt;
        }
    }
    if (o.port.isEmpty()) {
        error = QStringLiteral("%1 needs --port PORT").arg(command);
        return std::nullopt;
    }
    if ((o.command == Options::Command::Write || o.command == Options::Command::Check || o.command == Options::Command::Monitor
         || o.command == Options::Command::Report)
        && o.file.isEmpty()) {
        error = QStringLiteral("%1 needs a configuration file FILE.dat").arg(command);
        return std::nullopt;
    }
    if (o.command == Options::Command::Report && o.out.isEmpty()) {
        error = QStringLiteral("report needs --out REPORT.pdf");
        return std::nullopt;
    }
    if (o.command == Options::Command::Write && o.passwordFile.isEmpty() == !o.passwordStdin) {
        error = QStringLiteral("write needs exactly one of --password-file FILE and --password-stdin");
        return std::nullopt;
    }
    if (o.command == Options::Command::Write && !o.repeat && (countGiven || !o.log.isEmpty())) {
        error = QStringLiteral("--count and --log belong to --repeat");
        return std::nullopt;
    }
    return o;
}

host::WiringExpectation expectationOf(const Options& o)
{
    host::WiringExpectation e;
    e.direction = o.direction;
    return e;
}

}  // namespace cli
