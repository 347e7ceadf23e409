// The Monitor through libpelmora (loaded with dlopen, as a host loads it) against
// transducer-sim on a pseudo-terminal: values per protocol, the decoded trace, the line
// statistics, a lost port, interrupt(), and the wait interrupts of a process with several
// Monitors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <future>
#include <thread>

#include "SimulatorProcess.h"
#include "WireLine.h"
#include "host/Monitor.h"
#include "serial/WaitInterrupt.h"

namespace {

// transducer-sim's Modbus map from register 0: Ua Ub Uc (0.01 V), Uab Ubc Uca (0.02 V),
// Ia Ib Ic (0.001 A), Pa Pb Pc (0.1 W), P (0.2 W), Qa Qb Qc, Q, Sa Sb Sc, S, f (0.001 Hz):
// plain registers whose factor is codes per unit.
host::PollPlan modbusPlan(host::LineProtocol protocol)
{
    const struct {
        const char* name;
        double factor;
        bool isSigned;
    } rows[] = {{"Ua", 100, false},  {"Ub", 100, false},  {"Uc", 100, false}, {"Uab", 50, false}, {"Ubc", 50, false},
                {"Uca", 50, false},  {"Ia", 1000, false}, {"Ib", 1000, false}, {"Ic", 1000, false}, {"Pa", 10, true},
                {"Pb", 10, true},    {"Pc", 10, true},    {"P", 5, true},      {"Qa", 10, true},   {"Qb", 10, true},
                {"Qc", 10, true},    {"Q", 5, true},      {"Sa", 10, false},   {"Sb", 10, false},  {"Sc", 10, false},
                {"S", 5, false},     {"f", 1000, false}};
    host::PollPlan plan;
    plan.protocol = protocol;
    plan.address = 1;
    plan.mode = "9600,N,8,1";
    // Listed backwards: the requests follow the addresses, the readings the plan.
    for (int k = 21; k >= 0; --k) {
        host::RegisterPlan r;
        r.name = rows[k].name;
        r.address = static_cast<std::uint32_t>(k);
        r.k1 = rows[k].factor;
        r.isSigned = rows[k].isSigned;
        plan.registers.push_back(r);
    }
    return plan;
}

const host::Reading& reading(const host::PollPlan& plan, const host::Snapshot& s, const std::string& name)
{
    for (std::size_t k = 0; k < plan.registers.size(); ++k)
        if (plan.registers[k].name == name)
            return s.readings.at(k);
    throw std::invalid_argument(name);
}

TEST(HostMonitor, ModbusRtuAndAsciiReadTheMapInOneRequest)
{
    for (const auto protocol : {host::LineProtocol::ModbusRtu, host::LineProtocol::ModbusAscii}) {
        const bool ascii = protocol == host::LineProtocol::ModbusAscii;
        SCOPED_TRACE(ascii ? "ASCII" : "RTU");
        SimulatorProcess sim(TRANSDUCER_SIM_PATH, {"--protocol", ascii ? "ascii" : "rtu"});
        ASSERT_FALSE(sim.device().empty());
        host::PelmoraLibrary library(PELMORA_LIBRARY_PATH);
        ASSERT_TRUE(library.loaded()) << library.error();
        host::Monitor monitor(library, modbusPlan(protocol), sim.device());
        std::vector<host::TraceEntry> traced;
        monitor.setTraceCallback([&](const host::TraceEntry& e) { traced.push_back(e); });
        std::string error;
        ASSERT_TRUE(monitor.open(error)) << error;
        for (int poll = 1; poll <= 2; ++poll) {
            const host::Snapshot s = monitor.poll();
            EXPECT_EQ(s.poll, poll);
            EXPECT_TRUE(s.error.empty()) << s.error;
            ASSERT_EQ(s.readings.size(), 22u);
            for (const host::Reading& r : s.readings)
                EXPECT_TRUE(r.valid);
            const auto& plan = monitor.plan();
            // The simulated network: about 230 V and 5 A per phase at 50 Hz.
            EXPECT_NEAR(reading(plan, s, "Ua").value, 230, 15);
            EXPECT_NEAR(reading(plan, s, "Ib").value, 5, 1);
            EXPECT_NEAR(reading(plan, s, "f").value, 50, 0.5);
            EXPECT_DOUBLE_EQ(reading(plan, s, "Ua").value, static_cast<double>(reading(plan, s, "Ua").code) / 100);
            EXPECT_EQ(s.statistics.requests, poll);
            EXPECT_EQ(s.statistics.answers, poll);
            EXPECT_TRUE(s.statistics.responseMedianMs);
            ASSERT_EQ(s.trace.size(), 2u);
            EXPECT_TRUE(s.trace[0].sent);
            EXPECT_EQ(s.trace[0].decoded, std::string(ascii ? "ASCII" : "RTU")
                                              + " slave 1, function 3 (read holding registers), registers 0..21 (22)");
            EXPECT_FALSE(s.trace[1].sent);
            EXPECT_EQ(s.trace[1].decoded.find(std::string(ascii ? "ASCII" : "RTU") + " slave 1, function 3 (read holding registers), 22 registers: "),
                      0u)
                << s.trace[1].decoded;
        }
        EXPECT_EQ(traced.size(), 4u);
    }
}

// Each run of adjacent registers takes a request of its own: the module refuses a read that
// touches an address it has no register at.
TEST(HostMonitor, RequestsFollowTheAddresses)
{
    SimulatorProcess sim(TRANSDUCER_SIM_PATH, {});
    ASSERT_FALSE(sim.device().empty());
    host::PelmoraLibrary library(PELMORA_LIBRARY_PATH);
    host::PollPlan plan = modbusPlan(host::LineProtocol::ModbusRtu);
    plan.registers.erase(plan.registers.begin() + 5, plan.registers.begin() + 10);  // 12..16 (P, Qa, Qb, Qc, Q)
    host::RegisterPlan written;
    written.name = "written";
    written.address = 0x0100;
    written.k1 = 1;
    plan.registers.push_back(written);
    host::Monitor monitor(library, plan, sim.device());
    std::string error;
    ASSERT_TRUE(monitor.open(error)) << error;
    const host::Snapshot s = monitor.poll();
    EXPECT_TRUE(s.error.empty()) << s.error;
    ASSERT_EQ(s.trace.size(), 6u);
    EXPECT_EQ(s.trace[0].decoded, "RTU slave 1, function 3 (read holding registers), registers 0..11 (12)");
    EXPECT_EQ(s.trace[2].decoded, "RTU slave 1, function 3 (read holding registers), registers 17..21 (5)");
    EXPECT_EQ(s.trace[4].decoded, "RTU slave 1, function 3 (read holding registers), registers 256..256 (1)");
    EXPECT_EQ(s.statistics.answers, 3);
    for (const host::Reading& r : s.readings)
        EXPECT_TRUE(r.valid);
}

TEST(HostMonitor, IecInterrogationGivesEachObjectItsValue)
{
    for (const char* layout : {"sequence", "addresses"}) {
        SCOPED_TRACE(layout);
        SimulatorProcess sim(TRANSDUCER_SIM_PATH, {"--protocol", "iec", "--set", "objects=6", "--set", "type=9", "--set",
                                                   std::string("layout=") + layout});
        ASSERT_FALSE(sim.device().empty());
        host::PelmoraLibrary library(PELMORA_LIBRARY_PATH);
        host::PollPlan plan;
        plan.protocol = host::LineProtocol::Iec101;
        plan.mode = "9600,E,8,1";
        // Objects 1..6 carry 1000, 2000, ...; the plan asks for them out of order.
        for (std::uint32_t a : {4u, 1u, 6u, 2u, 3u, 5u}) {
            host::RegisterPlan r;
            r.name = "object " + std::to_string(a);
            r.address = a;
            r.k1 = 1;
            r.group = a <= 3 ? 1 : 2;
            plan.registers.push_back(r);
        }
        host::Monitor monitor(library, plan, sim.device());
        std::string error;
        ASSERT_TRUE(monitor.open(error)) << error;
        for (int poll = 0; poll < 2; ++poll) {
            const host::Snapshot s = monitor.poll();
            EXPECT_TRUE(s.error.empty()) << s.error;
            for (std::size_t k = 0; k < plan.registers.size(); ++k) {
                SCOPED_TRACE(plan.registers[k].name);
                EXPECT_TRUE(s.readings[k].valid);
                EXPECT_EQ(s.readings[k].code, 1000 * static_cast<std::int64_t>(plan.registers[k].address));
            }
            bool sawValues = false;
            for (const host::TraceEntry& e : s.trace)
                sawValues = sawValues || e.decoded.find("cause 20, common address 1, objects 1=1000") != std::string::npos;
            EXPECT_TRUE(sawValues);
        }
    }
}

TEST(HostMonitor, LostPortIsReportedAndReleased)
{
    auto sim = std::make_unique<SimulatorProcess>(TRANSDUCER_SIM_PATH, std::vector<std::string>{});
    ASSERT_FALSE(sim->device().empty());
    host::PelmoraLibrary library(PELMORA_LIBRARY_PATH);
    host::Monitor monitor(library, modbusPlan(host::LineProtocol::ModbusRtu), sim->device());
    std::string error;
    ASSERT_TRUE(monitor.open(error)) << error;
    EXPECT_TRUE(monitor.poll().error.empty());
    sim->kill();
    const host::Snapshot s = monitor.poll();
    EXPECT_TRUE(s.portLost);
    EXPECT_NE(s.error.find("lost"), std::string::npos) << s.error;
    EXPECT_FALSE(monitor.isOpen());
    for (const host::Reading& r : s.readings)
        EXPECT_FALSE(r.valid);
    const host::Snapshot after = monitor.poll();
    EXPECT_EQ(after.error, "the port is not open");
}

// interrupt() from the trace of the request: the wait for the reply that never comes (no
// slave 99 on the line) ends at once; the next poll waits normally again.
TEST(HostMonitor, InterruptEndsTheWaitInProgress)
{
    SimulatorProcess sim(TRANSDUCER_SIM_PATH, {});
    ASSERT_FALSE(sim.device().empty());
    host::PelmoraLibrary library(PELMORA_LIBRARY_PATH);
    host::PollPlan plan = modbusPlan(host::LineProtocol::ModbusRtu);
    plan.address = 99;
    host::Monitor monitor(library, plan, sim.device());
    monitor.setResponseTimeout(std::chrono::minutes(10));  // the test's time limit catches a wait sat out
    std::atomic<bool> interruptNext{true};
    monitor.setTraceCallback([&](const host::TraceEntry& e) {
        if (e.sent && interruptNext.exchange(false))
            monitor.interrupt();
    });
    std::string error;
    ASSERT_TRUE(monitor.open(error)) << error;
    const host::Snapshot s = monitor.poll();
    EXPECT_TRUE(s.interrupted);
    EXPECT_EQ(s.statistics.timeouts, 0);
    monitor.setResponseTimeout(std::chrono::milliseconds(50));
    const host::Snapshot next = monitor.poll();
    EXPECT_FALSE(next.interrupted);
    EXPECT_EQ(next.statistics.timeouts, 1);
    EXPECT_NE(next.error.find("no answer from slave 99"), std::string::npos) << next.error;
}

// A slave that answers every second request 300 ms after it came, 100 ms after the Monitor's
// timeout (tests/tools/peers/late_slave: every register of the reply to request k holds k),
// polled in three register groups, two of one size (whose replies the byte count cannot tell
// apart), on a bare pseudo-terminal and through
// line-sim at 9600 baud. No reading ever holds the value of another request; the late replies
// are dropped and counted; a response time is that of the request's own reply.
TEST(HostMonitor, LateRepliesAreNeverTakenForAnotherRequest)
{
    for (const bool wire : {false, true}) {
        SCOPED_TRACE(wire ? "through line-sim" : "pseudo-terminal");
        const std::vector<std::string> slaveArgs{"--after", "300", "--late-every", "2"};
        std::unique_ptr<SimulatorProcess> bare;
        std::unique_ptr<WireLine> line;
        std::string device;
        if (wire) {
            line = std::make_unique<WireLine>(LINE_SIM_PATH, std::vector<std::string>{"--adapter-a", "ftdi"}, LATE_SLAVE_PATH,
                                              slaveArgs);
            ASSERT_TRUE(line->ready()) << line->log();
            device = line->portA();
        } else {
            bare = std::make_unique<SimulatorProcess>(LATE_SLAVE_PATH, slaveArgs);
            device = bare->device();
        }
        ASSERT_FALSE(device.empty());

        host::PollPlan plan;
        plan.protocol = host::LineProtocol::ModbusRtu;
        plan.address = 1;
        plan.mode = "9600,N,8,1";
        for (std::uint32_t address : {0u, 1u, 10u, 11u, 20u}) {
            host::RegisterPlan r;
            r.name = "r" + std::to_string(address);
            r.address = address;
            r.k1 = 1;
            plan.registers.push_back(r);
        }
        host::PelmoraLibrary library(PELMORA_LIBRARY_PATH);
        host::Monitor monitor(library, plan, device);
        monitor.setResponseTimeout(std::chrono::milliseconds(200));
        // The request number (as the slave counts them) of the last request for each group.
        long requests = 0;
        std::map<int, long> lastRequest;
        monitor.setTraceCallback([&](const host::TraceEntry& e) {
            if (e.sent && e.bytes.size() >= 4)
                lastRequest[e.bytes[2] << 8 | e.bytes[3]] = ++requests;
        });
        std::string error;
        ASSERT_TRUE(monitor.open(error)) << error;
        long valid = 0;
        host::Snapshot s;
        for (int poll = 1; poll <= 3; ++poll) {
            s = monitor.poll();
            for (std::size_t k = 0; k < plan.registers.size(); ++k) {
                const host::Reading& r = s.readings[k];
                if (!r.valid)
                    continue;
                ++valid;
                const int group = static_cast<int>(plan.registers[k].address / 10 * 10);
                EXPECT_EQ(r.code, lastRequest[group]) << "poll " << poll << ", register " << plan.registers[k].address;
            }
        }
        EXPECT_EQ(requests, 9);
        EXPECT_GT(valid, 0);
        const host::LineStatistics& st = s.statistics;
        EXPECT_EQ(st.requests, 9);
        EXPECT_EQ(st.timeouts, 4);    // requests 2, 4, 6, 8
        EXPECT_EQ(st.answers, 5);
        EXPECT_EQ(st.lateReplies, 4);  // each dropped before the next request
        EXPECT_EQ(st.wrongReplies, 0);
        ASSERT_TRUE(st.responseMinMs && st.responseMaxMs);
        EXPECT_LT(*st.responseMaxMs, 200);
        // Through line-sim a reply takes its line time: the request (8 characters) and the
        // shortest reply (7) at 9600 baud, 1.04 ms each.
        if (wire) {
            EXPECT_GT(*st.responseMinMs, 15);
        }
    }
}

// One register of slave `address` (transducer-sim's Ua): a poll is one short exchange.
host::PollPlan oneRegisterPlan(int address)
{
    host::PollPlan plan = modbusPlan(host::LineProtocol::ModbusRtu);
    plan.address = address;
    plan.registers.erase(plan.registers.begin(), plan.registers.end() - 1);
    return plan;
}

// An interrupt() that races the take of an earlier one (the Monitor's pause) is either taken
// with it or waits for the next poll or pause; it never stays behind in what the library's
// waits watch, where it would end every later wait at once (the poll after it would find no
// answer). Each round lets interrupt() run against pauses that take it, then one pause takes
// what may be left, and a poll must then get its value.
TEST(HostMonitor, InterruptRacingItsTakeLeavesNoLaterWaitCut)
{
    SimulatorProcess sim(TRANSDUCER_SIM_PATH, {});
    ASSERT_FALSE(sim.device().empty());
    host::PelmoraLibrary library(PELMORA_LIBRARY_PATH);
    host::Monitor monitor(library, oneRegisterPlan(1), sim.device());
    monitor.setResponseTimeout(std::chrono::seconds(5));
    std::string error;
    ASSERT_TRUE(monitor.open(error)) << error;
    for (int round = 0; round < 300; ++round) {
        std::atomic<bool> done{false};
        std::thread interrupter([&] {
            monitor.interrupt();
            done = true;
        });
        while (!done)
            monitor.pause(std::chrono::milliseconds(0));
        interrupter.join();
        monitor.pause(std::chrono::milliseconds(0));  // takes an interrupt still waiting
        const host::Snapshot s = monitor.poll();
        ASSERT_FALSE(s.interrupted) << "round " << round;
        ASSERT_TRUE(s.readings.at(0).valid) << "round " << round << ": " << s.error;
    }
}

// A program that routes its signals into the process's wait interrupt (tarvik-cli does)
// stops every Monitor with them, no thread watching for the signal: the library loaded
// afterwards waits on the same descriptor, the Monitor's own waits watch it, and it is never
// taken, so every later poll and pause ends at once too.
TEST(HostMonitor, TheProcessWaitInterruptEndsEveryPollAndPause)
{
    SimulatorProcess sim(TRANSDUCER_SIM_PATH, {});
    ASSERT_FALSE(sim.device().empty());
    InterruptPipe signals;  // stands for the pipe the signal handler writes to
    setWaitInterrupt(signals.fd());
    host::PelmoraLibrary library(PELMORA_LIBRARY_PATH);
    {
        host::Monitor monitor(library, oneRegisterPlan(99), sim.device());
        monitor.setResponseTimeout(std::chrono::minutes(10));
        int sent = 0;
        monitor.setTraceCallback([&](const host::TraceEntry& e) {
            if (e.sent && ++sent == 1)
                signals.raise();  // the signal comes while the reply is awaited
        });
        std::string error;
        ASSERT_TRUE(monitor.open(error)) << error;
        auto polled = std::async(std::launch::async, [&] { return monitor.poll(); });
        const bool ended = polled.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the signal did not end the library's wait";
        if (!ended)
            sim.kill();
        const host::Snapshot s = polled.get();
        EXPECT_TRUE(s.interrupted);
        EXPECT_EQ(s.statistics.timeouts, 0);
        EXPECT_FALSE(monitor.pause(std::chrono::minutes(10)));
        EXPECT_TRUE(monitor.poll().interrupted);
        EXPECT_EQ(sent, 1) << "a poll after the signal sends nothing";
    }
    setWaitInterrupt(-1);
    library.function<SetWaitInterruptFunction>("SetWaitInterrupt")(-1);
}

// Two lines polled by two Monitors on two threads: interrupting one ends its wait alone,
// whichever was opened last; the other goes on polling and waiting as before.
TEST(HostMonitor, InterruptEndsOneMonitorsWaitsAlone)
{
    for (const bool waitingOpensFirst : {true, false}) {
        SCOPED_TRACE(waitingOpensFirst ? "the waiting Monitor opened first" : "the waiting Monitor opened last");
        SimulatorProcess silentSim(TRANSDUCER_SIM_PATH, {});
        SimulatorProcess answeringSim(TRANSDUCER_SIM_PATH, {});
        ASSERT_FALSE(silentSim.device().empty());
        ASSERT_FALSE(answeringSim.device().empty());
        host::PelmoraLibrary library(PELMORA_LIBRARY_PATH);
        // No slave 99 on its line: its poll waits for as long as nothing interrupts it.
        host::Monitor waiting(library, oneRegisterPlan(99), silentSim.device());
        waiting.setResponseTimeout(std::chrono::minutes(10));
        host::Monitor answered(library, oneRegisterPlan(1), answeringSim.device());
        std::string error;
        host::Monitor& first = waitingOpensFirst ? waiting : answered;
        host::Monitor& second = waitingOpensFirst ? answered : waiting;
        ASSERT_TRUE(first.open(error)) << error;
        ASSERT_TRUE(second.open(error)) << error;
        std::atomic<bool> requestSent{false};
        waiting.setTraceCallback([&](const host::TraceEntry& e) {
            if (e.sent)
                requestSent = true;
        });
        auto waited = std::async(std::launch::async, [&] { return waiting.poll(); });
        while (!requestSent)
            std::this_thread::yield();

        host::Snapshot s = answered.poll();
        EXPECT_FALSE(s.interrupted);
        EXPECT_TRUE(s.readings.at(0).valid) << s.error;
        answered.interrupt();
        EXPECT_TRUE(answered.poll().interrupted);
        EXPECT_EQ(waited.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "interrupting one Monitor ended the other's wait";

        waiting.interrupt();
        const bool ended = waited.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "interrupt() did not reach the wait in the library";
        if (!ended)
            silentSim.kill();  // the port hangs up: the wait ends as lost
        const host::Snapshot w = waited.get();
        EXPECT_TRUE(w.interrupted);
        EXPECT_EQ(w.statistics.timeouts, 0);
        s = answered.poll();
        EXPECT_FALSE(s.interrupted);
        EXPECT_TRUE(s.readings.at(0).valid) << s.error;
    }
}

// A Monitor leaves the library's process-wide wait interrupt as it found it: the descriptor
// another part of the program installed there still ends the library's waits after the
// Monitor has opened, polled and closed its port.
TEST(HostMonitor, TheProcessWaitInterruptIsLeftAsFound)
{
    SimulatorProcess sim(TRANSDUCER_SIM_PATH, {});
    SimulatorProcess silentSim(TRANSDUCER_SIM_PATH, {});
    ASSERT_FALSE(sim.device().empty());
    ASSERT_FALSE(silentSim.device().empty());
    host::PelmoraLibrary library(PELMORA_LIBRARY_PATH);
    const auto setWaitInterrupt = library.function<SetWaitInterruptFunction>("SetWaitInterrupt");
    ASSERT_TRUE(setWaitInterrupt);
    int installed[2];
    ASSERT_EQ(::pipe2(installed, O_CLOEXEC), 0);
    setWaitInterrupt(installed[0]);
    {
        host::Monitor monitor(library, oneRegisterPlan(1), sim.device());
        std::string error;
        ASSERT_TRUE(monitor.open(error)) << error;
        const host::Snapshot s = monitor.poll();
        EXPECT_TRUE(s.readings.at(0).valid) << s.error;
        monitor.close();
    }
    // The installed descriptor fires: a receive of another master of the library, waiting
    // for a slave that never answers, ends at once.
    ASSERT_EQ(::write(installed[1], "x", 1), 1);
    std::unique_ptr<CModBus> master(library.function<CreateMBFunction>("CreateMB")());
    ASSERT_TRUE(master->open(CString(silentSim.device())));
    ASSERT_TRUE(master->setMode(CString("9600,N,8,1")));
    master->sendRtu(99, 3, 0, CByteArray{0, 1});
    auto received = std::async(std::launch::async, [&] {
        CByteArray reply;
        return master->receiveRtuFrame(reply, 10 * 60 * 1000);
    });
    const bool ended = received.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the wait interrupt installed before the Monitor no longer ends the library's waits";
    if (!ended)
        silentSim.kill();
    EXPECT_EQ(received.get(), pelmora::modbus_status::kTooShort);
    setWaitInterrupt(-1);
    ::close(installed[0]);
    ::close(installed[1]);
}

}  // namespace
