// The cost of one Modbus poll: CModBus (send, then receive with its fixed waits) against a
// libmodbus RTU server on a pseudo-terminal pair, and a libmodbus client reading the same 22
// registers from the same server in the same run.
//
// For CModBus the waits its receive prescribes are summed by a counting clock; "overhead"
// is the wall time of a cycle above them (framing, system calls, wake-up latency of the
// sleeps), split into late_ms (the sleeps overrunning what was asked: the system's wake-up
// latency) and work_ms (everything else: framing, system calls). CPU time is the polling
// thread's.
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

#include "PtyBridge.h"
#include "pelmora.h"
#include "serial/SerialPort.h"
#include "serial/TimeSource.h"

using namespace std::chrono_literals;

namespace {

constexpr int kSlave = 5;
constexpr int kRegisters = 22;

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
    reportCModBus(state, time, wall);
}

void LibmodbusPoll(benchmark::State& state)
{
    modbus_t* client = modbus_new_rtu(peer().hostPath().c_str(), 9600, 'N', 8, 1);
    modbus_set_slave(client, kSlave);
    if (modbus_connect(client) != 0) {
        state.SkipWithError("cannot open the pseudo-terminal");
        modbus_free(client);
        return;
    }
    modbus_set_response_timeout(client, 0, 500000);
    std::uint16_t registers[kRegisters];
    std::chrono::nanoseconds wall{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int n = modbus_read_registers(client, 0, kRegisters, registers);
        wall += std::chrono::steady_clock::now() - start;
        if (n != kRegisters || registers[1] != 1000) {
            state.SkipWithError("bad reply");
            break;
        }
    }
    state.counters["cycle_ms"] = std::chrono::duration<double, std::milli>(wall).count() / static_cast<double>(state.iterations());
    modbus_close(client);
    modbus_free(client);
}

BENCHMARK_CAPTURE(CModBusPoll, receive_at_once, 0us, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK_CAPTURE(CModBusPoll, receive_after_5ms, 5000us, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);
BENCHMARK_CAPTURE(CModBusPoll, receive_after_5ms_precise, 5000us, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);
BENCHMARK(LibmodbusPoll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

} // namespace

BENCHMARK_MAIN();
