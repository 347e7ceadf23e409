// line-sim's line model with fuzzed settings (two to four sides, adapters, latency, FIFO
// trigger, echo, noise, drop and flip rates, seed) and fuzzed traffic: the sides send fuzzed
// bytes at fuzzed moments and framings (speed, data bits, parity, stop bits, input flags),
// change their framing, and the line is advanced at fuzzed moments. Every hand-over is due
// by the time the line was run to, in time order, and counted in the statistics; nothing
// waits that was due; and on a clean line of two sides (no faults, no echo, one framing on
// both sides throughout, no collision) each side reads exactly what the other sent.
#include "FuzzInput.h"
#include "LineModel.h"

#include <algorithm>
#include <array>
#include <cstdlib>

using namespace linesim;

namespace {

constexpr std::uint64_t kMaxCharacters = 160;

Framing framingOf(FuzzInput& in)
{
    static constexpr std::uint32_t kBauds[] = {300, 1200, 2400, 4800, 9600, 14400, 19200, 38400,
                                               57600, 76800, 115200, 230400, 460800, 921600, 4000000};
    static constexpr Parity kParities[] = {Parity::None, Parity::Even, Parity::Odd, Parity::Mark, Parity::Space};
    static constexpr StopBits kStops[] = {StopBits::One, StopBits::OneAndHalf, StopBits::Two};
    Framing f;
    const std::uint8_t speed = in.byte();
    // Mostly a standard speed; else any from 50 baud up.
    f.baud = speed < 0xF0 ? kBauds[speed % std::size(kBauds)] : 50u + in.word() * 61u;
    const std::uint8_t shape = in.byte();
    f.dataBits = 5 + (shape & 3);
    f.parity = kParities[(shape >> 2) % std::size(kParities)];
    f.stopBits = kStops[(shape >> 5) % std::size(kStops)];
    const std::uint8_t flags = in.byte();
    f.input = {(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, (flags & 8) != 0, (flags & 16) != 0};
    return f;
}

double rateOf(std::uint8_t b)
{
    // Zero more often than not: a clean line is half the interest.
    return b < 0x80 ? 0.0 : (b - 0x80) / 127.0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    LineOptions options;
    const std::uint8_t adapters = in.byte();
    // Inputs whose first byte is below 25 keep the two sides they were saved with.
    const int n = 2 + (adapters / 25) % 3;
    options.adapter.resize(static_cast<std::size_t>(n));
    for (int s = 0; s < n; ++s)
        options.adapter[s].kind = static_cast<AdapterKind>(s < 2 ? (s ? adapters / 5 : adapters) % 5 : (adapters + s) % 5);
    const Nanos latency = (1 + in.byte() % 255) * kMillisecond;
    static constexpr int kTriggers[] = {1, 4, 8, 14};
    const int trigger = kTriggers[in.byte() & 3];
    for (AdapterSettings& a : options.adapter) {
        a.latency = latency;
        a.trigger = trigger;
    }
    const std::uint8_t echo = in.byte();
    options.echo.resize(static_cast<std::size_t>(n));
    for (int s = 0; s < n; ++s)
        options.echo[s] = (echo >> s & 1) != 0;
    options.noiseRate = rateOf(in.byte());
    options.dropRate = rateOf(in.byte());
    options.flipRate = rateOf(in.byte());
    options.seed = in.word();

    std::vector<Framing> framing(static_cast<std::size_t>(n));
    framing[0] = framingOf(in);
    framing[1] = in.flag() ? framing[0] : framingOf(in);
    for (int s = 2; s < n; ++s)
        framing[s] = framing[s - 1];
    bool clean = n == 2 && options.noiseRate == 0 && options.dropRate == 0 && options.flipRate == 0
                 && !options.echo[0] && !options.echo[1] && framing[0] == framing[1] && framing[0].input == InputFlags{};

    LineModel line(options, [&framing](Side s) { return framing[index(s)]; });
    std::vector<std::vector<std::uint8_t>> sent(static_cast<std::size_t>(n)), read(static_cast<std::size_t>(n));
    std::vector<std::uint64_t> sentCount(static_cast<std::size_t>(n));
    Nanos now = 0, lastDelivery = 0;

    auto run = [&](Nanos to) {
        for (const Delivery& d : line.advance(to)) {
            if (d.at > to || d.at < lastDelivery || d.bytes.empty())
                std::abort();
            lastDelivery = d.at;
            auto& got = read[index(d.to)];
            got.insert(got.end(), d.bytes.begin(), d.bytes.end());
        }
        // What was due by `to` has been handed over.
        if (const auto next = line.nextEvent(); next && *next <= to)
            std::abort();
        const LineStats& st = line.stats();
        std::uint64_t total = 0;
        for (int s = 0; s < n; ++s) {
            if (st.delivered[s] != read[s].size() || st.sent[s] != sentCount[s])
                std::abort();
            total += st.sent[s];
        }
        if (st.drops > total || st.flips > total)
            std::abort();
    };

    while (!in.empty()) {
        const std::uint8_t op = in.byte();
        now += static_cast<Nanos>(in.byte()) * (Nanos{10'000} << ((op >> 2) & 15));
        switch (op & 3) {
        case 0:
        case 1: {
            // Sides a and b as the saved inputs had them; the third and fourth in turn.
            const Side from = sideAt((op & 1) + (n > 2 && (op & 0x40) ? std::min(2, n - 2) : 0));
            // The edge search costs the square of the waveforms in its window (a slow
            // receiver beside a fast sender holds many): 160 characters keep an input
            // within the fuzzer's time limit.
            auto bytes = in.bytes(64);
            std::uint64_t total = 0;
            for (std::uint64_t c : sentCount)
                total += c;
            const std::uint64_t room = kMaxCharacters - std::min(kMaxCharacters, total);
            bytes.resize(std::min<std::size_t>(bytes.size(), room));
            line.send(from, bytes, framing[index(from)], now);
            sentCount[index(from)] += bytes.size();
            const std::uint8_t mask = static_cast<std::uint8_t>((1u << framing[index(from)].dataBits) - 1);
            for (std::uint8_t b : bytes)
                sent[index(from)].push_back(b & mask);
            break;
        }
        case 2:
            run(now);
            break;
        case 3: {
            const int s = in.byte() % n;
            const Framing f = framingOf(in);
            clean = clean && f == framing[s];
            framing[s] = f;
            break;
        }
        }
    }

    // Run the line until everything sent has been decoded and handed over.
    Nanos end = now;
    for (int s = 0; s < n; ++s)
        end = std::max(end, line.transmitterFreeAt(sideAt(s)));
    run(end);
    for (int k = 0; k < 64; ++k) {
        const auto next = line.nextEvent();
        if (!next)
            break;
        end = *next;
        run(end);
    }
    if (line.nextEvent())
        std::abort();  // a line left alone settles
    if (clean && line.stats().collisions == 0 && (read[0] != sent[1] || read[1] != sent[0]))
        std::abort();
    return 0;
}
