// tarvik-cli's core in-process: the command line, the outcome of a command by the boxes the
// window showed, and where the password comes from.
#include "FrameTrace.h"
#include "Options.h"
#include "Outcome.h"
#include "Password.h"
#include "PtyPair.h"
#include "link/ServiceFrame.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <set>
#include <thread>
#include <termios.h>
#include <unistd.h>

using namespace cli;

namespace {

// One command line for the parser: its arguments, whether parseOptions must accept them, and a
// fragment the error text must contain when it refuses them.
struct Line {
    QStringList args;
    bool valid;
    const char* errorPart;  // for invalid lines
};

// The table checks only acceptance and the wording of refusals; the parses after it check that
// accepted lines land in the right fields of Options.
TEST(CliOptions, CommandLines)
{
    // The command must come first, and options may follow only their own command. For example,
    // "check" refuses --json and --direction, and "read" refuses --csv. The password options carry
    // "s3cr!" in several shapes so that the loop below can check the value never leaks into an
    // error. A --rs485 value is checked part by part: before=101 fails the 0..100 millisecond
    // range.
    const std::vector<Line> lines{
        {{"read", "--port", "COM1"}, true, ""},
        {{"read", "--port", "/dev/ttyUSB0", "--out", "a.dat", "--json"}, true, ""},
        {{"write", "a.dat", "--port", "COM2", "--password-stdin"}, true, ""},
        {{"write", "a.dat", "--port", "COM2", "--password-file", "pw", "--repeat", "--count", "3", "--log", "l.csv"}, true, ""},
        {{"check", "a.dat", "--port", "COM1"}, true, ""},
        {{"sync-clock", "--port", "COM1"}, true, ""},
        {{}, false, "no command"},
        {{"erase", "--port", "COM1"}, false, "unknown command 'erase'"},
        {{"--bogus"}, false, "unknown option '--bogus'"},
        {{"--port", "COM1", "read"}, false, "'--port' before the command"},
        {{"read", "--port", "COM1", "--bogus"}, false, "unknown option '--bogus'"},
        {{"read", "--port", "COM1", "--trace"}, true, ""},
        {{"monitor", "a.dat", "--port", "COM1", "--trace"}, true, ""},
        {{"read", "--port", "COM1", "--version"}, true, ""},
        {{"read"}, false, "--port"},
        {{"read", "--port"}, false, "option '--port' needs a value"},
        {{"read", "a.dat", "--port", "COM1"}, false, "unexpected argument 'a.dat'"},
        {{"check", "--port", "COM1"}, false, "FILE.dat"},
        {{"write", "a.dat", "--port", "COM1"}, false, "exactly one"},
        {{"write", "a.dat", "--port", "COM1", "--password-stdin", "--password-file", "pw"}, false, "exactly one"},
        {{"write", "a.dat", "--port", "COM1", "--password", "s3cr!"}, false, "never given on the command line"},
        {{"write", "a.dat", "--port", "COM1", "--password-stdin", "--count", "2"}, false, "belong to --repeat"},
        {{"write", "a.dat", "--port", "COM1", "--password-stdin", "--repeat", "--count", "0"}, false, "1 or more"},
        {{"check", "a.dat", "--port", "COM1", "--json"}, false, "check takes no option '--json'"},
        {{"report", "a.dat", "--port", "COM1", "--out", "r.pdf"}, true, ""},
        {{"report", "a.dat", "--port", "COM1", "--out", "r.pdf", "--json", "r.json", "--operator", "Петров"}, true, ""},
        {{"report", "a.dat", "--port", "COM1"}, false, "--out REPORT.pdf"},
        {{"report", "--port", "COM1", "--out", "r.pdf"}, false, "FILE.dat"},
        {{"report", "a.dat", "--port", "COM1", "--out", "r.pdf", "--json"}, false, "option '--json' needs a value"},
        {{"check", "a.dat", "--port", "COM1", "--operator", "x"}, false, "check takes no option '--operator'"},
        // A password given on the command line is never repeated, nor a value joined to a
        // mistyped option; any other argument is named.
        {{"write", "a.dat", "--port", "COM1", "--password=s3cr!"}, false, "never given on the command line"},
        {{"write", "a.dat", "--port", "COM1", "--password-stdin", "--pasword=s3cr!"}, false,
         "unknown option '--pasword' (its value not shown)"},
        {{"write", "a.dat", "--port", "COM1", "--password-stdin", "extra"}, false, "unexpected argument 'extra'"},
        {{"write", "a.dat", "--port", "COM1", "--password-stdin", "--repeat", "--count", "many"}, false,
         "--count 'many': expected a number of modules, 1 or more"},
        {{"read", "--port", "COM1", "--rs485", "rts-after-send,after=2"}, true, ""},
        {{"read", "--port", "COM1", "--rs485"}, false, "needs a value"},
        {{"read", "--port", "COM1", "--rs485", "on"}, false,
         "--rs485 on: unknown RS-485 mode \"on\": expected off, rts-on-send or rts-after-send"},
        {{"check", "a.dat", "--port", "COM1", "--rs485", "rts-on-send,before=101"}, false,
         "--rs485 rts-on-send,before=101: before=101: expected milliseconds 0..100"},
        {{"monitor", "a.dat", "--port", "COM1"}, true, ""},
        {{"monitor", "a.dat", "--port", "COM1", "--interval", "250", "--count", "3", "--csv", "l.csv", "--json"}, true, ""},
        {{"monitor", "--port", "COM1"}, false, "FILE.dat"},
        {{"monitor", "a.dat", "--port", "COM1", "--count", "0"}, false, "number of polls, 1 or more"},
        {{"monitor", "a.dat", "--port", "COM1", "--interval", "-5"}, false, "--interval '-5': expected milliseconds"},
        {{"monitor", "a.dat", "--port", "COM1", "--direction", "export"}, true, ""},
        {{"report", "a.dat", "--port", "COM1", "--out", "r.pdf", "--direction", "import"}, true, ""},
        {{"monitor", "a.dat", "--port", "COM1", "--direction", "back"}, false, "--direction 'back': expected import or export"},
        {{"check", "a.dat", "--port", "COM1", "--direction", "export"}, false, "check takes no option '--direction'"},
        {{"monitor", "a.dat", "--port", "COM1", "--repeat"}, false, "monitor takes no option '--repeat'"},
        {{"monitor", "a.dat", "--port", "COM1", "--direction", "export"}, true, ""},
        {{"report", "a.dat", "--port", "COM1", "--out", "r.pdf", "--direction", "import"}, true, ""},
        {{"monitor", "a.dat", "--port", "COM1", "--direction", "sideways"}, false, "expected import or export"},
        {{"monitor", "a.dat", "--port", "COM1", "--direction"}, false, "option '--direction' needs a value"},
        {{"check", "a.dat", "--port", "COM1", "--direction", "export"}, false, "check takes no option '--direction'"},
        {{"read", "--port", "COM1", "--csv", "l.csv"}, false, "read takes no option '--csv'"},
    };
    // SCOPED_TRACE prints the whole failing line, so a mismatch in this long table names its case.
    for (const Line& line : lines) {
        SCOPED_TRACE(line.args.join(' ').toStdString());
        QString error;
        const auto options = parseOptions(line.args, error);
        // The error text is streamed on failure, so an unexpected refusal shows the parser's
        // reason.
        EXPECT_EQ(options.has_value(), line.valid) << error.toStdString();
        if (!line.valid) {
            // Accepted lines skip this check, and their empty errorPart is never compared.
            EXPECT_TRUE(error.contains(QString::fromUtf8(line.errorPart))) << error.toStdString();
            // Every refused line must keep the password value out of its message. This covers
            // "--password s3cr!", "--password=s3cr!" and a mistyped "--pasword=s3cr!", whose
            // message names only the option.
            EXPECT_FALSE(error.contains("s3cr")) << error.toStdString();
        }
    }
    // One error variable is shared by every parse below. Its text is not inspected, because each
    // of these lines must be accepted.
    QString error;
    const auto o = parseOptions({"write", "a.dat", "--port", "COM2", "--password-file", "pw", "--repeat", "--count", "3"}, error);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->command, Options::Command::Write);
    EXPECT_EQ(o->file, "a.dat");
    EXPECT_EQ(o->port, "COM2");
    EXPECT_EQ(o->passwordFile, "pw");
    EXPECT_TRUE(o->repeat);
    EXPECT_EQ(o->count, 3);
    // Without --rs485 the setting stays empty rather than holding a default mode. The empty
    // setting tells the tool not to touch the port's RS-485 driver.
    EXPECT_FALSE(o->rs485) << "without --rs485 the driver is left as it is";
    const auto monitor = parseOptions({"monitor", "a.dat", "--port", "COM3", "--interval", "250", "--count", "3", "--csv", "l.csv"}, error);
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->command, Options::Command::Monitor);
    EXPECT_EQ(monitor->file, "a.dat");
    EXPECT_EQ(monitor->intervalMs, 250);
    EXPECT_EQ(monitor->count, 3);
    EXPECT_EQ(monitor->csv, "l.csv");
    EXPECT_FALSE(monitor->json);
    // When --direction is not given, monitor takes Import.
    EXPECT_EQ(monitor->direction, host::PowerDirection::Import) << "import unless told";
    const auto exporting = parseOptions({"report", "a.dat", "--port", "COM3", "--out", "r.pdf", "--direction", "export"}, error);
    ASSERT_TRUE(exporting);
    EXPECT_EQ(exporting->direction, host::PowerDirection::Export);
    const auto report = parseOptions({"report", "a.dat", "--port", "COM1", "--out", "r.pdf", "--json", "r.json", "--operator", "Петров"}, error);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->command, Options::Command::Report);
    EXPECT_EQ(report->out, "r.pdf");
    EXPECT_EQ(report->jsonOut, "r.json");
    EXPECT_EQ(report->operatorName, "Петров");
    // For report, --json takes a file name, which goes to jsonOut; the json switch used by read
    // and monitor stays false.
    EXPECT_FALSE(report->json) << "--json of report names a file, it does not switch the output";
    const auto withRs485 = parseOptions({"read", "--port", "COM1", "--rs485", "rts-on-send,before=3"}, error);
    ASSERT_TRUE(withRs485);
    // "rts-on-send,before=3" becomes mode OnSend with 3 as the second field, and the third field
    // stays 0 because no after= was given.
    EXPECT_EQ(withRs485->rs485, (Rs485Setting{Rs485Setting::Rts::OnSend, 3, 0}));
    // o is the write line parsed above, which had no --trace.
    EXPECT_FALSE(o->trace) << "frames are traced only when asked";
    const auto traced = parseOptions({"check", "a.dat", "--port", "COM1", "--trace"}, error);
    ASSERT_TRUE(traced);
    EXPECT_TRUE(traced->trace);
    // "read --version" is accepted with no --port, although plain "read" is refused for lacking
    // one. The result is the Version command, not Read.
    const auto version = parseOptions({"read", "--version"}, error);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->command, Options::Command::Version);
}

// --trace prints every frame decoded, never a password: the bytes of a write's and of a
// password change's password are masked in either form, the rest stays as decoded.
TEST(CliTrace, PasswordBytesAreMasked)
{
    // Five known password bytes, so the check below can look for them in every spelling in the
    // traced text.
    const ::Password password{'s', 'e', 'c', 'r', '7'};
    const ::Password next{'n', 'e', 'w', 'p', 'w'};
    // The configuration image starts with the password and ends with three plain bytes. The
    // expected trace therefore shows five masks followed by 21 71 01.
    std::vector<std::uint8_t> image(password.begin(), password.end());
    image.insert(image.end(), {0x21, 0x71, 0x01});
    // Each case pairs an encoded frame with a piece of its decoded line that must appear
    // unchanged.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> frame;
        const char* shown;  // decoded and kept
    } cases[] = {
        {"write, RTU", encode(WriteConfiguration(image), Form::Rtu), "function 101, data ** ** ** ** ** 21 71 01"},
        {"write, ASCII", encode(WriteConfiguration(image), Form::Ascii), "ASCII slave 1, function 101, data ** ** ** ** ** 21 71 01"},
        {"password change, RTU", encode(ChangePassword(password, next), Form::Rtu), "function 111, data 0A ** ** ** ** ** ** ** ** ** **"},
        {"password change, ASCII", encode(ChangePassword(password, next), Form::Ascii), "function 111, data 0A ** ** ** ** ** ** ** ** ** **"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The decoded line must show the kept part of the frame and must not contain any listed
        // form of the old or new password.
        const std::string line = describeServiceFrame(c.frame, true);
        EXPECT_NE(line.find(c.shown), std::string::npos) << line;
        // The secrets are searched as spaced hex, as joined hex and as text. A mask that hid only
        // one spelling would still fail here.
        for (const char* secret : {"73 65 63 72 37", "secr7", "7365637237", "6E 65 77 70 77", "newpw"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    // Other frames as the host decodes them; a broken frame is said so, not shown.
    EXPECT_NE(describeServiceFrame(encode(ReadConfiguration(8561), Form::Rtu), true).find("RTU slave 1, function 100, data 21 71"),
              std::string::npos);
    // Flipping every bit of the last byte spoils the RTU checksum. The line then reports only the
    // error and the frame's length, 12 bytes, and none of its data, masked or not.
    std::vector<std::uint8_t> broken = encode(WriteConfiguration(image), Form::Rtu);
    broken.back() ^= 0xFF;
    EXPECT_EQ(describeServiceFrame(broken, true), "RTU: CRC error (12 bytes)");
}

// The outcome follows the last report in the list, with two exceptions. A trailing Note does not
// decide, so {Written, Note} is still Ok. An empty list is a ReceiveError, not Ok.
TEST(CliOutcome, TheLastReportDecides)
{
    using E = ExchangeOutcome;
    // An earlier failure is forgotten once a later report succeeds: {NoServiceMode, Written} gives
    // Ok. {Written, IncompleteAnswer} gives ReceiveError because the failure comes last.
    const std::vector<std::pair<std::vector<E>, Outcome>> cases{
        {{E::Written}, Outcome::Ok},
        {{E::Read}, Outcome::Ok},
        {{E::ClockSet}, Outcome::Ok},
        // A Write whose second entry failed goes on and can still succeed.
        {{E::NoServiceMode, E::Written}, Outcome::Ok},
        {{E::Written, E::Note}, Outcome::Ok},
        {{E::AddressCorrected, E::Written}, Outcome::Ok},
        {{E::AddressCorrected, E::NoServiceMode}, Outcome::NoModule},
        {{E::Written, E::IncompleteAnswer}, Outcome::ReceiveError},
        {{E::PortNotOpened}, Outcome::PortError},
        {{E::NoAnswer}, Outcome::NoModule},
        {{E::ReceiveError}, Outcome::ReceiveError},
        {{E::ClockNotSet}, Outcome::ReceiveError},
        {{E::CheckFailed}, Outcome::CheckFailed},
        {{E::WrongPassword}, Outcome::WrongPassword},
        {{E::DeviceIdError}, Outcome::DeviceIdError},
        {{E::NothingToWrite}, Outcome::NotSuitable},
        {{E::NoClockRegister}, Outcome::NotSuitable},
        {{E::InvalidArgument}, Outcome::Failure},
        {{E::WriteRunning}, Outcome::Failure},
        {{}, Outcome::ReceiveError},
    };
    for (const auto& [outcomes, expected] : cases) {
        std::vector<ExchangeReport> reports;
        // The report text is the same for every case, so only the exchange outcome can decide the
        // result.
        for (E e : outcomes)
            reports.push_back({e, QStringLiteral("any text")});
        // On failure the message prints the number of the last exchange outcome, or -1 for the
        // empty list.
        EXPECT_EQ(outcomeOf(reports), expected) << (outcomes.empty() ? -1 : static_cast<int>(outcomes.back()));
    }
}

TEST(CliOutcome, ExitCodesAreDistinctAndListed)
{
    // VerdictFailed is left out of this list because it deliberately shares code 13 with another
    // outcome, and the uniqueness check below would flag it.
    const std::vector<Outcome> all{Outcome::Ok, Outcome::Failure, Outcome::Usage, Outcome::FileError, Outcome::PortError,
                                   Outcome::NoModule, Outcome::ReceiveError, Outcome::CheckFailed, Outcome::WrongPassword,
                                   Outcome::DeviceIdError, Outcome::NotSuitable, Outcome::PasswordError,
                                   Outcome::LineFailures, Outcome::LineIncomplete, Outcome::Incomplete, Outcome::Interrupted};
    // std::set::insert returns false in .second when a code is already taken, so any two outcomes
    // with one exit code fail the test.
    std::set<int> codes;
    const QString table = exitCodeTable();
    for (Outcome o : all) {
        EXPECT_TRUE(codes.insert(exitCode(o)).second) << exitCode(o);
        // The table lists each code right-aligned in three columns and followed by two spaces. For
        // example, exit code 2 must appear as "  2  ".
        EXPECT_TRUE(table.contains(QStringLiteral("%1  ").arg(exitCode(o), 3))) << exitCode(o);
    }
    EXPECT_EQ(exitCode(Outcome::Usage), 2);
    // monitor's failed verdict shares 13 with write --repeat's incomplete line: one command
    // never gives both, and to a line of modules both say the module is not fit.
    EXPECT_EQ(exitCode(Outcome::VerdictFailed), 13);
    // One row of the table names the failed verdict of monitor and report against code 13.
    EXPECT_TRUE(table.contains(QStringLiteral(" 13  monitor, report: a wiring fault")));
    EXPECT_EQ(exitCode(Outcome::Incomplete), 14);
    EXPECT_EQ(outcomeName(Outcome::Incomplete), "incomplete");
}

// Only the first line of the file is the password. Its CRLF ending is dropped and its non-ASCII
// letter is kept.
TEST(CliPassword, FileFirstLineOwnerOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("pw");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The second line must not end up in the password; the expected value is exactly "päss1".
    f.write("päss1\r\nsecond line\n");
    f.close();

    // An owner-only file is accepted, whether writable or read-only. Any group or other permission
    // is refused, whether read or write.
    const std::vector<std::pair<QFile::Permissions, bool>> modes{
        {QFile::ReadOwner | QFile::WriteOwner, true},
        {QFile::ReadOwner, true},
        {QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup, false},
        {QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther, false},
        {QFile::ReadOwner | QFile::WriteOwner | QFile::WriteGroup, false},
    };
    for (const auto& [mode, accepted] : modes) {
        // The same file is reused, so each case changes only its permissions and the contents stay
        // the same.
        ASSERT_TRUE(f.setPermissions(mode));
        const PasswordRead r = passwordFromFile(path);
        EXPECT_EQ(r.password.has_value(), accepted) << static_cast<int>(mode);
        if (accepted) {
            EXPECT_EQ(*r.password, QStringLiteral("päss1"));
        } else {
            // A refusal has to tell the user how to fix the file, with a hint containing "chmod
            // 600".
            EXPECT_TRUE(r.error.contains("chmod 600")) << r.error.toStdString();
        }
    }
    // A file that does not exist gives no password.
    EXPECT_FALSE(passwordFromFile(dir.filePath("absent")).password.has_value());
}

// An empty password is no password: refused before any port is opened. Another user's file
// is refused (root's files aside); so is anything but a regular file. Once a password is
// held, the process leaves no core dump.
TEST(CliPassword, EmptyForeignAndNotRegularAreRefused)
{
    // Every case below writes the same path, so the file left behind holds the last case's valid
    // "abc".
    QTemporaryDir dir;
    struct Case {
        const char* what;
        QByteArray contents;
        bool accepted;
        const char* errorPart;
    } cases[] = {
        {"empty file", "", false, "empty"},
        {"empty first line", "\nsecond\n", false, "empty"},
        {"a password", "abc\n", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath("pw");
        QFile f(path);
        // Truncate removes the previous case's contents, so a short or empty write really leaves
        // the file with only that case's data.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.contents);
        f.close();
        // The permissions are owner-only every time, so only the contents decide between
        // acceptance and refusal.
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        const PasswordRead r = passwordFromFile(path);
        EXPECT_EQ(r.password.has_value(), c.accepted);
        // An empty errorPart matches any error text. For the accepted case only the presence of a
        // password is checked.
        EXPECT_TRUE(r.error.contains(c.errorPart)) << r.error.toStdString();
    }
    // A directory's path is refused as not being a regular file.
    EXPECT_TRUE(passwordFromFile(dir.path()).error.contains("not a regular file"));
    // A symbolic link is not followed: the file it names could be anyone's.
    ASSERT_EQ(::symlink(QFile::encodeName(dir.filePath("pw")).constData(), QFile::encodeName(dir.filePath("link")).constData()), 0);
    // The link points at the owner-only file that holds "abc", which is accepted when read
    // directly. The refusal here therefore comes from the link itself.
    EXPECT_FALSE(passwordFromFile(dir.filePath("link")).password.has_value());

    // Earlier reads in this test process have held a password, so by now the process must have
    // been made non-dumpable.
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0) << "a process holding a password can be dumped";
    rlimit core {};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
    // The soft core limit must be 0 as well, so even a crash leaves no core file.
    EXPECT_EQ(core.rlim_cur, 0u);

    // Another user's file: as root, a file handed to user 1 (root's own are accepted).
    if (::geteuid() == 0) {
        const QString path = dir.filePath("pw");
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 1, 1), 0);
        const PasswordRead r = passwordFromFile(path);
        EXPECT_FALSE(r.password.has_value());
        EXPECT_TRUE(r.error.contains("another user")) << r.error.toStdString();
    }
}

// Both a stream with no bytes at all and a stream with one empty line give no password, and both
// report it as empty.
TEST(CliPassword, EmptyStreamIsNoPassword)
{
    for (const char* input : {"", "\n"}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // For the empty input this writes zero bytes, and write returns 0, which matches
        // strlen("").
        ASSERT_EQ(::write(fds[1], input, std::strlen(input)), static_cast<ssize_t>(std::strlen(input)));
        ::close(fds[1]);
        // The write end was closed first, so the read meets end of file instead of waiting for
        // more input.
        const PasswordRead r = passwordFromStream(fds[0]);
        ::close(fds[0]);
        EXPECT_FALSE(r.password.has_value()) << input;
        EXPECT_TRUE(r.error.contains("empty")) << r.error.toStdString();
    }
}

TEST(CliPassword, StreamFirstLine)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The pipe holds 9 bytes, "abc\nrest\n", and only the text before the first line end may be
    // returned.
    ASSERT_EQ(::write(fds[1], "abc\nrest\n", 9), 9);
    ::close(fds[1]);
    const PasswordRead r = passwordFromStream(fds[0]);
    ::close(fds[0]);
    ASSERT_TRUE(r.password.has_value());
    EXPECT_EQ(*r.password, "abc");
}

// On a terminal the typed password is not echoed, and the terminal's echo is back after.
TEST(CliPassword, TerminalDoesNotEcho)
{
    PtyPair pty;
    // O_NOCTTY opens the pty slave without making it the test process's controlling terminal.
    const int slave = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // As a user's terminal is: line by line, with echo.
    termios before {};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    // Echo and line mode are set explicitly, so the test does not depend on the pty's initial
    // flags and starts from a terminal that echoes.
    before.c_lflag |= ECHO | ICANON;
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &before), 0);
    // The typing starts once the terminal is quiet, as a user types after the prompt; the
    // echo flag is what the test waits on. The echo of what was typed is done by the
    // terminal before the read returns, so it is all there afterwards.
    std::atomic<bool> typed = false;
    // The typist must not send before passwordFromStream has switched echo off. Otherwise the
    // typed text would be echoed, and the test would blame the wrong step.
    std::thread typist([&] {
        termios now {};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The thread spins until ECHO is cleared. If it is never cleared, the thread gives up
        // after 20 seconds and types anyway, so the test fails on the echo check instead of
        // hanging.
        while (::tcgetattr(slave, &now) == 0 && (now.c_lflag & ECHO) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // typed records whether the bytes reached the terminal, and it is checked after the join.
        typed = pty.send({'s', 'e', 'c', 'r', '7', '\n'});
    });
    // passwordFromStream blocks on the slave until the typist's line arrives.
    const PasswordRead r = passwordFromStream(slave);
    typist.join();
    ASSERT_TRUE(typed);
    ASSERT_TRUE(r.password.has_value());
    EXPECT_EQ(*r.password, "secr7");
    // This is read from the other side of the pty: it is everything the terminal echoed while the
    // password was typed.
    const auto echoed = pty.receive();
    EXPECT_EQ(std::string(echoed.begin(), echoed.end()).find("secr7"), std::string::npos);
    // The typed characters are hidden, but the line end still appears, so the user's next output
    // starts on a new line.
    EXPECT_NE(std::string(echoed.begin(), echoed.end()).find('\n'), std::string::npos) << "the line end is echoed";
    termios after {};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    // Echo must be on again after the read, since the terminal had it on before the read.
    EXPECT_TRUE(after.c_lflag & ECHO);
    ::close(slave);
}

}  // namespace
