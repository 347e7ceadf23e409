/*
 * Parses the IEC station's --iec-* command-line options into an IecStationConfig and serves a
 * station on the master side of a pseudo-terminal. serveIec polls the descriptor, passes each
 * chunk read to the station, waits out the configured line delay and writes the answer back in
 * full. It checks the stop flag between polls, so the caller sets stop to end serving.
 */
#include "iec_serve.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <thread>

#include "serial/TimeSource.h"

namespace transducersim {

namespace {

// Parses an option's value within [min, max], with "0x" for hex.
bool number(const char* text, long min, long max, long& out)
{
    // A null text means the option was the last argument, with no value after it.
    if (!text)
        return false;
    const std::string s(text);
    const int base = s.rfind("0x", 0) == 0 ? 16 : 10;
    const char* first = s.c_str() + (base == 16 ? 2 : 0);
    const auto [end, ec] = std::from_chars(first, s.c_str() + s.size(), out, base);
    return ec == std::errc() && end == s.c_str() + s.size() && out >= min && out <= max;
}

// Writes the whole buffer, continuing after partial writes.
bool writeAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A write cut short by a signal is retried, not treated as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        // Any other error, or a write of zero bytes, gives up and returns false, leaving part of
        // the answer unsent.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

const char* iecUsage()
{
    return "IEC 60870-5-101 controlled station (unbalanced), with --protocol iec:\n"
           "  --iec-address N          link and common address (default 1)\n"
           "  --iec-address-size 1|2   octets of the link and common address (default 1)\n"
           "  --iec-object-size 1..3   octets of the information object address (default 2)\n"
           "  --iec-cause-size 1|2     octets of the cause of transmission (default 1)\n"
           "  --iec-type 9|10|21|143   ASDU type of the measured values (default 9)\n"
           "  --iec-objects N          N objects at addresses 1..N, values 1000, 2000, ...;\n"
           "                           the first half in group 1, the rest in group 2 (default 8)\n"
           "  --iec-own-addresses      each object with its own address (default: in sequence)\n"
           "  --iec-e5                 answer 0xE5 in place of an ACK or \"no data\" frame\n"
           "  --iec-no-pn              negative confirmations without the P/N bit\n"
           "  --iec-spontaneous        class 2 polls with nothing queued get a changed value\n"
           "  --iec-line-delay MS      simulated one-way line delay (default 0)\n";
}

// Flags return 1 and valued options return 2 even when the value is bad. The caller can then step
// over the value and read error instead.
int applyIecOption(IecStationConfig& config, const std::string& name, const char* value, std::string& error)
{
    long n = 0;
    // On failure, names the option and its range, for example "--iec-address-size wants a number
    // from 1 to 2".
    auto need = [&](long min, long max) {
        if (number(value, min, max, n))
            return true;
        error = name + " wants a number from " + std::to_string(min) + " to " + std::to_string(max);
        return false;
    };
    if (name == "--iec-own-addresses") {
        config.sequence = false;
        return 1;
    }
    if (name == "--iec-e5") {
        config.singleCharacter = true;
        return 1;
    }
    if (name == "--iec-no-pn") {
        config.negativeBit = false;
        return 1;
    }
    if (name == "--iec-spontaneous") {
        config.spontaneous = true;
        return 1;
    }
    if (name == "--iec-address") {
        if (need(0, 0xFFFF))
            config.linkAddress = static_cast<std::uint16_t>(n);
        return 2;
    }
    if (name == "--iec-address-size") {
        if (need(1, 2))
            config.addressSize = static_cast<int>(n);
        return 2;
    }
    if (name == "--iec-object-size") {
        if (need(1, 3))
            config.objectAddressSize = static_cast<int>(n);
        return 2;
    }
    if (name == "--iec-cause-size") {
        if (need(1, 2))
            config.causeSize = static_cast<int>(n);
        return 2;
    }
    if (name == "--iec-type") {
        if (need(0, 255) && n != 9 && n != 10 && n != 21 && n != 143)
            error = "--iec-type wants 9, 10, 21 or 143";
        else
            config.type = static_cast<std::uint8_t>(n);
        return 2;
    }
    if (name == "--iec-objects") {
        if (need(1, 255)) {
            config.objects.clear();
            // Same layout as the iec protocol's objects= setting: addresses 1..n, values
            // 1000·(k+1), and the first (n+1)/2 objects in group 1.
            for (long k = 0; k < n; ++k)
                config.objects.push_back({static_cast<std::uint32_t>(k + 1), static_cast<std::int16_t>(1000 * (k + 1)),
                                          static_cast<std::uint8_t>(k < (n + 1) / 2 ? 1 : 2)});
        }
        return 2;
    }
    if (name == "--iec-line-delay") {
        if (need(0, 1000))
            config.lineDelay = std::chrono::milliseconds(n);
        return 2;
    }
    // 0 tells the caller the option is not an IEC option, so it can try other parsers.
    return 0;
}

void serveIec(int masterFd, IecStation& station, const volatile std::sig_atomic_t& stop, bool verbose)
{
    std::uint8_t buffer[512];
    // stop is checked once per turn, so it takes effect within about one poll timeout.
    while (!stop) {
        pollfd watch{masterFd, POLLIN, 0};
        // The 100 ms timeout bounds how long a set stop waits. Timeouts and poll errors both just
        // loop again.
        const int ready = ::poll(&watch, 1, 100);
        if (ready <= 0)
            continue;
        // Events other than POLLIN, such as a hang-up when no one holds the slave side open, would
        // make poll return at once. The 10 ms sleep keeps this loop from spinning.
        if (!(watch.revents & POLLIN)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Reads at most 512 bytes at a time. The station handles a frame split across several
        // reads.
        const ssize_t n = ::read(masterFd, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        // An empty answer means the bytes did not complete a request needing a reply, so nothing
        // is written.
        const std::vector<std::uint8_t> answer = station.receive(buffer, static_cast<std::size_t>(n));
        if (answer.empty())
            continue;
        // The delay holds the whole loop, which serves a single master, so it acts as the line's
        // one-way time.
        if (station.config().lineDelay.count() > 0)
            realTime().sleep(station.config().lineDelay);
        // A failed write is reported only with verbose; serving continues with the next poll
        // either way.
        if (!writeAll(masterFd, answer) && verbose)
            std::perror("transducer-sim: write");
        if (verbose)
            std::fprintf(stderr, "iec: %zd octets in, %zu out, %zu queued\n", n, answer.size(), station.queuedAsdus());
    }
}

}  // namespace transducersim
