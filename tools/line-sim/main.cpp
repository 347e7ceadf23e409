// line-sim: pseudo-terminals joined as an RS-485 line, a master and one or more devices, each
// with its adapter.
//
// The model (LineModel) does the line; this program runs it on one pseudo-terminal pair per
// side: it reads what each side's program writes, with that side's terminal settings at
// that moment, and writes to each side what the model delivers, when it is due. A side can
// be pulled out (hung up) and put back (a new pseudo-terminal linked at the same path).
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
volatile std::sig_atomic_t g_replug = 0;

void onStop(int) { g_stop = 1; }
void onHangup(int) { g_hangup = 1; }
void onReplug(int) { g_replug = 1; }

void usage(std::FILE* out)
{
    std::fputs(
        "usage: line-sim --a PATH --b PATH [--c PATH ...] [options]\n"
        "\n"
        "Joins pseudo-terminals as an RS-485 line, one per side with an adapter each, and\n"
        "links them at the paths: side a (the master, by custom) and b, and further devices\n"
        "on the same line as c, d, ... up to z (RS-485 is multi-drop). Characters take the\n"
        "line time of the sending side's settings (speed and stop bits from its terminal;\n"
        "parity and data bits from --mode, since a pseudo-terminal cannot hold them); every\n"
        "other side hears them, and a receiver with other settings decodes what a real one\n"
        "would (other bytes, framing and parity errors, breaks); sides sending at once\n"
        "collide (the line is low wherever any of them drives it low). The slave paths of\n"
        "the sides are printed on the first lines, one a line, a first.\n"
        "\n"
        "  --a PATH, --b PATH    make PATH a symbolic link to that side's pseudo-terminal\n"
        "  --c PATH, --d PATH, ...\n"
        "                        further devices on the line, up to --z, without gaps\n"
        "  --mode-a MODE, --mode-b MODE, --mode-c MODE, ...\n"
        "                        the side's framing while its terminal is at MODE's speed,\n"
        "                        e.g. 19200,E,8,1 (repeat for other speeds)\n"
        "  --adapter-a KIND, --adapter-b KIND, --adapter-c KIND, ...\n"
        "                        how the side's adapter hands bytes over: ideal (default),\n"
        "                        ftdi, cp210x, ch340, uart\n"
        "  --latency MS          latency timer of the ftdi adapters, 1..255 (default 16)\n"
        "  --latency-a MS, --latency-b MS, ...\n"
        "                        the same for that side's adapter alone\n"
        "  --trigger N           receive FIFO trigger level of the uart adapters: 1, 4, 8,\n"
        "                        14 (default 8)\n"
        "  --trigger-a N, --trigger-b N, ...\n"
        "                        the same for that side's adapter alone\n"
        "  --echo a|b|...        that side's adapter hears its own sending (repeatable)\n"
        "  --noise RATE          a glitch after a character, with this chance per character\n"
        "  --drop RATE           a character lost, with this chance\n"
        "  --flip RATE           one data bit of a character inverted, with this chance\n"
        "  --seed N              seed of the faults (default 1)\n"
        "  --hangup a|b|...      the side that SIGUSR1 (or --after) hangs up as a pulled\n"
        "                        adapter does (default a; repeatable: all of them at once)\n"
        "  --after MS            hang those sides up MS milliseconds after the start\n"
        "  --replug-after MS     put a hung-up side back MS milliseconds after it was pulled:\n"
        "                        a new pseudo-terminal linked at the same path, its device\n"
        "                        printed on a line of its own; SIGUSR2 puts back every\n"
        "                        hung-up side at once\n"
        "  --realtime            run at the lowest real-time priority (SCHED_FIFO 1) where\n"
        "                        allowed, so that a loaded machine does not delay the hand-overs\n"
        "  --verbose             every character (time, side, settings, gap before it) and\n"
        "                        every hand-over on standard error\n"
        "  --help                this text\n"
        "  --version             the program's name and version\n"
        "\n"
        "A hung-up side's link is removed until it is put back, as the by-id link of a pulled\n"
        "adapter is. At the end (SIGINT, SIGTERM) a summary of characters, collisions and\n"
        "faults goes to standard error.\n",
        out);
}

[[noreturn]] void wrongUsage(const std::string& message)
{
    cmdline::exitUsage("line-sim", message);
}

std::optional<Side> sideNamed(std::string_view text)
{
    if (text.size() == 1 && text[0] >= 'a' && text[0] < 'a' + kMaxSides)
        return sideAt(text[0] - 'a');
    return std::nullopt;
}

// "--adapter-c" with prefix "--adapter-": side c.
std::optional<Side> sideOfOption(std::string_view arg, std::string_view prefix)
{
    if (!arg.starts_with(prefix))
        return std::nullopt;
    return sideNamed(arg.substr(prefix.size()));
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
    std::optional<Nanos> hungUpAt;  // when, if it is to be put back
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

void hangUp(PtySide& side, Side which, Nanos now)
{
    if (side.hungUp)
        return;
    // Closing the last master descriptor hangs the terminal up: its users see POLLHUP, reads
    // end, ioctls and writes fail with EIO, and the device node goes, as a pulled USB
    // adapter's does. Its link goes too, as udev removes a pulled adapter's: left behind, it
    // could come to point at another program's new pseudo-terminal of the same number.
    ::close(side.master);
    ::close(side.slaveHold);
    ::unlink(side.link.c_str());
    side.master = side.slaveHold = -1;
    side.hungUp = true;
    side.hungUpAt = now;
    std::fprintf(stderr, "line-sim: side %c hung up\n", name(which));
}

// A side put back: a new pseudo-terminal (fresh settings, as a newly plugged adapter has)
// linked at the same path; its device goes to standard output, which tests wait for.
bool plugIn(PtySide& side, Side which, LineModel& line)
{
    if (!side.hungUp)
        return true;
    if (!openSide(side)) {
        std::fprintf(stderr, "line-sim: cannot make a new pseudo-terminal for side %c at %s: %s\n", name(which),
                     side.link.c_str(), std::strerror(errno));
        return false;
    }
    side.hungUp = false;
    side.hungUpAt.reset();
    line.resetAdapter(which);
    std::fprintf(stderr, "line-sim: side %c put back at %s (%s)\n", name(which), side.link.c_str(),
                 side.slavePath.c_str());
    std::printf("%s\n", side.slavePath.c_str());
    std::fflush(stdout);
    return true;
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
    std::vector<PtySide> sides(kMaxSides);
    LineOptions options;
    options.adapter.resize(kMaxSides);
    options.echo.resize(kMaxSides);
    std::optional<long> latency, trigger;                        // for every side
    std::vector<std::optional<long>> sideLatency(kMaxSides), sideTrigger(kMaxSides);
    std::vector<Side> hangupSides;
    // Milliseconds from the start to the hang-up, and from a hang-up to putting back; -1: none.
    long hangupAfter = -1, replugAfter = -1;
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
                wrongUsage(cmdline::badValue(arg, v, "a side's letter, a to z"));
            return *s;
        };
        if (cmdline::isHelp(arg)) {
            usage(stdout);
            return 0;
        } else if (cmdline::isVersion(arg)) {
            return cmdline::printVersion("line-sim");
        } else if (const auto side = sideOfOption(arg, "--")) {
            sides[index(*side)].link = value();
        } else if (const auto side = sideOfOption(arg, "--mode-")) {
            const char* v = value();
            const auto mode = parseMode(v);
            if (!mode || mode->dataBits < 5 || mode->dataBits > 8)
                wrongUsage(cmdline::badValue(arg, v, "a mode such as 19200,E,8,1"));
            sides[index(*side)].modes.push_back(*mode);
        } else if (const auto side = sideOfOption(arg, "--adapter-")) {
            const char* v = value();
            const auto kind = adapterNamed(v);
            if (!kind)
                wrongUsage(cmdline::badValue(arg, v, "ideal, ftdi, cp210x, ch340 or uart"));
            options.adapter[index(*side)].kind = *kind;
        } else if (arg == "--latency" || arg.starts_with("--latency-")) {
            const auto side = sideOfOption(arg, "--latency-");
            if (arg != "--latency" && !side)
                wrongUsage(cmdline::unknownOption(arg));
            (side ? sideLatency[index(*side)] : latency) = number(arg, value(), 1, 255);
        } else if (arg == "--trigger" || arg.starts_with("--trigger-")) {
            const auto side = sideOfOption(arg, "--trigger-");
            if (arg != "--trigger" && !side)
                wrongUsage(cmdline::unknownOption(arg));
            const long n = number(arg, value(), 1, 14);
            if (n != 1 && n != 4 && n != 8 && n != 14)
                wrongUsage(cmdline::badValue(arg, std::to_string(n), "1, 4, 8 or 14"));
            (side ? sideTrigger[index(*side)] : trigger) = n;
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
            hangupSides.push_back(sideValue());
        } else if (arg == "--after") {
            hangupAfter = number(arg, value(), 0, 86'400'000);
        } else if (arg == "--replug-after") {
            replugAfter = number(arg, value(), 0, 86'400'000);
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
    int count = 2;
    while (count < kMaxSides && !sides[count].link.empty())
        ++count;
    for (int s = count; s < kMaxSides; ++s)
        if (!sides[s].link.empty())
            wrongUsage("option " + cmdline::quoted(std::string("--") + name(sideAt(s))) + " without "
                       + cmdline::quoted(std::string("--") + name(sideAt(count)))
                       + ": name the sides a, b, c, ... without a gap");
    auto checkSide = [count](Side s, const char* what) {
        if (index(s) >= count)
            wrongUsage(std::string(what) + " names side " + name(s) + ", which has no path: give --" + name(s) + " PATH");
    };
    for (int s = count; s < kMaxSides; ++s) {
        if (!sides[s].modes.empty())
            checkSide(sideAt(s), "--mode");
        if (options.adapter[s].kind != AdapterKind::Ideal)
            checkSide(sideAt(s), "--adapter");
        if (options.echo[s])
            checkSide(sideAt(s), "--echo");
        if (sideLatency[s] || sideTrigger[s])
            checkSide(sideAt(s), "--latency or --trigger");
    }
    if (hangupSides.empty())
        hangupSides.push_back(Side::A);
    for (Side s : hangupSides)
        checkSide(s, "--hangup");
    sides.resize(count);
    options.adapter.resize(count);
    options.echo.resize(count);
    for (int s = 0; s < count; ++s) {
        if (const auto ms = sideLatency[s] ? sideLatency[s] : latency)
            options.adapter[s].latency = *ms * kMillisecond;
        if (const auto n = sideTrigger[s] ? sideTrigger[s] : trigger)
            options.adapter[s].trigger = static_cast<int>(*n);
    }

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

    // SIGINT, SIGTERM, SIGUSR1 and SIGUSR2 are let through only inside ppoll, so that none is
    // missed between a check of the flags and the wait.
    sigset_t blocked, waitMask;
    sigemptyset(&blocked);
    for (int sig : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2})
        sigaddset(&blocked, sig);
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    for (int sig : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2})
        sigdelset(&waitMask, sig);
    struct sigaction stop {};
    stop.sa_handler = onStop;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    struct sigaction hang {};
    hang.sa_handler = onHangup;
    sigaction(SIGUSR1, &hang, nullptr);
    struct sigaction replug {};
    replug.sa_handler = onReplug;
    sigaction(SIGUSR2, &replug, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto now = [&] { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count(); };

    LineModel line(options, [&sides](Side s) { return settingsOf(sides[index(s)]); });
    if (verbose)
        line.onCharacter = logCharacter;

    for (const auto& side : sides)
        std::printf("%s\n", side.slavePath.c_str());
    std::fflush(stdout);

    std::vector<std::uint8_t> buffer(4096);
    std::vector<pollfd> fds(sides.size());
    std::vector<std::uint64_t> written(sides.size());  // bytes handed over to each side's program
    while (!g_stop) {
        if (g_hangup || (hangupAfter >= 0 && now() >= hangupAfter * kMillisecond)) {
            for (Side s : hangupSides)
                hangUp(sides[index(s)], s, now());
            g_hangup = 0;
            hangupAfter = -1;
        }
        for (int s = 0; s < count; ++s) {
            PtySide& side = sides[s];
            const bool due = replugAfter >= 0 && side.hungUpAt && now() >= *side.hungUpAt + replugAfter * kMillisecond;
            if (side.hungUp && (g_replug || due) && !plugIn(side, sideAt(s), line))
                side.hungUpAt.reset();  // said why; SIGUSR2 may try again
        }
        g_replug = 0;

        for (const Delivery& d : line.advance(now())) {
            PtySide& to = sides[index(d.to)];
            if (verbose)
                std::fprintf(stderr, "%12.3f ms   >%c  %zu bytes handed over (%s)\n", ms(d.at), name(d.to),
                             d.bytes.size(), adapterName(options.adapter[index(d.to)].kind));
            // A pulled adapter's UART still hears the line; nothing reaches its computer.
            if (!to.hungUp && writeAll(to.master, d.bytes))
                written[index(d.to)] += d.bytes.size();
        }

        for (int s = 0; s < count; ++s)
            fds[s] = {sides[s].hungUp ? -1 : sides[s].master, POLLIN, 0};
        std::optional<Nanos> wake = line.nextEvent();
        auto wakeBy = [&wake](Nanos t) { wake = std::min(wake.value_or(t), t); };
        if (hangupAfter >= 0)
            wakeBy(hangupAfter * kMillisecond);
        for (const auto& side : sides)
            if (replugAfter >= 0 && side.hungUpAt)
                wakeBy(*side.hungUpAt + replugAfter * kMillisecond);
        timespec timeout{1, 0};
        if (wake) {
            const Nanos left = std::max<Nanos>(0, *wake - now());
            timeout = {static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
        }
        const int ready = ::ppoll(fds.data(), fds.size(), &timeout, &waitMask);
        if (ready <= 0)
            continue;
        const Nanos at = now();
        for (int s = 0; s < count; ++s) {
            if (!(fds[s].revents & POLLIN))
                continue;
            const ssize_t n = ::read(sides[s].master, buffer.data(), buffer.size());
            if (n <= 0)
                continue;
            line.send(sideAt(s), std::span(buffer.data(), static_cast<std::size_t>(n)), settingsOf(sides[s]), at);
        }
    }

    // "a sent 8 characters, b sent 49; a received 49 (49 bytes handed over), b received 8 (...)"
    const LineStats& st = line.stats();
    auto u = [](std::uint64_t n) { return static_cast<unsigned long long>(n); };
    std::string summary = "line-sim: ";
    char text[256];
    for (int s = 0; s < count; ++s) {
        std::snprintf(text, sizeof text, "%s%c sent %llu%s", s ? ", " : "", name(sideAt(s)), u(st.sent[s]),
                      s ? "" : " characters");
        summary += text;
    }
    for (int s = 0; s < count; ++s) {
        std::snprintf(text, sizeof text, "%s%c received %llu (%llu bytes handed over)", s ? ", " : "; ",
                      name(sideAt(s)), u(st.received[s]), u(written[s]));
        summary += text;
    }
    std::snprintf(text, sizeof text,
                  "; %llu collisions, %llu framing errors, %llu parity errors, %llu breaks; injected: %llu dropped, "
                  "%llu flipped, %llu noise\n",
                  u(st.collisions), u(st.framingErrors), u(st.parityErrors), u(st.breaks), u(st.drops), u(st.flips),
                  u(st.noise));
    summary += text;
    std::fputs(summary.c_str(), stderr);
    for (auto& side : sides)
        ::unlink(side.link.c_str());
    return 0;
}
