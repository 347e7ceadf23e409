// module-sim: the RS-485 interface module's service side on a pseudo-terminal.
//
// Prints the slave device's path on the first line of standard output, then serves the
// module until it is interrupted. Point the configurator's port at that path.
#include "ModuleAtWork.h"
#include "ModuleCore.h"
#include "PtyLine.h"
#include "State.h"

#include "FrameTimer.h"
#include "Realtime.h"

#include "cli/CommandLine.h"
#include "serial/SerialPort.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

using namespace modulesim;

namespace {

constexpr const char* kProgram = "module-sim";

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int) { g_stop = 1; }

// The stop signals are blocked except inside waitFor, so that one that comes between a
// check of g_stop and a wait still ends the wait.
sigset_t g_waitMask;

void blockStopSignals()
{
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&blocked, s);
    sigprocmask(SIG_BLOCK, &blocked, &g_waitMask);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigdelset(&g_waitMask, s);
    struct sigaction action {};
    action.sa_handler = onSignal;
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);
}

// poll() that a stop signal ends at once (then 0 with g_stop set); fd -1 just waits.
int waitFor(int fd, short events, std::chrono::nanoseconds limit, short* revents = nullptr)
{
    pollfd p{fd, events, 0};
    limit = std::max(limit, std::chrono::nanoseconds::zero());
    const timespec timeout{static_cast<time_t>(limit.count() / 1'000'000'000),
                           static_cast<long>(limit.count() % 1'000'000'000)};
    const int n = ::ppoll(fd < 0 ? nullptr : &p, fd < 0 ? 0 : 1, &timeout, &g_waitMask);
    if (revents)
        *revents = p.revents;
    return n < 0 ? 0 : n;
}

// With --port the module's own UART has the settings of each step: its working line (the
// configuration's line-mode byte; the factory module's is the clock request's ASCII line)
// outside a service period, the service frames' setting in one. The
// zeros of a service-mode entry reach it as breaks when sent at 4800 baud (a zero at half
// its speed or less is low through its whole character); those at 76800 come out as other
// bytes, as on a real line, so an entry is heard on its second attempt.
constexpr const char* kIdleMode = "9600,N,7,2";  // for a line-mode byte without a known speed
constexpr const char* kServiceMode = "19200,E,8,1";
const LineMode kSlowEntryLine{4800, Parity::None, 8, StopBits::One};
// The master switches to the service setting a few milliseconds after its last zero; an
// answer sent before that would reach a receiver still at the entry speed.
constexpr std::chrono::milliseconds kEntryTurnaround{20};

void usage(std::FILE* out = stderr)
{
    std::fputs(
        "usage: module-sim [options]\n"
        "  --state FILE       the module's memory (password, configuration); read at start,\n"
        "                     rewritten after a Write or a password change; created when missing\n"
        "  --password TEXT    the module's password (overrides the state file; other users\n"
        "                     can see a command line, so prefer a password= line in the state file)\n"
        "  --device-id N      the module's device ID (a new state only)\n"
        "  --link PATH        also make PATH a symbolic link to the pseudo-terminal\n"
        "  --port DEVICE      serve an existing device (a side of line-sim, a real port)\n"
        "                     instead, at the module's settings: its working line outside a\n"
        "                     service period (9600,N,7,2 for the factory module), 19200,E,8,1 in one\n"
        "  --network KEY=VALUE  a condition of the network the module measures (repeatable):\n",
        out);
    std::fputs(simulation::networkHelp(21).c_str(), out);
    std::fputs(
        "                     (default: the secondary network of a 100 V / 5 A transducer,\n"
        "                     100/sqrt(3) V, 5 A, power factor 0.9 lagging, 50 Hz)\n"
        "  --iec-classes class2|standard  IEC 60870-5-101 at work: every answer in class 2\n"
        "                     (default), or confirmations and interrogated values in class 1\n"
        "                     with ACD and DFC, cyclic values in class 2\n"
        "  --verbose          one line per service request on standard error (never its data),\n"
        "                     and the working line's frames in hexadecimal\n"
        "  --realtime         run at the lowest real-time priority (SCHED_FIFO 1) where\n"
        "                     allowed, so that a loaded machine does not wake the module late\n"
        "                     and join two requests a frame silence apart\n"
        "  --answer-after MS  take MS milliseconds to process each request before answering\n"
        "                     (default 0; the service-mode entry is answered at once)\n"
        "Outside a service period the module works on its line as configured: Modbus RTU or\n"
        "ASCII, or IEC 60870-5-101, at its line setting and address, serving its register map\n"
        "from the network (see docs/module-sim.md). A master at another speed gets nothing.\n"
        "A Modbus RTU request ends when the line has been quiet for 3.5 characters at its\n"
        "settings (1.75 ms above 19200 baud) and is answered then, once.\n"
        "misbehaviour for tests:\n"
        "  --silent           answer nothing\n"
        "  --ascii-only       ignore the service-mode entry and RTU frames\n"
        "  --corrupt          send every answer with a wrong CRC or LRC\n"
        "  --not-framed       answer ASCII requests in the RTU form\n"
        "  --cut N            cut a configuration answer's data to N bytes\n"
        "  --trickle MS       send every answer one byte at a time, MS milliseconds apart\n"
        "  --flood N          follow every answer to a request with N bytes of noise\n"
        "  --help             this text\n"
        "  --version          the program's name and version\n",
        out);
}

// A UART of a microcontroller discards a character that arrives with a parity or framing
// error: the module never sees a request sent with the wrong parity or speed. (Breaks still
// arrive as zeros: the service-mode entry relies on them.)
void dropBadCharacters(int fd)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return;
    t.c_iflag |= INPCK | IGNPAR;
    ::tcsetattr(fd, TCSANOW, &t);
}

// How long the line may refuse to take more bytes before the rest is dropped: a reader
// that stopped reading must not stall the module.
constexpr int kWriteStallMs = 2000;

// Writes all of `bytes` to the line, or as much as it takes before it stalls or the
// program is stopped (then false). With a gap, one byte at a time with the gap after each.
bool send(int fd, const Bytes& bytes, std::chrono::milliseconds gap)
{
    const std::size_t chunk = gap.count() > 0 ? 1 : 256;
    for (std::size_t done = 0; done < bytes.size() && !g_stop;) {
        if (waitFor(fd, POLLOUT, std::chrono::milliseconds(kWriteStallMs)) <= 0) {
            if (g_stop)
                return false;
            std::fprintf(stderr, "module-sim: the line takes no more; %zu bytes dropped\n", bytes.size() - done);
            return false;
        }
        const ssize_t n = ::write(fd, bytes.data() + done, std::min(chunk, bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            std::fprintf(stderr, "module-sim: write: %s\n", std::strerror(errno));
            return false;
        }
        done += static_cast<std::size_t>(n);
        if (gap.count() > 0)
            waitFor(-1, 0, gap);
    }
    return !g_stop;
}

// Sends `size` bytes of noise, made and sent a piece at a time, so that any size can be
// asked for. The noise holds no colon, so it never starts an ASCII frame.
void sendNoise(int fd, std::size_t size)
{
    std::uint32_t x = 0x2545F491u;
    Bytes piece;
    while (size > 0) {
        piece.resize(std::min<std::size_t>(size, 4096));
        for (auto& b : piece) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            const auto low = static_cast<std::uint8_t>(x);
            b = low == ':' ? 0xA5 : low;
        }
        if (!send(fd, piece, std::chrono::milliseconds(0)))
            return;
        size -= piece.size();
    }
}

// A module working on a request: it answers when done, or not at all when stopped.
void processFor(std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (!g_stop && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - std::chrono::steady_clock::now(),
                                                                                 std::chrono::milliseconds(20)));
}

const char* functionName(std::uint8_t function)
{
    switch (function & 0x7F) {
    case ModuleCore::kFunctionReadConfiguration: return "read configuration";
    case ModuleCore::kFunctionWriteConfiguration: return "write configuration";
    case ModuleCore::kFunctionChangePassword: return "change password";
    case ModuleCore::kFunctionWriteClock: return "clock";
    default: return "other";
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::string statePath, linkPath, portDevice;
    std::optional<std::string> passwordText;
    std::optional<unsigned long> deviceId;
    bool verbose = false;
    bool realtime = false;
    Faults faults;
    std::chrono::milliseconds trickleGap{0};
    std::size_t floodSize = 0;
    std::chrono::milliseconds processing{0};
    WorkOptions work;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                cmdline::exitUsage(kProgram, cmdline::missingValue(a));
            return argv[++i];
        };
        // A whole number in range, else a usage error naming option and value.
        auto count = [&](long long max, const char* what) {
            const std::string text = value();
            const auto n = cmdline::number(text, 0, max);
            if (!n)
                cmdline::exitUsage(kProgram, cmdline::badValue(a, text, std::string(what) + ", " + cmdline::range(0, max)));
            return *n;
        };
        if (cmdline::isHelp(a)) {
            usage(stdout);
            return 0;
        }
        if (cmdline::isVersion(a))
            return cmdline::printVersion(kProgram);
        if (a == "--state") statePath = value();
        else if (a == "--password") passwordText = value();
        else if (a == "--device-id") deviceId = static_cast<unsigned long>(count(0xFFFF, "a device ID (decimal or 0x hex)"));
        else if (a == "--link") linkPath = value();
        else if (a == "--port") portDevice = value();
        else if (a == "--verbose") verbose = true;
        else if (a == "--realtime") realtime = true;
        else if (a == "--network") {
            std::string error;
            const std::string setting = value();
            if (!simulation::applyNetworkSetting(work.network, setting, error))
                return cmdline::usageError(kProgram, "--network '" + setting + "': " + error);
        } else if (a == "--iec-classes") {
            const std::string classes = value();
            if (classes != "standard" && classes != "class2")
                return cmdline::usageError(kProgram, cmdline::badValue(a, classes, "class2 or standard"));
            work.iecStandardClasses = classes == "standard";
        }
        else if (a == "--silent") faults.silent = true;
        else if (a == "--ascii-only") faults.asciiOnly = true;
        else if (a == "--corrupt") faults.corruptCheck = true;
        else if (a == "--not-framed") faults.notFramed = true;
        else if (a == "--cut") faults.cutAt = static_cast<std::size_t>(count(65535, "a number of bytes"));
        else if (a == "--trickle") trickleGap = std::chrono::milliseconds(count(60000, "milliseconds"));
        else if (a == "--flood") floodSize = static_cast<std::size_t>(count(100'000'000, "a number of bytes"));
        else if (a == "--answer-after") processing = std::chrono::milliseconds(count(600000, "milliseconds"));
        else
            return cmdline::usageError(kProgram, a.rfind("-", 0) == 0 ? cmdline::unknownOption(a) : cmdline::unexpectedArgument(a));
    }
    if (!portDevice.empty() && !linkPath.empty())
        return cmdline::usageError(kProgram, "--link makes a pseudo-terminal, --port serves a device: not both");

    if (std::string error; realtime && !simulation::enterRealtimePriority(error))
        std::fprintf(stderr,
                     "module-sim: no real-time priority (%s): give it CAP_SYS_NICE (or an rtprio limit), "
                     "else on a busy machine two requests close together may be taken as one\n",
                     error.c_str());

    State state;
    if (!statePath.empty()) {
        std::string error;
        auto loaded = loadState(statePath, error);
        if (!loaded) {
            std::fprintf(stderr, "module-sim: %s\n", error.c_str());
            return 1;
        }
        state = *loaded;
    }
    if (passwordText) {
        state.password = passwordFromText(*passwordText);
        if (!state.password)  // the value itself is never repeated
            return cmdline::usageError(kProgram, "--password: the password has a character outside Windows-1251");
    }
    if (!state.password) {
        // The module has no factory password: the one who starts it chooses it.
        return cmdline::usageError(kProgram, "no password: give --password or a password= line in the --state file");
    }
    if (deviceId)
        state.configuration.deviceId = static_cast<std::uint16_t>(*deviceId);

    SerialPort port;
    std::string portMode = [&] {
        const auto line = workingLine(state.configuration);
        return line ? modeString(*line) : std::string(kIdleMode);
    }();
    std::optional<Pty> pty;
    if (!portDevice.empty()) {
        if (!port.open(portDevice) || !port.setMode(portMode)) {
            const int error = port.openFailure() ? port.openFailure()->error : errno;
            std::fprintf(stderr, "module-sim: cannot open %s at %s: %s\n", portDevice.c_str(), portMode.c_str(),
                         std::strerror(error));
            return 1;
        }
        dropBadCharacters(port.fd());
        pty = Pty{port.fd(), -1, port.devicePath()};
    } else {
        pty = openPty();
    }
    if (!pty) {
        std::fprintf(stderr, "module-sim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    if (!linkPath.empty()) {
        ::unlink(linkPath.c_str());
        if (::symlink(pty->slavePath.c_str(), linkPath.c_str()) != 0) {
            std::fprintf(stderr, "module-sim: %s: %s\n", linkPath.c_str(), std::strerror(errno));
            return 1;
        }
    }

    ModuleCore core(state.configuration, *state.password);
    core.faults() = faults;
    core.startWork(work);
    auto workingMode = [&] {
        const auto line = workingLine(core.configuration());
        return line ? modeString(*line) : std::string(kIdleMode);
    };
    auto store = [&] {
        if (statePath.empty())
            return;
        std::string error;
        if (!saveState(statePath, core.configuration(), core.password(), error))
            std::fprintf(stderr, "module-sim: %s\n", error.c_str());
    };
    core.onChanged = store;
    // The state file is written now, so that one that cannot be written ends the module
    // here rather than losing every later Write.
    if (!statePath.empty()) {
        std::string error;
        if (!saveState(statePath, core.configuration(), core.password(), error)) {
            // The reason without the path of the file written beside it first.
            const std::string reason = error.substr(error.rfind(": ") == std::string::npos ? 0 : error.rfind(": ") + 2);
            std::fprintf(stderr, "module-sim: cannot write the state file %s: %s; give --state a file in a folder "
                                 "that exists and that you can write\n",
                         statePath.c_str(), reason.c_str());
            if (!linkPath.empty())
                ::unlink(linkPath.c_str());
            return 1;
        }
    }

    blockStopSignals();
    auto setPortMode = [&](const std::string& mode) {
        if (portDevice.empty() || portMode == mode)
            return;
        if (!port.setMode(mode))
            std::fprintf(stderr, "module-sim: %s does not take %s\n", portDevice.c_str(), mode.c_str());
        else
            dropBadCharacters(port.fd());
        portMode = mode;
    };
    std::printf("%s\n", pty->slavePath.c_str());
    std::fflush(stdout);
    if (verbose)
        std::fprintf(stderr, "module-sim: at work: %s\n", core.describeWork().c_str());

    std::uint8_t buffer[4096];
    int status = 0;
    while (!g_stop) {
        if (!core.inServiceMode(Clock::now()))
            setPortMode(workingMode());
        short revents = 0;
        if (waitFor(pty->master, POLLIN, std::chrono::milliseconds(200), &revents) <= 0)
            continue;
        if (!portDevice.empty() && (revents & (POLLHUP | POLLERR | POLLNVAL))) {
            std::fprintf(stderr, "module-sim: %s hung up\n", portDevice.c_str());
            status = 1;
            break;
        }
        // A burst is what arrives until the line has been quiet for 3.5 characters (the frame
        // timer of a Modbus RTU slave); its line setting is the one at its start (with
        // --port, the module's own).
        const auto at = Clock::now();
        const LineMode line = portDevice.empty() ? currentLine(pty->master).value_or(LineMode{})
                                                 : parseMode(portMode).value_or(LineMode{});
        simulation::FrameTimer frame(line);
        Bytes burst;
        for (;;) {
            const ssize_t n = ::read(pty->master, buffer, sizeof buffer);
            if (n > 0) {
                burst.insert(burst.end(), buffer, buffer + n);
                frame.arrived(Clock::now());
            }
            if (n <= 0 || !frame.deadline()
                || waitFor(pty->master, POLLIN, *frame.deadline() - Clock::now()) <= 0)
                break;
        }
        if (burst.empty())
            continue;
        const bool zeros = std::all_of(burst.begin(), burst.end(), [](std::uint8_t b) { return b == 0; });
        const int entries = core.entriesRecognised();
        const Bytes answer = core.receive(burst, !portDevice.empty() && zeros ? kSlowEntryLine : line, at);
        if (core.entriesRecognised() != entries && !portDevice.empty()) {
            setPortMode(kServiceMode);
            waitFor(-1, 0, kEntryTurnaround);
        }
        if (verbose && core.lastBurstAtWork()) {
            auto hex = [](const Bytes& bytes) {
                std::string text;
                char pair[4];
                for (std::uint8_t b : bytes) {
                    std::snprintf(pair, sizeof pair, " %02X", b);
                    text += pair;
                }
                return text;
            };
            std::fprintf(stderr, "module-sim: at work <-%s\nmodule-sim: at work ->%s\n", hex(burst).c_str(),
                         answer.empty() ? " (nothing)" : hex(answer).c_str());
        } else if (verbose && core.entriesRecognised() != entries) {
            // The entry's zeros may come in one burst or several, as their pauses fall.
            std::fputs("module-sim: service-mode entry\n", stderr);
        } else if (verbose && burst.size() > 1 && !zeros) {
            std::fprintf(stderr, "module-sim: %zu bytes at %u baud: %s, answered %zu bytes\n", burst.size(),
                         line.baud, burst[0] == ':' ? "ascii" : functionName(burst[1]), answer.size());
        }
        // The two bytes of a service-mode entry answer are no request's answer.
        if (answer.size() > 2)
            processFor(processing);
        if (send(pty->master, answer, trickleGap) && floodSize > 0 && answer.size() > 2)
            sendNoise(pty->master, floodSize);
    }
    if (!linkPath.empty())
        ::unlink(linkPath.c_str());
    return status;
}
