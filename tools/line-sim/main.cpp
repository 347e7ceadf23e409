// line-sim: two pseudo-terminals joined as an RS-485 line with an adapter at each end.
//
// The model (LineModel) does the line; this program runs it on two pseudo-terminal pairs:
// it reads what each side's program writes, with that side's terminal settings at that
// moment, and writes to each side what the model delivers, when it is due.
#include "LineModel.h"

#include "cli/CommandLine.h"
#include "serial/DriverSettings.h"
#include "serial/LineMode.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace linesim;

namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_hangup = 0;

void onStop(int) { g_stop = 1; }
void onHangup(int) { g_hangup = 1; }

void usage(std::FILE* out)
{
    std::fputs(
        "usage: line-sim --a PATH --b PATH [options]\n"
        "\n"
        "Joins two pseudo-terminals as an RS-485 line with an adapter at each end, and links\n"
        "them at the two paths. Characters take the line time of the sending side's settings\n"
        "(speed and stop bits from its terminal; parity and data bits from --mode, since a\n"
        "pseudo-terminal cannot hold them); a receiver with other settings decodes what a\n"
        "real one would (other bytes, framing and parity errors, breaks); both sides sending\n"
        "at once collide. The slave paths of a and b are printed on the first two lines.\n"
        "\n"
        "  --a PATH, --b PATH    make PATH a symbolic link to that side's pseudo-terminal\n"
        "  --mode-a MODE, --mode-b MODE\n"
        "                        the side's framing while its terminal is at MODE's speed,\n"
        "                        e.g. 19200,E,8,1 (repeat for other speeds)\n"
        "  --adapter-a KIND, --adapter-b KIND\n"
        "                        how the side's adapter hands bytes over: ideal (default),\n"
        "                        ftdi, cp210x, ch340, uart\n"
        "  --latency MS          latency timer of an ftdi adapter, 1..255 (default 16)\n"
        "  --trigger N           receive FIFO trigger level of a uart adapter: 1, 4, 8, 14\n"
        "                        (default 8)\n"
        "  --echo a|b            that side's adapter hears its own sending (repeatable)\n"
        "  --noise RATE          a glitch after a character, with this chance per character\n"
        "  --drop RATE           a character lost, with this chance\n"
        "  --flip RATE           one data bit of a character inverted, with this chance\n"
        "  --seed N              seed of the faults (default 1)\n"
        "  --hangup a|b          the side that SIGUSR1 (or --after) hangs up as a pulled\n"
        "                        adapter does (default a)\n"
        "  --after MS            hang that side up MS milliseconds after the start\n"
        "  --realtime            run at the lowest real-time priority (SCHED_FIFO 1) where\n"
        "                        allowed, so that a loaded machine does not delay the hand-overs\n"
        "  --verbose             every character (time, side, settings, gap before it) and\n"
        "                        every hand-over on standard error\n"
        "  --help                this text\n"
        "  --version             the program's name and version\n"
        "\n"
        "At the end (SIGINT, SIGTERM) a summary of characters, collisions and faults goes to\n"
        "standard error.\n",
        out);
}

[[noreturn]] void wrongUsage(const std::string& message)
{
    cmdline::exitUsage("line-sim", message);
}

std::optional<Side> sideNamed(std::string_view text)
{
    if (text == "a")
        return Side::A;
    if (text == "b")
        return Side::B;
    return std::nullopt;
}

double rate(const std::string& option, const char* text)
{
    char* end = nullptr;
    const double r = std::strtod(text, &end);
    if (!*text || *end || !(r >= 0.0 && r <= 1.0))
        wrongUsage(cmdline::badValue(option, text, "a chance from 0 to 1"));
    return r;
}

long number(const std::string& option, const char* text, long low, long high)
{
    const auto n = cmdline::number(text, low, high);
    if (!n)
        wrongUsage(cmdline::badValue(option, text, cmdline::range(low, high)));
    return static_cast<long>(*n);
}

struct PtySide {
    int master = -1;
    int slaveHold = -1;  // keeps the terminal alive between the users' opens
    std::string slavePath;
    std::string link;
    std::vector<LineMode> modes;
    bool hungUp = false;
};

bool openSide(PtySide& side)
{
    side.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (side.master < 0 || grantpt(side.master) != 0 || unlockpt(side.master) != 0)
        return false;
    const char* name = ptsname(side.master);
    if (!name)
        return false;
    side.slavePath = name;
    side.slaveHold = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (side.slaveHold < 0)
        return false;
    termios raw{};
    if (tcgetattr(side.slaveHold, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(side.slaveHold, TCSANOW, &raw);
    }
    ::unlink(side.link.c_str());
    return ::symlink(side.slavePath.c_str(), side.link.c_str()) == 0;
}

// The side's settings now: speed and stop bits from its terminal (read through the master),
// the odd and mark/space flags that survive on a pseudo-terminal, and a --mode for that speed.
Framing settingsOf(const PtySide& side)
{
    Framing f;
    DriverSettings ds;
    if (side.hungUp || !readDriverSettings(side.master, ds))
        return f;
    const DriverLine line = describe(ds);
    if (line.baud != 0)
        f.baud = line.baud;
    f.stopBits = line.twoStopBits ? StopBits::Two : StopBits::One;
    if (line.markSpace)
        f.parity = line.parityOdd ? Parity::Mark : Parity::Space;
    else if (line.parityOdd)
        f.parity = Parity::Odd;
    for (const LineMode& m : side.modes) {
        if (m.baud == f.baud) {
            f.parity = m.parity;
            f.dataBits = m.dataBits;
            f.stopBits = m.stopBits;
        }
    }
    f.input.checkParity = (ds.iflag & INPCK) != 0;
    f.input.ignoreErrors = (ds.iflag & IGNPAR) != 0;
    f.input.markErrors = (ds.iflag & PARMRK) != 0;
    f.input.ignoreBreak = (ds.iflag & IGNBRK) != 0;
    f.input.breakSignals = (ds.iflag & BRKINT) != 0;
    return f;
}

double ms(Nanos t) { return static_cast<double>(t) / 1e6; }

void logCharacter(const CharacterEvent& e)
{
    if (e.kind == CharacterEvent::Kind::Sent) {
        std::fprintf(stderr, "%12.3f ms  %c>   %02X  %-12s gap %8.3f ms%s%s%s%s\n", ms(e.at), name(e.side), e.byte,
                     e.framing.text().c_str(), ms(e.gap), e.collided ? "  collision" : "", e.dropped ? "  dropped" : "",
                     e.flipped ? "  flipped" : "", e.noise ? "  noise after" : "");
    } else if (e.framingError || e.parityError) {
        std::fprintf(stderr, "%12.3f ms   >%c  %02X  %-12s %s\n", ms(e.at), name(e.side), e.byte,
                     e.framing.text().c_str(),
                     e.isBreak ? "break" : e.framingError ? "framing error" : "parity error");
    }
}

void hangUp(PtySide& side, Side which)
{
    if (side.hungUp)
        return;
    // Closing the last master descriptor hangs the terminal up: its users see POLLHUP, reads
    // end, ioctls and writes fail with EIO, and the device node goes, as a pulled USB
    // adapter's does.
    ::close(side.master);
    ::close(side.slaveHold);
    side.master = side.slaveHold = -1;
    side.hungUp = true;
    std::fprintf(stderr, "line-sim: side %c hung up\n", name(which));
}

bool writeAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0)
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::array<PtySide, 2> sides;
    LineOptions options;
    Side hangupSide = Side::A;
    std::optional<long> hangupAfter;
    bool verbose = false;
    bool realtime = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                wrongUsage(cmdline::missingValue(arg));
            return argv[++i];
        };
        auto sideValue = [&]() {
            const char* v = value();
            const auto s = sideNamed(v);
            if (!s)
                wrongUsage(cmdline::badValue(arg, v, "a or b"));
            return *s;
        };
        if (cmdline::isHelp(arg)) {
            usage(stdout);
            return 0;
        } else if (cmdline::isVersion(arg)) {
            return cmdline::printVersion("line-sim");
        } else if (arg == "--a" || arg == "--b") {
            sides[arg == "--a" ? 0 : 1].link = value();
        } else if (arg == "--mode-a" || arg == "--mode-b") {
            const char* v = value();
            const auto mode = parseMode(v);
            if (!mode || mode->dataBits < 5 || mode->dataBits > 8)
                wrongUsage(cmdline::badValue(arg, v, "a mode such as 19200,E,8,1"));
            sides[arg == "--mode-a" ? 0 : 1].modes.push_back(*mode);
        } else if (arg == "--adapter-a" || arg == "--adapter-b") {
            const char* v = value();
            const auto kind = adapterNamed(v);
            if (!kind)
                wrongUsage(cmdline::badValue(arg, v, "ideal, ftdi, cp210x, ch340 or uart"));
            options.adapter[arg == "--adapter-a" ? 0 : 1].kind = *kind;
        } else if (arg == "--latency") {
            const long n = number(arg, value(), 1, 255);
            for (auto& a : options.adapter)
                a.latency = n * kMillisecond;
        } else if (arg == "--trigger") {
            const long n = number(arg, value(), 1, 14);
            if (n != 1 && n != 4 && n != 8 && n != 14)
                wrongUsage(cmdline::badValue(arg, std::to_string(n), "1, 4, 8 or 14"));
            for (auto& a : options.adapter)
                a.trigger = static_cast<int>(n);
        } else if (arg == "--echo") {
            options.echo[index(sideValue())] = true;
        } else if (arg == "--noise") {
            options.noiseRate = rate(arg, value());
        } else if (arg == "--drop") {
            options.dropRate = rate(arg, value());
        } else if (arg == "--flip") {
            options.flipRate = rate(arg, value());
        } else if (arg == "--seed") {
            options.seed = static_cast<std::uint64_t>(number(arg, value(), 0, 0x7FFFFFFF));
        } else if (arg == "--hangup") {
            hangupSide = sideValue();
        } else if (arg == "--after") {
            hangupAfter = number(arg, value(), 0, 86'400'000);
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "--realtime") {
            realtime = true;
        } else {
            wrongUsage(arg.rfind("-", 0) == 0 ? cmdline::unknownOption(arg) : cmdline::unexpectedArgument(arg));
        }
    }
    if (sides[0].link.empty() || sides[1].link.empty())
        wrongUsage("both --a PATH and --b PATH are needed");

    if (realtime) {
        // A woken line-sim that waits behind other programs for its turn would hand bytes
        // over late, and a gap that no adapter made would split a frame.
        const sched_param lowest{sched_get_priority_min(SCHED_FIFO)};
        if (sched_setscheduler(0, SCHED_FIFO, &lowest) != 0)
            std::fprintf(stderr, "line-sim: no real-time priority (%s); hand-overs may come late on a busy machine\n",
                         std::strerror(errno));
    }

    for (auto& side : sides) {
        if (!openSide(side)) {
            std::fprintf(stderr, "line-sim: cannot make the pseudo-terminal for %s: %s\n", side.link.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    // SIGINT, SIGTERM and SIGUSR1 are let through only inside ppoll, so that none is missed
    // between a check of the flags and the wait.
    sigset_t blocked, waitMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGUSR1);
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGUSR1);
    struct sigaction stop {};
    stop.sa_handler = onStop;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    struct sigaction hang {};
    hang.sa_handler = onHangup;
    sigaction(SIGUSR1, &hang, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto now = [&] { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count(); };

    LineModel line(options, [&sides](Side s) { return settingsOf(sides[index(s)]); });
    if (verbose)
        line.onCharacter = logCharacter;

    std::printf("%s\n%s\n", sides[0].slavePath.c_str(), sides[1].slavePath.c_str());
    std::fflush(stdout);

    std::vector<std::uint8_t> buffer(4096);
    while (!g_stop) {
        if (g_hangup || (hangupAfter && now() >= *hangupAfter * kMillisecond)) {
            hangUp(sides[index(hangupSide)], hangupSide);
            g_hangup = 0;
            hangupAfter.reset();
        }

        for (const Delivery& d : line.advance(now())) {
            PtySide& to = sides[index(d.to)];
            if (verbose)
                std::fprintf(stderr, "%12.3f ms   >%c  %zu bytes handed over (%s)\n", ms(d.at), name(d.to),
                             d.bytes.size(), adapterName(options.adapter[index(d.to)].kind));
            if (!to.hungUp)
                writeAll(to.master, d.bytes);
        }

        std::array<pollfd, 2> fds{};
        for (int s = 0; s < 2; ++s)
            fds[s] = {sides[s].hungUp ? -1 : sides[s].master, POLLIN, 0};
        std::optional<Nanos> wake = line.nextEvent();
        if (hangupAfter)
            wake = std::min(wake.value_or(*hangupAfter * kMillisecond), *hangupAfter * kMillisecond);
        timespec timeout{1, 0};
        if (wake) {
            const Nanos left = std::max<Nanos>(0, *wake - now());
            timeout = {static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
        }
        const int ready = ::ppoll(fds.data(), fds.size(), &timeout, &waitMask);
        if (ready <= 0)
            continue;
        const Nanos at = now();
        for (int s = 0; s < 2; ++s) {
            if (!(fds[s].revents & POLLIN))
                continue;
            const ssize_t n = ::read(sides[s].master, buffer.data(), buffer.size());
            if (n <= 0)
                continue;
            line.send(static_cast<Side>(s), std::span(buffer.data(), static_cast<std::size_t>(n)),
                      settingsOf(sides[s]), at);
        }
    }

    const LineStats& st = line.stats();
    std::fprintf(stderr,
                 "line-sim: a sent %llu characters, b sent %llu; a received %llu (%llu bytes handed over), "
                 "b received %llu (%llu bytes handed over); %llu collisions, %llu framing errors, "
                 "%llu parity errors, %llu breaks; injected: %llu dropped, %llu flipped, %llu noise\n",
                 static_cast<unsigned long long>(st.sent[0]), static_cast<unsigned long long>(st.sent[1]),
                 static_cast<unsigned long long>(st.received[0]), static_cast<unsigned long long>(st.delivered[0]),
                 static_cast<unsigned long long>(st.received[1]), static_cast<unsigned long long>(st.delivered[1]),
                 static_cast<unsigned long long>(st.collisions), static_cast<unsigned long long>(st.framingErrors),
                 static_cast<unsigned long long>(st.parityErrors), static_cast<unsigned long long>(st.breaks),
                 static_cast<unsigned long long>(st.drops), static_cast<unsigned long long>(st.flips),
                 static_cast<unsigned long long>(st.noise));
    for (auto& side : sides)
        ::unlink(side.link.c_str());
    return 0;
}
