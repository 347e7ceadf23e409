/*
 * Parses the tarvik-cli command line into Options and holds the usage text. The first argument
 * must be a command, or --help, -h or --version. Each later argument is matched against the
 * options every command takes and those that belongsTo lists for the chosen command; anything else
 * ends parsing with a message in error. After the loop, checks that join several options follow:
 * the port, the configuration file, report's --out, write's password source and what --count and
 * --log require. Messages never repeat a value joined to an option by =.
 */
#include "Options.h"

#include "Outcome.h"

#include "host/RunJudgement.h"

namespace cli {

namespace {

// An option as typed, without a value joined to it by "=" (which may be anything).
QString optionName(const QString& arg)
{
    // Example: --port=COM1 gives --port; an argument without = is returned whole.
    const qsizetype equals = arg.indexOf(QLatin1Char('='));
    return equals < 0 ? arg : arg.left(equals);
}

// Quotes an argument for an error message. With a joined value only the name is shown, so
// --log=x.csv reads '--log' (its value not shown).
QString quotedOption(const QString& arg)
{
    const QString name = optionName(arg);
    return name.size() == arg.size() ? QStringLiteral("'%1'").arg(arg)
                                     : QStringLiteral("'%1' (its value not shown)").arg(name);
}

}  // namespace

// The fixed text ends at the exit-status heading, and exitCodeTable supplies the table after it.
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
               "                       the units in the header), each line written as its poll ends;\n"
               "                       appended to a log of the same header, another file's refused\n"
               "  --json               read: the report as JSON; monitor: one JSON object per poll\n"
               "  --out REPORT.pdf     report: where the PDF goes\n"
               "  --json REPORT.json   report: the same report as JSON\n"
               "  --operator NAME      report: who commissions the module (printed on it)\n"
               "  --direction DIR      monitor, report: the power the site is expected to carry,\n"
               "                       import (drawn from the network, default) or export (fed\n"
               "                       back); the wiring verdicts rest on it (all three current\n"
               "                       transformers reversed read like export)\n"
               "  --log FILE.csv       with --repeat: append each module's line to FILE.csv (a file\n"
               "                       of another header is refused)\n"
               "  --rs485 MODE         kernel RS-485 mode for a UART whose driver switches the\n"
               "                       transceiver by RTS: off, rts-on-send or rts-after-send, the\n"
               "                       last two with ,before=MS and ,after=MS (RTS delays, 0..100);\n"
               "                       a driver without it (USB adapters) is a port error\n"
               "  --trace              every frame exchanged with the module, decoded, on standard\n"
               "                       error (the bytes of a password masked)\n"
               "  --help               this text\n"
               "  --version            the program's name and version\n"
               "\n"
               "Every file to write is checked before the port opens: one that cannot be written\n"
               "ends the command (exit status 1) with nothing sent.\n"
               "\n"
               "Exit status:\n")
        + exitCodeTable();
}

namespace {

using Command = Options::Command;

// The options each command takes (beside --port, --rs485, --trace and --help, which all take).
bool belongsTo(const QString& option, Command c)
{
    // Function-local statics, built once. --count belongs to write and monitor, --json to read,
    // monitor and report, --out to read and report, and --direction to monitor and report.
    static const QStringList read{"--out", "--json"};
    static const QStringList write{"--password-file", "--password-stdin", "--repeat", "--count", "--log"};
    static const QStringList monitor{"--interval", "--count", "--csv", "--json", "--direction"};
    static const QStringList report{"--out", "--json", "--operator", "--direction"};
    switch (c) {
    case Command::Read: return read.contains(option);
    case Command::Write: return write.contains(option);
    case Command::Monitor: return monitor.contains(option);
    case Command::Report: return report.contains(option);
    // Check, SyncClock, Help and Version take no command-specific option.
    default: return false;
    }
}

// True for an option of any command. --port, --trace, --rs485 and --help are in none of the lists
// and are tested separately where needed.
bool isKnownOption(const QString& option)
{
    for (Command c : {Command::Read, Command::Write, Command::Monitor, Command::Report})
        if (belongsTo(option, c))
            return true;
    return false;
}

}  // namespace

// Returns nullopt with error set at the first problem found; arguments after a --help or --version
// anywhere in the line are never examined.
std::optional<Options> parseOptions(const QStringList& args, QString& error)
{
    Options o;
    const QString commands = QStringLiteral("read, write, check, sync-clock, monitor or report");
    if (args.isEmpty()) {
        error = QStringLiteral("no command: give %1").arg(commands);
        return std::nullopt;
    }
    const QString command = args.first();
    // --help, -h or --version first returns before any other rule, so no --port is needed for
    // them.
    if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
        o.command = Command::Help;
        return o;
    }
    if (command == QLatin1String("--version")) {
        o.command = Command::Version;
        return o;
    }
    if (command == QLatin1String("read"))
        o.command = Command::Read;
    else if (command == QLatin1String("write"))
        o.command = Command::Write;
    else if (command == QLatin1String("check"))
        o.command = Command::Check;
    else if (command == QLatin1String("sync-clock"))
        o.command = Command::SyncClock;
    else if (command == QLatin1String("monitor"))
        o.command = Command::Monitor;
    else if (command == QLatin1String("report"))
        o.command = Command::Report;
    else if (command.startsWith(QLatin1String("-"))) {
        // An option given before the command: one that some command or every command takes is
        // called misplaced, anything else unknown. --help and --version never reach this branch.
        const QString name = optionName(command);
        const bool known = isKnownOption(name) || name == QLatin1String("--port") || name == QLatin1String("--trace")
                           || name == QLatin1String("--rs485");
        error = known ? QStringLiteral("%1 before the command: give %2 first").arg(quotedOption(command), commands)
                      : QStringLiteral("unknown option %1").arg(quotedOption(command));
        return std::nullopt;
    } else {
        error = QStringLiteral("unknown command '%1': use %2").arg(command, commands);
        return std::nullopt;
    }

    // Tracks --count separately because o.count keeps its default when the option is absent, and
    // write without --repeat must refuse the option.
    bool countGiven = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // Takes the next argument as the value and moves i past it. A missing next argument, or
        // one beginning with --, is refused: --port --trace fails, while a value such as -5 is
        // taken and left to the option to judge.
        auto value = [&](QString& into) {
            if (i + 1 >= args.size() || args[i + 1].startsWith(QLatin1String("--"))) {
                error = QStringLiteral("option '%1' needs a value").arg(a);
                return false;
            }
            into = args[++i];
            return true;
        };
        // A value that is not what the option takes: named, with what it takes.
        auto bad = [&](const QString& text, const QString& expected) {
            error = QStringLiteral("%1 '%2': expected %3").arg(a, text, expected);
            return std::nullopt;
        };
        // Options are compared whole: --count=3 matches no branch here and reaches the error
        // branches at the end, where quotedOption hides the value.
        const bool forThis = belongsTo(a, o.command);
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.command = Command::Help;
            return o;
        } else if (a == QLatin1String("--version")) {
            o.command = Command::Version;
            return o;
        } else if (a == QLatin1String("--port")) {
            if (!value(o.port))
                return std::nullopt;
        } else if (a == QLatin1String("--trace")) {
            o.trace = true;
        } else if (a == QLatin1String("--out") && forThis) {
            if (!value(o.out))
                return std::nullopt;
        } else if (a == QLatin1String("--json") && o.command == Command::Report) {
            if (!value(o.jsonOut))
                return std::nullopt;
        } else if (a == QLatin1String("--operator") && forThis) {
            if (!value(o.operatorName))
                return std::nullopt;
        } else if (a == QLatin1String("--json") && forThis) {
            o.json = true;
        } else if (a == QLatin1String("--password-file") && forThis) {
            if (!value(o.passwordFile))
                return std::nullopt;
        } else if (a == QLatin1String("--password-stdin") && forThis) {
            o.passwordStdin = true;
        } else if (a == QLatin1String("--repeat") && forThis) {
            o.repeat = true;
        } else if (a == QLatin1String("--count") && forThis) {
            QString count;
            if (!value(count))
                return std::nullopt;
            // toInt fails on text that is not a number and on numbers outside int; zero and
            // negatives are refused too. A count of 0, meaning without end, therefore comes only
            // from the default.
            bool ok = false;
            o.count = count.toInt(&ok);
            if (!ok || o.count < 1)
                return bad(count, o.command == Command::Monitor ? QStringLiteral("a number of polls, 1 or more")
                                                                : QStringLiteral("a number of modules, 1 or more"));
            countGiven = true;
        } else if (a == QLatin1String("--interval") && forThis) {
            QString text;
            if (!value(text))
                return std::nullopt;
            bool ok = false;
            o.intervalMs = text.toInt(&ok);
            // 0 is allowed, and the polls then follow each other without pause; 86400000 ms is 24
            // hours.
            if (!ok || o.intervalMs < 0 || o.intervalMs > 86400000)
                return bad(text, QStringLiteral("milliseconds, 0..86400000"));
        } else if (a == QLatin1String("--direction") && forThis) {
            QString text;
            if (!value(text))
                return std::nullopt;
            // An empty optional means the text is neither import nor export.
            const auto direction = host::parseDirection(text.toStdString());
            if (!direction)
                return bad(text, QStringLiteral("import or export"));
            o.direction = *direction;
        } else if (a == QLatin1String("--csv") && forThis) {
            if (!value(o.csv))
                return std::nullopt;
        } else if (a == QLatin1String("--log") && forThis) {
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
            // The one value never repeated: it is the password itself.
            error = QStringLiteral("option '--password': the password is never given on the command line: use "
                                   "--password-file FILE or --password-stdin");
            // Refused with or without a joined value; the message never shows what followed the =.
            return std::nullopt;
        } else if (!a.startsWith(QLatin1String("-")) && o.file.isEmpty() && o.command != Command::Read) {
            o.file = a;
        } else if (a.startsWith(QLatin1String("-")) && isKnownOption(optionName(a))) {
            error = QStringLiteral("%1 takes no option %2").arg(command, quotedOption(a));
            return std::nullopt;
        } else if (a.startsWith(QLatin1String("-")) && a.size() > 1) {
            error = QStringLiteral("unknown option %1").arg(quotedOption(a));
            return std::nullopt;
        } else {
            error = QStringLiteral("unexpected argument '%1'").arg(a);
            if (o.command == Command::Read)
                error += QStringLiteral(" (read takes no FILE.dat: it saves with --out FILE.dat)");
            return std::nullopt;
        }
    }
    // Every command that reaches this point needs --port; Help and Version returned earlier.
    if (o.port.isEmpty()) {
        error = QStringLiteral("%1 needs --port PORT").arg(command);
        return std::nullopt;
    }
    if ((o.command == Command::Write || o.command == Command::Check || o.command == Command::Monitor
         || o.command == Command::Report)
        && o.file.isEmpty()) {
        error = QStringLiteral("%1 needs a configuration file FILE.dat").arg(command);
        return std::nullopt;
    }
    if (o.command == Command::Report && o.out.isEmpty()) {
        error = QStringLiteral("report needs --out REPORT.pdf");
        return std::nullopt;
    }
    // True when both sources are given (false == false) or neither is (true == true), so write
    // accepts exactly one.
    if (o.command == Command::Write && o.passwordFile.isEmpty() == !o.passwordStdin) {
        error = QStringLiteral("write needs exactly one of --password-file FILE and --password-stdin");
        return std::nullopt;
    }
    // Without --repeat, write refuses --count and --log even though belongsTo lists them for
    // write.
    if (o.command == Command::Write && !o.repeat && (countGiven || !o.log.isEmpty())) {
        error = QStringLiteral("--count and --log belong to --repeat");
        return std::nullopt;
    }
    return o;
}

// Only the direction comes from the options; every other field of the expectation keeps its
// default.
host::WiringExpectation expectationOf(const Options& o)
{
    host::WiringExpectation e;
    e.direction = o.direction;
    return e;
}

}  // namespace cli
