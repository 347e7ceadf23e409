// The cost of one Modbus poll against a libmodbus RTU server on a pseudo-terminal pair,
// all in one run: a libmodbus client and CModBus with the frame-timed receive ("Cycles", in
// twenty alternating rounds of 300 polls), and CModBus with the fixed-pause receive (send, then
// receive with its fixed waits), reading the same 22 registers from the same server; then a
// scan of 32 addresses of which only the server's answers, by the libmodbus client and by
// the frame-timed receive with the same timeout. The last entry, "Targets", gives the ratios
// of the run.
//
// cycle_ms is wall time per poll, cpu_ms the polling thread's CPU time per poll. For the
// fixed-pause receive the waits its receive prescribes are summed by a counting clock;
// "overhead" is the wall time of a cycle above them (framing, system calls, wake-up latency
// of the sleeps), split into late_ms (the sleeps overrunning what was asked: the system's
// wake-up latency) and work_ms (everything else: framing, system calls).
//
//   build/bin/modbus_poll_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include <time.h>

#include "PtyBridge.h"
#include "pelmora.h"
#include "serial/SerialPort.h"
#include "serial/TimeSource.h"

using namespace std::chrono_literals;

namespace {

constexpr int kSlave = 5;
constexpr int kRegisters = 22;
// The scan: addresses 1..32, the server answering at kSlave; each absent slave costs the
// response timeout, the same for both clients.
constexpr int kScanAddresses = 32;
constexpr std::uint32_t kScanTimeoutMs = 20;

// The polling thread's CPU time.
std::chrono::nanoseconds threadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

double perIteration(std::chrono::nanoseconds total, const benchmark::State& state)
{
    return std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(state.iterations());
}

// Figures of this run, for the targets.
struct Figures {
    double libmodbusCycle = 0, libmodbusCpu = 0, frameCycle = 0, frameCpu = 0;
    double libmodbusScan = 0, frameScan = 0;
} g_figures;

// Real waits, counted.
class CountingTime : public TimeSource {
public:
    void sleep(std::chrono::microseconds d) override
    {
        m_waited += d;
        const auto before = std::chrono::steady_clock::now();
        realTime().sleep(d);
        m_slept += std::chrono::steady_clock::now() - before;
    }
    std::chrono::steady_clock::time_point now() override { return realTime().now(); }
    std::chrono::system_clock::time_point utcNow() override { return realTime().utcNow(); }

    std::chrono::microseconds waited() const { return m_waited; }
    // What the sleeps really took: more than asked by the system's wake-up latency.
    std::chrono::nanoseconds slept() const { return m_slept; }

private:
    std::chrono::microseconds m_waited{0};
    std::chrono::nanoseconds m_slept{0};
};

// The peer: a libmodbus RTU server thread behind a pseudo-terminal pair.
class Peer {
public:
    Peer()
        : m_context(modbus_new_rtu(m_bridge.peerPath().c_str(), 9600, 'N', 8, 1)),
          m_map(modbus_mapping_new(0, 0, kRegisters, 0))
    {
        for (int i = 0; i < kRegisters; ++i)
            m_map->tab_registers[i] = static_cast<std::uint16_t>(1000 * i);
        modbus_set_slave(m_context, kSlave);
        if (modbus_connect(m_context) != 0)
            throw std::runtime_error("libmodbus server: cannot open the pseudo-terminal");
        modbus_set_indication_timeout(m_context, 0, 50000);
        // After a request for another slave a libmodbus RTU server reads that slave's answer,
        // for up to its response timeout, and ignores it. The scanned slaves are absent, so
        // it must give up before the next request comes (the scan's timeout is 20 ms).
        modbus_set_response_timeout(m_context, 0, 2000);
        m_thread = std::thread([this] {
            std::uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
            while (!m_stop) {
                const int n = modbus_receive(m_context, query);
                if (n > 0)
                    modbus_reply(m_context, query, n, m_map);
            }
        });
    }
    ~Peer()
    {
        m_stop = true;
        m_thread.join();
        modbus_close(m_context);
        modbus_mapping_free(m_map);
        modbus_free(m_context);
    }
    const std::string& hostPath() const { return m_bridge.hostPath(); }

private:
    PtyBridge m_bridge;
    modbus_t* m_context;
    modbus_mapping_t* m_map;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

Peer& peer()
{
    static Peer p;
    return p;
}

void reportCModBus(benchmark::State& state, const CountingTime& time, std::chrono::nanoseconds wall)
{
    const double n = static_cast<double>(state.iterations());
    const double waits = std::chrono::duration<double, std::milli>(time.waited()).count() / n;
    const double cycle = std::chrono::duration<double, std::milli>(wall).count() / n;
    state.counters["cycle_ms"] = cycle;
    state.counters["waits_ms"] = waits;
    state.counters["overhead_ms"] = cycle - waits;
    // Of the overhead, what the sleeps overran by, and what the rest of the cycle took.
    const double slept = std::chrono::duration<double, std::milli>(time.slept()).count() / n;
    state.counters["late_ms"] = slept - waits;
    state.counters["work_ms"] = cycle - slept;
}

// The host asks for the reply `hostWait` after sending (0: at once, so the master's own
// 50 ms grace covers the slave's answer time). With `precise` the polling thread runs with
// 1 us timer slack and, where permitted, the real-time policy (a host's choice; the library
// changes no scheduling of its own), which takes most of the machine's load out of late_ms.
void CModBusPoll(benchmark::State& state, std::chrono::microseconds hostWait, bool precise)
{
    std::optional<PreciseTiming> timing;
    if (precise)
        timing.emplace();
    state.counters["realtime"] = timing && timing->realTimePolicy() ? 1 : 0;
    CountingTime time;
    CModBus master(std::make_unique<SerialPort>(), time);
    if (!master.open(CString(peer().hostPath())) || !master.setMode("9600,N,8,1")) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    const CByteArray quantity({0x00, kRegisters});
    CByteArray reply;
    std::chrono::nanoseconds wall{0};
    const auto cpuBefore = threadCpu();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        master.sendRtu(kSlave, 3, 0, quantity);
        if (hostWait.count())
            time.sleep(hostWait);
        const std::uint8_t status = master.receiveRtu(reply);
        wall += std::chrono::steady_clock::now() - start;
        if (status != 0 || reply.GetSize() != 2 + 2 * kRegisters || reply[3] != 0 || reply[5] != 0xE8) {
            state.SkipWithError("bad reply");
            return;
        }
    }
    state.counters["cpu_ms"] = perIteration(threadCpu() - cpuBefore, state);
    reportCModBus(state, time, wall);
}

// One scan of addresses 1..32 per iteration with the frame-timed receive.
void CModBusFrameScan(benchmark::State& state)
{
    CModBus master(std::make_unique<SerialPort>(), realTime());
    if (!master.open(CString(peer().hostPath())) || !master.setMode("9600,N,8,1")) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    const CByteArray quantity({0x00, kRegisters});
    CByteArray reply;
    std::chrono::nanoseconds wall{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        int answered = 0;
        for (int address = 1; address <= kScanAddresses; ++address) {
            master.sendRtu(static_cast<std::uint8_t>(address), 3, 0, quantity);
            answered += master.receiveRtuFrame(reply, kScanTimeoutMs) == 0;
        }
        wall += std::chrono::steady_clock::now() - start;
        if (answered != 1) {
            state.SkipWithError(("the scan should find exactly the one slave, found " + std::to_string(answered)).c_str());
            return;
        }
    }
    g_figures.frameScan = perIteration(wall, state);
    state.counters["scan_ms"] = g_figures.frameScan;
}

// Per poll: wall and CPU time summed over the rounds.
struct Tally {
    std::chrono::nanoseconds wall{0};
    std::chrono::nanoseconds cpu{0};
    long polls = 0;
    double cycleMs() const { return std::chrono::duration<double, std::milli>(wall).count() / static_cast<double>(polls); }
    double cpuMs() const { return std::chrono::duration<double, std::milli>(cpu).count() / static_cast<double>(polls); }
};

// kRoundPolls polls by the libmodbus client, then as many by CModBus with the frame-timed
// receive (called at once after the request); each opens the port for its turn (the port is
// taken exclusively), and the opening is not timed. False on a wrong reply.
constexpr int kRoundPolls = 300;

bool libmodbusRound(Tally& tally)
{
    modbus_t* client = modbus_new_rtu(peer().hostPath().c_str(), 9600, 'N', 8, 1);
    modbus_set_slave(client, kSlave);
    if (modbus_connect(client) != 0) {
        modbus_free(client);
        return false;
    }
    modbus_set_response_timeout(client, 0, 500000);
    std::uint16_t registers[kRegisters];
    bool good = true;
    const auto cpu = threadCpu();
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kRoundPolls && good; ++k)
        good = modbus_read_registers(client, 0, kRegisters, registers) == kRegisters && registers[1] == 1000;
    tally.wall += std::chrono::steady_clock::now() - start;
    tally.cpu += threadCpu() - cpu;
    tally.polls += kRoundPolls;
    modbus_close(client);
    modbus_free(client);
    return good;
}

bool frameRound(Tally& tally)
{
    CModBus master(std::make_unique<SerialPort>(), realTime());
    if (!master.open(CString(peer().hostPath())) || !master.setMode("9600,N,8,1"))
        return false;
    const CByteArray quantity({0x00, kRegisters});
    CByteArray reply;
    bool good = true;
    const auto cpu = threadCpu();
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kRoundPolls && good; ++k) {
        master.sendRtu(kSlave, 3, 0, quantity);
        good = master.receiveRtuFrame(reply, 500) == 0 && reply.GetSize() == 2 + 2 * kRegisters && reply[3] == 0
               && reply[5] == 0xE8;
    }
    tally.wall += std::chrono::steady_clock::now() - start;
    tally.cpu += threadCpu() - cpu;
    tally.polls += kRoundPolls;
    return good;
}

// The libmodbus client and the frame-timed receive, in alternating rounds (each going first
// in every other one), so that a change of the machine's load during the run falls on both
// alike.
void Cycles(benchmark::State& state)
{
    Tally libmodbus, frame;
    bool libmodbusFirst = true;
    for (auto _ : state) {
        const bool good = libmodbusFirst ? libmodbusRound(libmodbus) && frameRound(frame)
                                         : frameRound(frame) && libmodbusRound(libmodbus);
        libmodbusFirst = !libmodbusFirst;
        if (!good) {
            state.SkipWithError("cannot open the pseudo-terminal, or a bad reply");
            return;
        }
    }
    g_figures.libmodbusCycle = libmodbus.cycleMs();
    g_figures.libmodbusCpu = libmodbus.cpuMs();
    g_figures.frameCycle = frame.cycleMs();
    g_figures.frameCpu = frame.cpuMs();
    state.counters["libmodbus_cycle_ms"] = g_figures.libmodbusCycle;
    state.counters["libmodbus_cpu_ms"] = g_figures.libmodbusCpu;
    state.counters["frame_cycle_ms"] = g_figures.frameCycle;
    state.counters["frame_cpu_ms"] = g_figures.frameCpu;
}

// The same scan by the libmodbus client, with the same response timeout.
void LibmodbusScan(benchmark::State& state)
{
    modbus_t* client = modbus_new_rtu(peer().hostPath().c_str(), 9600, 'N', 8, 1);
    if (modbus_connect(client) != 0) {
        state.SkipWithError("cannot open the pseudo-terminal");
        modbus_free(client);
        return;
    }
    modbus_set_response_timeout(client, 0, kScanTimeoutMs * 1000);
    std::uint16_t registers[kRegisters];
    std::chrono::nanoseconds wall{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        int answered = 0;
        for (int address = 1; address <= kScanAddresses; ++address) {
            modbus_set_slave(client, address);
            answered += modbus_read_registers(client, 0, kRegisters, registers) == kRegisters;
        }
        wall += std::chrono::steady_clock::now() - start;
        if (answered != 1) {
            state.SkipWithError(("the scan should find exactly the one slave, found " + std::to_string(answered)).c_str());
            break;
        }
    }
    g_figures.libmodbusScan = perIteration(wall, state);
    state.counters["scan_ms"] = g_figures.libmodbusScan;
    modbus_close(client);
    modbus_free(client);
}

// The ratios of this run against their targets: frame-timed cycle <= 1.1 x libmodbus's,
// its CPU <= libmodbus's, its scan <= 1.1 x libmodbus's.
void Targets(benchmark::State& state)
{
    for (auto _ : state) {
    }
    const Figures& f = g_figures;
    if (f.libmodbusCycle <= 0 || f.frameCycle <= 0 || f.libmodbusScan <= 0 || f.frameScan <= 0) {
        state.SkipWithError("run the whole benchmark (no filter) for the ratios");
        return;
    }
    state.counters["cycle_ratio"] = f.frameCycle / f.libmodbusCycle;
    state.counters["cpu_ratio"] = f.frameCpu / f.libmodbusCpu;
    state.counters["scan_ratio"] = f.frameScan / f.libmodbusScan;
    state.counters["met"] = f.frameCycle <= 1.1 * f.libmodbusCycle && f.frameCpu <= f.libmodbusCpu
                                    && f.frameScan <= 1.1 * f.libmodbusScan
                                ? 1
                                : 0;
}

BENCHMARK(Cycles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK_CAPTURE(CModBusPoll, fixed_pause_at_once, 0us, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK_CAPTURE(CModBusPoll, fixed_pause_after_5ms, 5000us, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);
BENCHMARK_CAPTURE(CModBusPoll, fixed_pause_after_5ms_precise, 5000us, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);
BENCHMARK(LibmodbusScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(CModBusFrameScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Targets)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
