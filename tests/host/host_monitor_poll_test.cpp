// What a poll hands over: only what this poll brought counts as valid (after close(), after a
// failed reset of the IEC link), a register is read only from bytes its reply holds, an IEC
// value keeps the quality its station sent (shown, not judged), and an RS-485 mode the port
// cannot take fails open() before anything is sent.
#include <gtest/gtest.h>

#include <mutex>

#include "PtyPair.h"
#include "ScriptedPeer.h"
#include "SimulatorProcess.h"
#include "TestFrames.h"
#include "host/Monitor.h"
#include "host/Output.h"

namespace {

using namespace std::chrono_literals;

host::RegisterPlan plainRegister(const std::string& name, std::uint32_t address, int byteCount = 2)
{
    host::RegisterPlan r;
    r.name = name;
    r.address = address;
    r.byteCount = byteCount;
    r.k1 = 1;
    return r;
}

// A Modbus RTU slave 1 on the far end of a pseudo-terminal that answers every 8-byte request
// with `data` (function 3).
class ScriptedSlave {
public:
    explicit ScriptedSlave(std::vector<std::uint8_t> data)
        : m_peer(m_pty, [this, data](const std::vector<ScriptedPeer::Byte>& chunk) {
              std::lock_guard lock(m_mutex);
              m_pending += chunk.size();
              if (m_pending < 8)
                  return std::vector<std::uint8_t>{};
              m_pending = 0;
              std::vector<std::uint8_t> message{1, 3, static_cast<std::uint8_t>(data.size())};
              message.insert(message.end(), data.begin(), data.end());
              return testframes::rtu(message);
          })
    {
    }
    const std::string& device() const { return m_pty.slavePath(); }
    ScriptedPeer& peer() { return m_peer; }

private:
    PtyPair m_pty;
    std::mutex m_mutex;
    std::size_t m_pending = 0;
    ScriptedPeer m_peer;
};

host::PollPlan rtuPlan(std::vector<host::RegisterPlan> registers)
{
    host::PollPlan plan;
    plan.protocol = host::LineProtocol::ModbusRtu;
    plan.address = 1;
    plan.mode = "9600,N,8,1";
    plan.registers = std::move(registers);
    return plan;
}

TEST(HostMonitorPoll, AClosedPortBringsNothingValid)
{
    ScriptedSlave slave({0x12, 0x34});
    host::PelmoraLibrary library(PELMORA_LIBRARY_PATH);
    const host::PollPlan plan = rtuPlan({plainRegister("r", 0)});
    host::Monitor monitor(library, plan, slave.device());
    std::string error;
    ASSERT_TRUE(monitor.open(error)) << error;
    const host::Snapshot first = monitor.poll();
    ASSERT_TRUE(first.readings[0].valid) << first.error;
    EXPECT_EQ(first.readings[0].code, 0x1234);
    monitor.close();
    const host::Snapshot after = monitor.poll();
    EXPECT_EQ(after.error, "the port is not open");
    EXPECT_FALSE(after.readings[0].valid);
    // The log writes the register empty, not the old value under the new time.
    const std::string line = host::CsvLog::line(plan, after);
    EXPECT_EQ(line.substr(line.find(',')), ",\n") << line;
}

// Function 3 reaches register 65535 at most: a 4-byte register there is asked for with one
// register, and its reply holds 2 bytes of it. It is not read (no bytes beyond the reply).
TEST(HostMonitorPoll, ARegisterIsReadOnlyFromItsReply)
{
    ScriptedSlave slave({0xAB, 0xCD});
    host::PelmoraLibrary library(PELMORA_LIBRARY_PATH);
    host::Monitor monitor(library, rtuPlan({plainRegister("wide", 0xFFFF, 4)}), slave.device());
    std::string error;
    ASSERT_TRUE(monitor.open(error)) << error;
    const host::Snapshot s = monitor.poll();
    ASSERT_EQ(s.trace.size(), 2u);
    EXPECT_EQ(s.trace[0].decoded, "RTU slave 1, function 3 (read holding registers), registers 65535..65535 (1)");
    EXPECT_FALSE(s.readings[0].valid);
    EXPECT_NE(s.error.find("register wide at 65535: its 4 bytes reach past the last Modbus register"), std::string::npos) << s.error;
}

// The link reset is what a poll begins with after open(): when the station does not answer
// it, the poll brings nothing, and the values of the poll before open() are not handed on.
TEST(HostMonitorPoll, AFailedLinkResetBringsNothingValid)
{
    SimulatorProcess sim(TRANSDUCER_SIM_PATH, {"--protocol", "iec", "--set", "objects=3"});
    ASSERT_FALSE(sim.device().empty());
    host::PelmoraLibrary library(PELMORA_LIBRARY_PATH);
    host::PollPlan plan;
    plan.protocol = host::LineProtocol::Iec101;
    plan.mode = "9600,E,8,1";
    for (std::uint32_t a : {1u, 2u, 3u})
        plan.registers.push_back(plainRegister("object " + std::to_string(a), a));
    host::Monitor monitor(library, plan, sim.device());
    monitor.setResponseTimeout(300ms);
    std::string error;
    ASSERT_TRUE(monitor.open(error)) << error;
    const host::Snapshot first = monitor.poll();
    for (const host::Reading& r : first.readings)
        ASSERT_TRUE(r.valid) << first.error;
    monitor.close();
    ASSERT_TRUE(monitor.open(error)) << error;
    sim.freeze(true);
    const host::Snapshot s = monitor.poll();
    sim.freeze(false);
    EXPECT_NE(s.error.find("no answer to the reset of the link"), std::string::npos) << s.error;
    for (const host::Reading& r : s.readings)
        EXPECT_FALSE(r.valid);
}

// Object 2 (the frequency, 2000 codes: 2 Hz, far outside any verdict's range) comes flagged
// invalid, object 3 not topical and overflowed: both are shown with their flags, and the
// frequency is not judged.
TEST(HostMonitorPoll, IecQualityIsKeptShownAndNotJudged)
{
    SimulatorProcess sim(TRANSDUCER_SIM_PATH, {"--protocol", "iec", "--set", "objects=3", "--set", "type=9", "--set",
                                               "quality=2:0x80", "--set", "quality=3:0x41"});
    ASSERT_FALSE(sim.device().empty());
    host::PelmoraLibrary library(PELMORA_LIBRARY_PATH);
    host::PollPlan plan;
    plan.protocol = host::LineProtocol::Iec101;
    plan.mode = "9600,E,8,1";
    plan.registers.push_back(plainRegister("object 1", 1));
    host::RegisterPlan f = plainRegister("f", 2);
    f.quantity = measure::Quantity::f;
    f.k1 = 50000;
    plan.registers.push_back(f);
    plan.registers.push_back(plainRegister("object 3", 3));
    host::Monitor monitor(library, plan, sim.device());
    std::string error;
    ASSERT_TRUE(monitor.open(error)) << error;
    const host::Snapshot s = monitor.poll();
    ASSERT_TRUE(s.error.empty()) << s.error;
    const std::uint8_t expected[] = {0, 0x80, 0x41};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_TRUE(s.readings[k].valid);
        EXPECT_EQ(s.readings[k].quality, expected[k]);
    }
    EXPECT_NEAR(s.readings[1].value, 2.0, 1e-9);
    bool sawFrequency = false;
    for (const host::Verdict& v : s.verdicts)
        if (v.check == "frequency") {
            sawFrequency = true;
            EXPECT_NE(v.result, host::VerdictResult::Fail) << v.text;
            EXPECT_NE(v.result, host::VerdictResult::Pass) << v.text;
        }
    EXPECT_TRUE(sawFrequency);
    const std::string text = host::snapshotText(plan, s);
    EXPECT_NE(text.find("quality IV, not judged"), std::string::npos) << text;
    EXPECT_NE(text.find("quality NT OV, not judged"), std::string::npos) << text;
    EXPECT_NE(host::jsonLine(plan, s).find("\"quality\":\"IV\""), std::string::npos);
    bool traced = false;
    for (const host::TraceEntry& e : s.trace)
        traced = traced || e.decoded.find("2=2000 (IV)") != std::string::npos;
    EXPECT_TRUE(traced);
}

// A pseudo-terminal has no RS-485 mode: open() fails saying so, and nothing goes out.
TEST(HostMonitorPoll, RefusedRs485ModeFailsOpenBeforeAnythingIsSent)
{
    for (const auto protocol : {host::LineProtocol::ModbusRtu, host::LineProtocol::Iec101}) {
        ScriptedSlave slave({0x12, 0x34});
        host::PelmoraLibrary library(PELMORA_LIBRARY_PATH);
        host::PollPlan plan = rtuPlan({plainRegister("r", 1)});
        plan.protocol = protocol;
        host::Monitor monitor(library, plan, slave.device());
        monitor.setRs485("rts-on-send,after=2");
        std::string error;
        EXPECT_FALSE(monitor.open(error));
        EXPECT_NE(error.find("does not take the RS-485 mode \"rts-on-send,after=2\": its driver has no RS-485 mode"), std::string::npos)
            << error;
        EXPECT_FALSE(monitor.isOpen());
        EXPECT_EQ(monitor.poll().error, "the port is not open");
        EXPECT_FALSE(slave.peer().waitForBytes(1, 200ms));
        // "off" is what every port takes.
        monitor.setRs485("off");
        EXPECT_TRUE(monitor.open(error)) << error;
    }
}

}  // namespace
