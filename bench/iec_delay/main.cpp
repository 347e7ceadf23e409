// iec_delay_bench: CIEC::acquireDelay against a peer thread on a pseudo-terminal.
//
// The peer acknowledges C_CD_NA_1, and `answer-after` ms after the request for class 2 data
// reads the UTC clock and writes the confirmation at once. Per run:
//   stamp error = CIEC's stamp of the first octets - the peer's clock reading before write()
//   CPU share   = processor time of the calling thread during acquireDelay / the time the
//                 confirmation was waited for (the whole call's CPU is charged to the wait,
//                 so the share is an upper bound)
// With --load N, N threads spin on other work to show the figures under a busy machine;
// with --fifo 1 the caller and the peer run under SCHED_FIFO.

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PtyPair.h"
#include "TestFrames.h"
#include "pelmora/iec.h"
#include "serial/Port.h"
#include "serial/SerialPort.h"
#include "serial/TimeSource.h"

using namespace std::chrono;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::uint16_t msOfMinute(system_clock::time_point t)
{
    return static_cast<std::uint16_t>(duration_cast<milliseconds>(t - floor<minutes>(t)).count());
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Peer {
    Peer(int descriptor, milliseconds after) : fd(descriptor), answerAfter(after) {}

    int fd;
    milliseconds answerAfter;
    std::atomic<bool> stop{false};
    std::atomic<system_clock::rep> wrote{0};
    std::atomic<steady_clock::rep> requestSeen{0};
    std::thread thread;

    void run()
    {
        std::uint8_t buffer[256];
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            if (buffer[0] == 0x68) {
                const Bytes ack{0x10, 0x00, 0x01, 0x01, 0x16};
                (void)!::write(fd, ack.data(), ack.size());
            } else if (buffer[0] == 0x10) {
                requestSeen = steady_clock::now().time_since_epoch().count();
                std::this_thread::sleep_for(answerAfter);
                const auto now = system_clock::now();
                const auto v = static_cast<std::uint16_t>((msOfMinute(now) + 60000 - 20) % 60000);
                const Bytes confirmation = testframes::iecVariable({0x08, 0x01, 0x6A, 0x01, 0x07, 0x01, 0x00, 0x00,
                                                          static_cast<std::uint8_t>(v & 0xFF),
                                                          static_cast<std::uint8_t>(v >> 8)});
                wrote = now.time_since_epoch().count();
                (void)!::write(fd, confirmation.data(), confirmation.size());
            }
        }
    }
};

double percentile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 100, answerAfterMs = 100, load = 0;
    bool fifo = false;
    const char* const usage =
        "usage: iec_delay_bench [--runs N] [--answer-after MS] [--load N] [--fifo 0|1]\n"
        "  --runs N            delay acquisitions to measure (default 100)\n"
        "  --answer-after MS   when the peer answers, 0..450 ms after the command (default 100)\n"
        "  --load N            N spinning threads beside the master (default 0)\n"
        "  --fifo 0|1          run the master and the peer under SCHED_FIFO (default 0)\n";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        const bool known = arg == "--runs" || arg == "--answer-after" || arg == "--load" || arg == "--fifo";
        if (!known || i + 1 >= argc) {
            std::fprintf(stderr, "iec_delay_bench: unknown option or missing value: %s\n%s", arg.c_str(), usage);
            return 2;
        }
        const int value = std::atoi(argv[++i]);
        if (arg == "--runs")
            runs = std::max(1, value);
        else if (arg == "--answer-after")
            answerAfterMs = std::clamp(value, 0, 450);
        else if (arg == "--load")
            load = std::max(0, value);
        else
            fifo = value != 0;
    }
    // A host that needs tight stamps on a busy machine can run its polling thread (and
    // here the peer) under SCHED_FIFO; the library leaves scheduling to the host.
    auto realtime = [&] {
        if (!fifo)
            return;
        sched_param param{};
        param.sched_priority = 10;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0)
            std::fprintf(stderr, "SCHED_FIFO refused; measuring without it\n");
    };

    std::atomic<bool> stopLoad{false};
    std::vector<std::thread> loaders;  // started first: they keep the normal policy
    for (int k = 0; k < load; ++k)
        loaders.emplace_back([&] {
            volatile unsigned long x = 0;
            while (!stopLoad)
                x = x + 1;
        });

    PtyPair pty;
    Peer peer(pty.masterFd(), milliseconds(answerAfterMs));
    peer.thread = std::thread([&] {
        realtime();
        peer.run();
    });
    realtime();

    CIEC iec;
    if (!iec.open(CString(pty.slavePath())) || !iec.setMode("9600,E,8,1")) {
        std::fprintf(stderr, "cannot open %s\n", pty.slavePath().c_str());
        return 1;
    }
    std::vector<double> errorsUs, cpuShares;
    int failed = 0;
    for (int run = 0; run < runs; ++run) {
        CByteArray p{1, 2, 1, 0, 0, 6, 0};
        const double cpu0 = threadCpuSeconds();
        const auto call0 = steady_clock::now();
        const std::uint16_t delay = iec.acquireDelay(1, p);
        const auto call1 = steady_clock::now();
        const double cpu = threadCpuSeconds() - cpu0;
        const auto stamp = iec.lastFirstOctets();
        if (!delay || !stamp) {
            ++failed;
            continue;
        }
        const system_clock::time_point wrote{system_clock::duration(peer.wrote.load())};
        errorsUs.push_back(duration<double, std::micro>(*stamp - wrote).count());
        const steady_clock::time_point requested{steady_clock::duration(peer.requestSeen.load())};
        const double waitedSeconds = duration<double>(call1 - std::max(requested, call0)).count();
        cpuShares.push_back(100.0 * cpu / waitedSeconds);
    }
    peer.stop = true;
    peer.thread.join();
    stopLoad = true;
    for (auto& t : loaders)
        t.join();

    if (errorsUs.empty()) {
        std::printf("no successful measurement in %d runs\n", runs);
        return 1;
    }
    std::printf("acquireDelay on a pseudo-terminal: %zu runs (%d failed), confirmation %d ms after the "
                "request, %d busy threads%s\n",
                errorsUs.size(), failed, answerAfterMs, load, fifo ? ", SCHED_FIFO" : "");
    std::printf("stamp error of the first octets [us]: min %.1f  median %.1f  p99 %.1f  max %.1f\n",
                percentile(errorsUs, 0), percentile(errorsUs, 0.5), percentile(errorsUs, 0.99),
                percentile(errorsUs, 1));
    std::printf("CPU time / wait [%%]: median %.3f  max %.3f\n", percentile(cpuShares, 0.5), percentile(cpuShares, 1));
    return 0;
}
