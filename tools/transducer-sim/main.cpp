// transducer-sim: a simulated measuring transducer on a pseudo-terminal.
//
// It opens a pseudo-terminal, prints the path of its slave side (the "serial port" a
// poller opens) on the first line of standard output, and answers on it until it is
// interrupted. With --port it serves an existing device instead (a side of line-sim, or a
// real port), set to the line settings the transducer uses.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "Protocols.h"
#include "cli/CommandLine.h"
#include "Realtime.h"
#include "ThreePhaseNetwork.h"
#include "serial/DriverSettings.h"
#include "serial/SerialPort.h"

namespace {

constexpr const char* kProgram = "transducer-sim";

// Set only by onSignal and tested as the main loop's condition; volatile sig_atomic_t lets the
// handler's store be seen by the loop.
volatile sig_atomic_t g_stop = 0;

// Handler for SIGINT and SIGTERM that only sets the flag, so the loop finishes its current pass
// and then removes the link and closes descriptors.
void onSignal(int)
{
    g_stop = 1;
}

void usage(std::ostream& out)
{
    out << "Usage: transducer-sim [--protocol NAME] [--address N] [--link PATH | --port DEVICE]\n"
           "                      [--set KEY=VALUE]... [--network KEY=VALUE]... [--verbose] [--realtime]\n"
           "\n"
           "Simulates a measuring transducer of a live three-phase network on a pseudo-terminal.\n"
           "The first line of output is the device path to poll, e.g. /dev/pts/4; the line\n"
           "settings a poller chooses are accepted as they are (a pseudo-terminal has no baud).\n"
           "A Modbus RTU request ends when the line has been quiet for 3.5 characters at its\n"
           "settings (1.75 ms above 19200 baud) and is answered then, once.\n"
           "\n"
           "  --protocol NAME  one of:\n";
    // Pads each protocol name to eight columns so the help texts line up, e.g. "rtu" gets five
    // spaces; a name of eight or more characters gets one space.
    for (const ProtocolEntry& p : protocols())
        out << "                     " << p.name << std::string(p.name.size() < 8 ? 8 - p.name.size() : 1, ' ') << p.help << "\n";
    out << "                   (default rtu)\n"
           "  --address N      slave or station address, 1..247 (default 1)\n"
           "  --link PATH      also make PATH a symbolic link to the pseudo-terminal\n"
           "  --port DEVICE    serve an existing device (a side of line-sim, a real port) instead\n"
           "                   of a pseudo-terminal of its own, at the line settings of\n"
           "                   --set mode=BAUD,PARITY,BITS,STOP (default 9600,N,8,1)\n"
           "  --set KEY=VALUE  a setting of the protocol (see its description); mode=... (with\n"
           "                   --port) the transducer's line settings\n"
           "  --network KEY=VALUE  a condition of the network behind the registers (repeatable):\n"
        << simulation::networkHelp(19) <<
           "                   (default: 230 V phase voltage, 5 A, power factor 0.95, 50 Hz)\n"
           "  --verbose        log every frame in and out on standard error\n"
           "  --realtime       run at the lowest real-time priority (SCHED_FIFO 1) where allowed,\n"
           "                   so that a loaded machine does not wake it late and join two\n"
           "                   requests a frame silence apart\n"
           "  --help           this text\n"
           "  --version        the program's name and version\n"
           "\n"
           "Modbus registers from 0: Ua Ub Uc (0.01 V), Uab Ubc Uca (0.02 V), Ia Ib Ic (0.001 A),\n"
           "Pa Pb Pc (0.1 W) P (0.2 W), Qa Qb Qc (0.1 var) Q (0.2 var), Sa Sb Sc (0.1 VA) S (0.2 VA),\n"
           "f (0.001 Hz). Registers 0x0100..0x01FF can be written.\n";
}

// Prints one frame on a single line of standard error as the direction marker followed by
// two-digit hex bytes, e.g. "<- 01 03 00 00 00 02".
void logBytes(const char* direction, const std::vector<std::uint8_t>& bytes)
{
    std::fprintf(stderr, "%s", direction);
    for (std::uint8_t b : bytes)
        std::fprintf(stderr, " %02X", b);
    std::fprintf(stderr, "\n");
}

// Loops because write may take fewer bytes than asked; a call interrupted by a signal is retried,
// while an error or a zero-byte write returns false with the rest unsent.
bool writeAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string protocol = "rtu";
    std::string link;
    std::string portDevice;
    std::string portMode = "9600,N,8,1";
    SlaveOptions options;
    bool verbose = false;
    bool realtime = false;
    // Options are read in order, so a later --protocol, --address, --link or --port replaces an
    // earlier one, while --set and --network accumulate.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as this option's value and advances i so the loop skips it; a
        // missing value ends the program through cmdline::exitUsage.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                cmdline::exitUsage(kProgram, cmdline::missingValue(arg));
            return argv[++i];
        };
        if (cmdline::isHelp(arg)) {
            usage(std::cout);
            return 0;
        } else if (cmdline::isVersion(arg)) {
            return cmdline::printVersion(kProgram);
        } else if (arg == "--protocol") {
            protocol = value();
        } else if (arg == "--address") {
            const std::string text = value();
            const auto address = cmdline::number(text, 1, 247);
            if (!address)
                return cmdline::usageError(kProgram, cmdline::badValue(arg, text, "a slave address, 1..247"));
            options.address = static_cast<std::uint8_t>(*address);
        } else if (arg == "--link") {
            link = value();
        } else if (arg == "--port") {
            portDevice = value();
        } else if (arg == "--set") {
            const std::string setting = value();
            // mode=... is kept out of the protocol's settings, e.g. "--set mode=19200,E,8,1" sets
            // portMode to "19200,E,8,1"; every other setting goes to the protocol core through
            // options.settings.
            if (setting.rfind("mode=", 0) == 0)
                portMode = setting.substr(5);
            else
                options.settings.push_back(setting);
        } else if (arg == "--network") {
            const std::string setting = value();
            std::string error;
            if (!simulation::applyNetworkSetting(options.network, setting, error))
                return cmdline::usageError(kProgram, "--network '" + setting + "': " + error);
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "--realtime") {
            realtime = true;
        } else {
            // An argument starting with a dash is reported as an unknown option, anything else as
            // an unexpected argument.
            return cmdline::usageError(kProgram, arg.rfind("-", 0) == 0 ? cmdline::unknownOption(arg)
                                                                      : cmdline::unexpectedArgument(arg));
        }
    }

    if (!portDevice.empty() && !link.empty())
        return cmdline::usageError(kProgram, "--link makes a pseudo-terminal, --port serves a device: not both");
    // The mode is checked even without --port, because portLine below dereferences parseMode's
    // result and also serves as the pseudo-terminal's fallback line.
    if (!parseMode(portMode))
        return cmdline::usageError(kProgram, cmdline::badValue("--set", "mode=" + portMode, "a line setting such as 19200,E,8,1"));

    const ProtocolEntry* entry = nullptr;
    std::string names;
    // Collects the comma-separated list of known names for the error message while searching; if
    // two entries shared a name, the last one would be chosen.
    for (const ProtocolEntry& p : protocols()) {
        names += (names.empty() ? "" : ", ") + p.name;
        if (p.name == protocol)
            entry = &p;
    }
    if (!entry)
        return cmdline::usageError(kProgram, cmdline::badValue("--protocol", protocol, names));
    std::string settingError;
    // The protocol's factory signals a bad --set setting by returning null and filling
    // settingError.
    std::unique_ptr<simulation::SlaveCore> core = entry->make(options, settingError);
    if (!core)
        return cmdline::usageError(kProgram, settingError);

    // Failing to get real-time priority is only a warning; the simulator carries on at normal
    // priority.
    if (std::string error; realtime && !simulation::enterRealtimePriority(error))
        std::cerr << "transducer-sim: no real-time priority (" << error
                  << "): give it CAP_SYS_NICE (or an rtprio limit), else on a busy machine two requests close"
                     " together may be taken as one\n";

    // Signals are let through only inside ppoll, so that none is missed between the check
    // of the flag and the wait: a stop comes within one wait's start.
    sigset_t blocked, waitMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    // waitMask receives the mask in force before blocking; with SIGINT and SIGTERM removed from
    // it, it becomes the mask ppoll installs, so these two arrive only during a wait.
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A write to a side with no reader then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    SerialPort port;
    int master = -1, slave = -1;
    char slavePath[256] = {};
    if (!portDevice.empty()) {
        if (!port.open(portDevice)) {
            // When the port gives no failure detail, error stays 0 and the message shows
            // strerror's text for 0.
            const int error = port.openFailure() ? port.openFailure()->error : 0;
            std::cerr << "transducer-sim: cannot open " << portDevice << ": " << std::strerror(error) << "\n";
            return 1;
        }
        if (!port.setMode(portMode)) {
            std::cerr << "transducer-sim: " << portDevice << " does not take " << portMode << "\n";
            return 1;
        }
        // With --port the loop reads through the descriptor port holds and writes through
        // port.write; this descriptor is not closed at the end by this code.
        master = port.fd();
        std::snprintf(slavePath, sizeof slavePath, "%s", port.devicePath().c_str());
    } else {
        // The slave side stays open here as well, so the master never sees a hang-up
        // between two opens by a poller.
        if (openpty(&master, &slave, slavePath, nullptr, nullptr) != 0) {
            std::perror("transducer-sim: openpty");
            return 1;
        }
        // Both sides are put in raw mode so frame bytes pass unchanged, with no echo, line editing
        // or character translation.
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        tcgetattr(master, &raw);
        cfmakeraw(&raw);
        tcsetattr(master, TCSANOW, &raw);
    }

    if (!link.empty()) {
        ::unlink(link.c_str());
        if (::symlink(slavePath, link.c_str()) != 0) {
            std::perror("transducer-sim: symlink");
            return 1;
        }
    }

    // std::endl flushes, so a process reading the path through a pipe gets it at once.
    std::cout << slavePath << std::endl;
    std::cerr << "transducer-sim: " << core->describe() << " on " << slavePath
              << (portDevice.empty() ? std::string() : " at " + portMode) << "\n";

    // The line in force: the --port device's mode, or the settings the poller has put on
    // the pseudo-terminal (its speed and stop bits; a pseudo-terminal keeps no parity).
    const LineMode portLine = *parseMode(portMode);
    // For the pseudo-terminal, this takes the speed and stop bits the poller last set; if they
    // cannot be read or the baud is 0, the --set mode (default 9600,N,8,1) is used.
    auto lineInForce = [&]() -> LineMode {
        if (!portDevice.empty())
            return portLine;
        const auto driver = readDriverLine(master);
        if (!driver || driver->baud == 0)
            return portLine;
        return {driver->baud, driver->parity(), driver->dataBits, driver->twoStopBits ? StopBits::Two : StopBits::One};
    };
    // Sets the line once before the loop so the core's frame timing has a baud from the start.
    core->setLine(lineInForce());

    const auto idleWait = std::chrono::milliseconds(200);
    int status = 0;
    std::vector<std::uint8_t> buffer(4096);
    while (!g_stop) {
        // Wait for input, or for the end of the frame in progress (the frame timer).
        const auto deadline = core->frameDeadline();
        // With a frame in progress, waits only until its deadline, clamped at zero if already
        // past; otherwise wakes every 200 ms to recheck the stop flag. For example, a deadline 1.2
        // ms ahead gives a timeout of 0 s and 1 200 000 ns.
        const auto wait = deadline ? std::max(simulation::SlaveCore::Clock::duration::zero(),
                                              *deadline - simulation::SlaveCore::Clock::now())
                                   : std::chrono::duration_cast<simulation::SlaveCore::Clock::duration>(idleWait);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        const timespec timeout{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        pollfd p{master, POLLIN, 0};
        const int ready = ::ppoll(&p, 1, &timeout, &waitMask);
        if (ready < 0 && errno == EINTR)
            continue;
        std::vector<std::uint8_t> reply;
        // A hang-up ends the program only with --port; on the pseudo-terminal, an event without
        // input falls through to the short sleep below.
        if (ready > 0 && !portDevice.empty() && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            // The device went (a pulled adapter, line-sim's side hung up).
            std::cerr << "transducer-sim: " << portDevice << " hung up\n";
            status = 1;
            break;
        }
        // A timeout means the line has been quiet until the deadline, so the core is told and may
        // return the reply to the finished frame.
        if (ready == 0) {
            reply = core->silence(simulation::SlaveCore::Clock::now());
        } else if (p.revents & POLLIN) {
            const ssize_t n = ::read(master, buffer.data(), buffer.size());
            if (n <= 0)
                continue;
            std::vector<std::uint8_t> in(buffer.begin(), buffer.begin() + n);
            if (verbose)
                logBytes("<-", in);
            // The line is re-read only when no frame is in progress, so each frame is timed at one
            // setting throughout.
            if (!core->frameDeadline())
                core->setLine(lineInForce());  // a new frame: at the setting it comes at
            reply = core->receive(in, simulation::SlaveCore::Clock::now());
        } else {
            // Sleeps 10 ms instead of spinning when poll reports an event without input, still
            // letting the stop signals through.
            const timespec between{0, 10'000'000};  // the slave side is between opens
            ::ppoll(nullptr, 0, &between, &waitMask);
        }
        if (!reply.empty()) {
            if (verbose)
                logBytes("->", reply);
            if (portDevice.empty())
                writeAll(master, reply);
            else
                port.write(reply.data(), reply.size());
        }
    }
    // The link is removed on exit, since it would otherwise point at a pseudo-terminal that no
    // longer exists.
    if (!link.empty())
        ::unlink(link.c_str());
    if (portDevice.empty()) {
        ::close(slave);
        ::close(master);
    }
    return status;
}
