// The host-side poller's cycle: one poll of a full map (the 27 measured quantities, two bytes
// each, at consecutive addresses: one read request) from module-sim at work, Modbus RTU at
// 19200 baud, even parity, one stop bit, through line-sim (--realtime) with the master behind
// an `ideal` adapter and then an `ftdi` one. Polls follow one another at once; cycle_ms is
// the wall time per poll, cpu_ms the polling thread's CPU time per poll.
//
// The physical limit of a cycle: the line time of request (8 characters) and reply (5 + 54)
// at 11 bits a character, and behind `ftdi` the wait for its free-running 16 ms latency timer,
// whose tick hands the reply's last bytes over; polls sent at once on the reply run in step
// with the tick, so a cycle can be no shorter than the first whole number of ticks that holds
// the line time. Modbus ASCII (7E1, 10 bits a character; twice the characters plus framing)
// for comparison.
//
//   build/bin/host_poll_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "WireLine.h"
#include "host/Monitor.h"

namespace {

constexpr int kBaud = 19200;
constexpr int kRegisters = 27;
constexpr double kFtdiLatencyMs = 16;  // line-sim's default latency timer

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// module-sim's memory: Modbus RTU (protocol 0, line mode 0xC7: 19200, even parity, one stop
// bit) or ASCII (255, 0x47), address 5, the 27 quantities at 0..26.
std::string stateFile(bool ascii)
{
    char folder[] = "/tmp/host_poll_bench.XXXXXX";
    if (!mkdtemp(folder))
        return {};
    const std::string path = std::string(folder) + "/module.state";
    std::ofstream state(path);
    state << "password=abcde\ndevice-id=8561\naddress=5\nline-mode=" << (ascii ? 0x47 : 0xC7)
          << "\ncell-size=2\nwiring=16\nprotocol=" << (ascii ? 255 : 0) << "\n";
    for (int k = 0; k < kRegisters; ++k) {
        char line[64];
        std::snprintf(line, sizeof line, "register=0x%06X,0x010000,2\n", k);
        state << line;
    }
    return path;
}

host::PollPlan plan(bool ascii)
{
    host::PollPlan p;
    p.protocol = ascii ? host::LineProtocol::ModbusAscii : host::LineProtocol::ModbusRtu;
    p.address = 5;
    p.mode = ascii ? "19200,E,7,1" : "19200,E,8,1";
    for (int k = 0; k < kRegisters; ++k) {
        host::RegisterPlan r;
        r.name = std::string(measure::symbol(*measure::quantityAtRow(k)));
        r.quantity = measure::quantityAtRow(k);
        r.address = static_cast<std::uint32_t>(k);
        r.k1 = r.quantity == measure::Quantity::f ? 50000 : 5000;
        r.isSigned = measure::isDirectional(*r.quantity);
        p.registers.push_back(r);
    }
    return p;
}

void FullMap(benchmark::State& state, std::string adapter, bool ascii)
{
    const std::string statePath = stateFile(ascii);
    WireLine wire(LINE_SIM_PATH, {"--adapter-a", adapter, "--adapter-b", "ideal"}, MODULE_SIM_PATH,
                  {"--state", statePath, "--network", "drift=0"});
    if (!wire.ready()) {
        state.SkipWithError(("line-sim or module-sim did not start: " + wire.log()).c_str());
        return;
    }
    host::PelmoraLibrary library(PELMORA_LIBRARY_PATH);
    host::Monitor monitor(library, plan(ascii), wire.portA());
    monitor.setTraceLimit(0);
    std::string error;
    if (!monitor.open(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The first poll settles the line (the module's UART, the adapter's timer).
    if (!monitor.poll().error.empty()) {
        state.SkipWithError("the first poll failed");
        return;
    }
    long polls = 0;
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuMs();
        const host::Snapshot s = monitor.poll();
        cpu += threadCpuMs() - cpuStart;
        wall += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++polls;
        if (!s.error.empty()) {
            state.SkipWithError(s.error.c_str());
            return;
        }
    }
    // RTU: 8 + 5 + 2n characters of 11 bits (8E1). ASCII: ':' + 2 per byte + CR LF, request
    // 6 bytes + LRC, reply 3 + 2n + LRC, characters of 10 bits (7E1).
    const double characters = ascii ? (1 + 2 * 7 + 2) + (1 + 2 * (4 + 2 * kRegisters) + 2) : 8 + 5 + 2 * kRegisters;
    const double lineMs = characters * (ascii ? 10 : 11) * 1000.0 / kBaud;
    const double latencyMs = adapter == "ftdi" ? std::ceil(lineMs / kFtdiLatencyMs) * kFtdiLatencyMs - lineMs : 0;
    state.counters["line_ms"] = lineMs;
    state.counters["adapter_ms"] = latencyMs;
    state.counters["limit_ms"] = lineMs + latencyMs;
    state.counters["cycle_ms"] = wall / static_cast<double>(polls);
    state.counters["above_limit_ms"] = wall / static_cast<double>(polls) - (lineMs + latencyMs);
    state.counters["cpu_ms"] = cpu / static_cast<double>(polls);
    const host::LineStatistics& st = monitor.statistics();
    state.counters["median_response_ms"] = st.responseMedianMs.value_or(0);
}

}  // namespace

int main(int argc, char** argv)
{
    for (const char* adapter : {"ideal", "ftdi"})
        for (const bool ascii : {false, true})
            benchmark::RegisterBenchmark((std::string("FullMap/") + (ascii ? "ascii/" : "rtu/") + adapter).c_str(), FullMap,
                                         std::string(adapter), ascii)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(100);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
