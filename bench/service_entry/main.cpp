// Runs the service-mode entry many times against a peer on a pseudo-terminal and reports, for
// every wait of its schedule, how far the time the peer saw lies from the nominal one.
//
//   service_entry_bench [--runs N] [--load THREADS]
//
// Two peers take turns: one answers the first attempt (so the 76800-baud waits and the final
// 100 ms are measured), one stays silent (both attempts). --load starts that many threads
// that spin on the processor during the runs, to see the waits under a busy machine.
//
// Each wait is measured twice:
//  - at the port: between the calls the entry makes on its port (write, setMode, readQueued),
//    stamped on the caller's thread as each call starts;
//  - at the peer: between a zero byte arriving at the peer or a change of the line settings
//    reaching it (packet mode); a wait that ends in a read ends at the port's stamp, since a
//    read does not show on the line.
// All stamps are CLOCK_MONOTONIC in this one process. On a pseudo-terminal a written byte
// reaches the master through a kernel worker thread of normal priority, so on a busy machine
// the peer's byte stamps carry that worker's scheduling delay; setting changes wake the
// peer directly.
#include "link/ServiceMode.h"

#include "serial/SerialPort.h"
#include "serial/TimeSource.h"

#include "PtyPair.h"
#include "ScriptedPeer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using namespace std::chrono;
using Clock = steady_clock;

struct Wait {
    std::string name;
    double nominalMs;
};

const std::vector<Wait> kWaits = {
    {"discard, 800 ms, 76800,N,8,1", 800},
    {"76800: 00, 75 ms, 00", 75},
    {"76800: 00, 200 ms, 00", 200},
    {"76800: 00, 1 ms, 19200,E,8,1", 1},
    {"19200,E: 100 ms, read (answered)", 100},
    {"19200,E: 100 ms, read, 4800,N,8,1", 100},
    {"4800,N: yield, 00", 0},
    {"4800: 00, 75 ms, 00", 75},
    {"4800: 00, 200 ms, 00", 200},
    {"4800: 00, 4 ms, 19200,E,8,1", 4},
    {"19200,E: 100 ms, read (silent)", 100},
};

double ms(Clock::duration d)
{
    return duration<double, std::milli>(d).count();
}

// Stamps every call the entry makes on its port.
class StampingPort : public Port {
public:
    enum class Call { Write, SetMode, Read };
    struct Stamp {
        Call call;
        Clock::time_point at;
        Clock::duration took{};
    };

    explicit StampingPort(SerialPort& port) : m_port(port) {}
    bool open(const std::string& name) override { return m_port.open(name); }
    bool setMode(const std::string& mode) override
    {
        return stamped(Call::SetMode, [&] { return m_port.setMode(mode); });
    }
    bool write(const std::uint8_t* data, std::size_t count) override
    {
        return stamped(Call::Write, [&] { return m_port.write(data, count); });
    }
    std::size_t readQueued(std::uint8_t* buffer, std::size_t capacity) override
    {
        return stamped(Call::Read, [&] { return m_port.readQueued(buffer, capacity); });
    }
    void close() override { m_port.close(); }
    bool isOpen() const override { return m_port.isOpen(); }

    std::vector<Stamp> stamps;

private:
    template <typename F>
    std::invoke_result_t<F> stamped(Call call, F f)
    {
        const auto at = Clock::now();
        auto result = f();
        stamps.push_back({call, at, Clock::now() - at});
        return result;
    }

    SerialPort& m_port;
};

struct Run {
    std::uint16_t answer = 0;
    std::vector<ScriptedPeer::Byte> bytes;
    std::vector<ScriptedPeer::LineChange> changes;
    std::vector<StampingPort::Stamp> calls;
    bool realTimePolicy = false;
};

Run runOnce(bool answering)
{
    PtyPair pty;
    auto zeros = std::make_shared<int>(0);
    ScriptedPeer peer(pty, [=](const std::vector<ScriptedPeer::Byte>& chunk) -> std::vector<std::uint8_t> {
        for (const auto& b : chunk)
            if (answering && b.value == 0 && ++*zeros == 3)
                return {0x21, 0x71};
        return {};
    });
    peer.raisePriority();
    SerialPort serial;
    if (!serial.open(pty.slavePath())) {
        std::fprintf(stderr, "cannot open %s\n", pty.slavePath().c_str());
        std::exit(1);
    }
    peer.waitForLineChanges(1, seconds(1));
    peer.clear();
    StampingPort port(serial);

    Run run;
    run.realTimePolicy = PreciseTiming().realTimePolicy();
    run.answer = enterServiceMode(port, realTime());
    peer.waitForBytes(answering ? 3 : 6, seconds(1));
    run.bytes = peer.received();
    run.changes = peer.lineChanges();
    run.calls = port.stamps;
    return run;
}

struct Measured {
    std::map<std::size_t, double> atPort;
    std::map<std::size_t, double> atPeer;
};

// How long the port's own calls took, by kind: what the waits at the port include besides
// the sleeps.
std::map<StampingPort::Call, std::vector<double>> callDurations;

// The measured length of each wait of one run, by index into kWaits; nothing when the run
// did not show the expected events.
Measured measure(const Run& r, bool answering)
{
    Measured m;
    const auto& b = r.bytes;
    const auto& c = r.changes;
    std::vector<Clock::time_point> calls;
    for (const auto& s : r.calls)
        calls.push_back(s.at);
    // The calls in order: read, mode, write ×3, mode, read [, mode, write ×3, mode, read].
    const std::size_t expectedCalls = answering ? 7 : 13;
    if (b.size() != (answering ? 3u : 6u) || c.size() != (answering ? 2u : 4u) || calls.size() != expectedCalls
        || r.answer != (answering ? 0x2171 : 0xFFFF))
        return m;

    m.atPort[0] = ms(calls[1] - calls[0]);
    m.atPort[1] = ms(calls[3] - calls[2]);
    m.atPort[2] = ms(calls[4] - calls[3]);
    m.atPort[3] = ms(calls[5] - calls[4]);
    m.atPeer[0] = ms(c[0].at - calls[0]);
    m.atPeer[1] = ms(b[1].at - b[0].at);
    m.atPeer[2] = ms(b[2].at - b[1].at);
    m.atPeer[3] = ms(c[1].at - b[2].at);
    if (answering) {
        m.atPort[4] = ms(calls[6] - calls[5]);
        m.atPeer[4] = ms(calls[6] - c[1].at);
        return m;
    }
    m.atPort[5] = ms(calls[6] - calls[5]);
    m.atPort[6] = ms(calls[8] - calls[7]);
    m.atPort[7] = ms(calls[9] - calls[8]);
    m.atPort[8] = ms(calls[10] - calls[9]);
    m.atPort[9] = ms(calls[11] - calls[10]);
    m.atPort[10] = ms(calls[12] - calls[11]);
    m.atPeer[5] = ms(c[2].at - c[1].at);
    m.atPeer[6] = ms(b[3].at - c[2].at);
    m.atPeer[7] = ms(b[4].at - b[3].at);
    m.atPeer[8] = ms(b[5].at - b[4].at);
    m.atPeer[9] = ms(c[3].at - b[5].at);
    m.atPeer[10] = ms(calls[12] - c[3].at);
    return m;
}

struct Summary {
    double median = 0;
    double p95 = 0;   // 95th percentile of the absolute deviation
    double worst = 0; // the deviation farthest from 0, with its sign
};

Summary summarise(std::vector<double> d)
{
    std::sort(d.begin(), d.end());
    std::vector<double> magnitude;
    for (double x : d)
        magnitude.push_back(std::abs(x));
    std::sort(magnitude.begin(), magnitude.end());
    return {d[d.size() / 2], magnitude[magnitude.size() * 95 / 100],
            std::abs(d.front()) > std::abs(d.back()) ? d.front() : d.back()};
}

// How many of all deviations lie within the limit.
double shareWithin(const std::vector<std::vector<double>>& all, double limitMs)
{
    std::size_t inside = 0, total = 0;
    for (const auto& d : all)
        for (double x : d) {
            ++total;
            inside += std::abs(x) <= limitMs;
        }
    return total == 0 ? 0 : 100.0 * static_cast<double>(inside) / static_cast<double>(total);
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 20;
    int load = 0;
    const char* const usage =
        "usage: service_entry_bench [--runs N] [--load N]\n"
        "  --runs N   entries against an answering and against a silent peer, N of each (default 20)\n"
        "  --load N   N spinning threads beside the entry (default 0)\n";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
        const bool known = std::strcmp(argv[i], "--runs") == 0 || std::strcmp(argv[i], "--load") == 0;
        if (!known || i + 1 >= argc) {
            std::fprintf(stderr, "service_entry_bench: unknown option or missing value: %s\n%s", argv[i], usage);
            return 2;
        }
        const int value = std::atoi(argv[++i]);
        if (std::strcmp(argv[i - 1], "--runs") == 0)
            runs = std::max(1, value);
        else
            load = std::max(0, value);
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    for (int i = 0; i < load; ++i)
        spinners.emplace_back([&] {
            volatile unsigned long x = 0;
            while (!stop.load(std::memory_order_relaxed))
                x = x + 1;
        });

    std::vector<std::vector<double>> atPort(kWaits.size()), atPeer(kWaits.size());
    int failed = 0;
    bool realTimePolicy = false;
    for (int i = 0; i < runs; ++i) {
        for (bool answering : {true, false}) {
            const Run run = runOnce(answering);
            realTimePolicy = run.realTimePolicy;
            const auto m = measure(run, answering);
            for (const auto& c : run.calls)
                callDurations[c.call].push_back(ms(c.took));
            if (m.atPort.empty()) {
                ++failed;
                continue;
            }
            for (const auto& [index, value] : m.atPort)
                atPort[index].push_back(value - kWaits[index].nominalMs);
            for (const auto& [index, value] : m.atPeer)
                atPeer[index].push_back(value - kWaits[index].nominalMs);
        }
        std::fprintf(stderr, "\rrun %d/%d", i + 1, runs);
    }
    std::fprintf(stderr, "\n");
    stop = true;
    for (auto& t : spinners)
        t.join();

    std::printf("service-mode entry: %d runs per peer, %d spinning threads, SCHED_FIFO %s, %d runs without the expected events\n",
                runs, load, realTimePolicy ? "taken" : "not permitted", failed);
    std::printf("deviation from nominal, ms          nominal     n | at the port: median    p95   worst | at the peer: median    p95   worst\n");
    double worstAtPort = 0, worstAtPeer = 0;
    for (std::size_t i = 0; i < kWaits.size(); ++i) {
        if (atPort[i].empty())
            continue;
        const auto port = summarise(atPort[i]);
        const auto peer = summarise(atPeer[i]);
        worstAtPort = std::max(worstAtPort, std::abs(port.worst));
        worstAtPeer = std::max(worstAtPeer, std::abs(peer.worst));
        std::printf("%-38s %4.0f ms %5zu | %+19.3f %6.3f %+7.3f | %+19.3f %6.3f %+7.3f\n", kWaits[i].name.c_str(),
                    kWaits[i].nominalMs, atPort[i].size(), port.median, port.p95, port.worst, peer.median, peer.p95,
                    peer.worst);
    }
    std::printf("worst deviation of any wait: %.3f ms at the port, %.3f ms at the peer (target < 1 ms, aim 0.3 ms)\n",
                worstAtPort, worstAtPeer);
    for (const auto& [call, d] : callDurations) {
        const auto sum = summarise(d);
        std::printf("%-10s calls: %5zu, median %.3f ms, p95 %.3f ms, longest %.3f ms\n",
                    call == StampingPort::Call::Write ? "write" : call == StampingPort::Call::SetMode ? "setMode" : "readQueued",
                    d.size(), sum.median, sum.p95, sum.worst);
    }
    std::printf("waits within 0.3 ms: %.1f %% at the port, %.1f %% at the peer; within 1 ms: %.1f %%, %.1f %%\n",
                shareWithin(atPort, 0.3), shareWithin(atPeer, 0.3), shareWithin(atPort, 1.0), shareWithin(atPeer, 1.0));
    return failed == 0 ? 0 : 1;
}
