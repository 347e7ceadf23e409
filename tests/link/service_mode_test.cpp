#include "link/ServiceMode.h"

#include "serial/SerialPort.h"

#include "MemoryPort.h"
#include "PtyPair.h"
#include "ScriptedPeer.h"
#include "VirtualTime.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Kind = MemoryPort::Event::Kind;

const LineMode kService{19200, Parity::Even, 8, StopBits::One};

// ---- the schedule, in virtual time ------------------------------------------------------

// A module that answers when the third zero byte of an attempt arrives at the given speed.
MemoryPort::Responder moduleAnsweringAt(std::uint32_t baud, Bytes answer)
{
    auto zeros = std::make_shared<int>(0);
    return [=](const Bytes& written, const LineMode& mode) -> Bytes {
        if (written == Bytes{0x00} && mode.baud == baud && ++*zeros % 3 == 0)
            return answer;
        return {};
    };
}

// What the port saw, as a list of "mode" / "write xx" / "read n" lines.
std::vector<std::string> trace(const MemoryPort& port)
{
    std::vector<std::string> lines;
    for (const auto& e : port.log()) {
        switch (e.kind) {
        case Kind::SetMode: lines.push_back("mode " + e.text); break;
        case Kind::Write: lines.push_back("write " + std::to_string(e.bytes.size()) + "@" + std::to_string(e.mode->baud)); break;
        case Kind::Read: lines.push_back("read " + std::to_string(e.bytes.size())); break;
        default: break;
        }
    }
    return lines;
}

const std::vector<std::string> kFirstAttempt = {
    "read 0", "mode 76800,N,8,1", "write 1@76800", "write 1@76800", "write 1@76800", "mode 19200,E,8,1",
};
const std::vector<microseconds> kFirstWaits = {800ms, 75ms, 200ms, 1ms, 100ms};
const std::vector<microseconds> kBothWaits = {800ms, 75ms, 200ms, 1ms, 100ms, 0ms, 75ms, 200ms, 4ms, 100ms};

struct EntryCase {
    const char* name;
    MemoryPort::Responder module;
    std::uint16_t answer;
    std::size_t answerBytes; // what the deciding read takes from the queue
    bool secondAttempt;
};

TEST(ServiceModeEntry, ScheduleAndAnswerTable)
{
    const EntryCase cases[] = {
        {"silent module", {}, 0xFFFF, 0, true},
        {"answers the first attempt", moduleAnsweringAt(76800, {0x12, 0x34}), 0x1234, 2, false},
        {"answers with more than two bytes", moduleAnsweringAt(76800, {0x00, 0x01, 0x02, 0x03}), 0x0001, 4, false},
        {"answers only at 4800", moduleAnsweringAt(4800, {0xAB, 0xCD}), 0xABCD, 2, true},
        {"answers FF FF: no answer", moduleAnsweringAt(76800, {0xFF, 0xFF}), 0xFFFF, 0, true},
        {"a single byte reads as b FF", moduleAnsweringAt(76800, {0x12}), 0x12FF, 1, false},
        {"a single FF is no answer", moduleAnsweringAt(76800, {0xFF}), 0xFFFF, 0, true},
        {"FF then something is an answer", moduleAnsweringAt(76800, {0xFF, 0xFE}), 0xFFFE, 2, false},
    };
    const std::vector<std::string> secondAttempt = {"mode 4800,N,8,1", "write 1@4800", "write 1@4800",
                                                    "write 1@4800", "mode 19200,E,8,1"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPort port(c.module);
        ASSERT_TRUE(port.open("COM1"));
        VirtualTime time;

        EXPECT_EQ(enterServiceMode(port, time), c.answer);

        EXPECT_EQ(time.sleeps(), c.secondAttempt ? kBothWaits : kFirstWaits);
        auto expected = kFirstAttempt;
        if (c.secondAttempt) {
            // The first attempt's read: whatever a refused answer left (FF FF, or a lone FF).
            const auto firstRead = trace(port).at(6);
            expected.push_back(firstRead);
            expected.insert(expected.end(), secondAttempt.begin(), secondAttempt.end());
        }
        expected.push_back("read " + std::to_string(c.answerBytes));
        EXPECT_EQ(trace(port), expected);

        EXPECT_EQ(port.mode(), kService);
        EXPECT_FALSE(port.dtrActive());
        EXPECT_TRUE(port.rtsActive());
        EXPECT_EQ(duration_cast<milliseconds>(time.elapsed()).count(), c.secondAttempt ? 1555 : 1176);
    }
}

TEST(ServiceModeEntry, StaleBytesAreDiscardedFirst)
{
    MemoryPort port;
    ASSERT_TRUE(port.open("COM1"));
    port.inject({0x12, 0x34, 0x56});
    VirtualTime time;
    EXPECT_EQ(enterServiceMode(port, time), 0xFFFF);
    EXPECT_EQ(port.log().at(1).kind, Kind::Read);
    EXPECT_EQ(port.log().at(1).bytes, (Bytes{0x12, 0x34, 0x56}));
}

TEST(ServiceModeEntry, AnAnswerArrivingDuringTheWaitCounts)
{
    // The module answers 50 ms after the speed change, well inside the 100 ms wait.
    MemoryPort port;
    ASSERT_TRUE(port.open("COM1"));
    VirtualTime time;
    const auto start = time.now();
    time.at(start + 800ms + 275ms + 1ms + 50ms, [&] { port.inject({0x55, 0xAA}); });
    EXPECT_EQ(enterServiceMode(port, time), 0x55AA);
    EXPECT_EQ(time.sleeps(), kFirstWaits);
}

// ---- on a real pseudo-terminal, in real time ------------------------------------------------

// Records, at every write, what SerialPort had asked the driver for: the parity of each zero
// byte, which a pseudo-terminal does not keep.
class LineAtWrite : public Port {
public:
    explicit LineAtWrite(SerialPort& port) : m_port(port) {}
    bool open(const std::string& name) override { return m_port.open(name); }
    bool setMode(const std::string& mode) override { return m_port.setMode(mode); }
    bool write(const std::uint8_t* data, std::size_t count) override
    {
        lines.push_back(*m_port.requestedLine());
        return m_port.write(data, count);
    }
    std::size_t readQueued(std::uint8_t* buffer, std::size_t capacity) override
    {
        return m_port.readQueued(buffer, capacity);
    }
    void close() override { m_port.close(); }
    bool isOpen() const override { return m_port.isOpen(); }

    std::vector<DriverLine> lines;

private:
    SerialPort& m_port;
};

// A peer that answers after the third zero byte arriving at `baud` (0: never).
ScriptedPeer::Script answerAfterThirdZeroAt(std::uint32_t baud, Bytes answer)
{
    auto zeros = std::make_shared<int>(0);
    return [=](const std::vector<ScriptedPeer::Byte>& chunk) -> Bytes {
        for (const auto& b : chunk)
            if (b.value == 0x00 && b.line.baud == baud && ++*zeros == 3)
                return answer;
        return {};
    };
}

double millisecondsBetween(steady_clock::time_point from, steady_clock::time_point to)
{
    return duration<double, std::milli>(to - from).count();
}

struct PtyCase {
    const char* name;
    std::uint32_t answerBaud;
    std::uint16_t answer;
    std::vector<std::uint32_t> zeroSpeeds;
    std::vector<std::uint32_t> lineChanges;
};

TEST(ServiceModeEntryOnPty, PeersTable)
{
    const PtyCase cases[] = {
        {"answers the first attempt", 76800, 0x2171, {76800, 76800, 76800}, {76800, 19200}},
        {"silent", 0, 0xFFFF, {76800, 76800, 76800, 4800, 4800, 4800}, {76800, 19200, 4800, 19200}},
        {"answers at 4800", 4800, 0x0358, {76800, 76800, 76800, 4800, 4800, 4800}, {76800, 19200, 4800, 19200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        ScriptedPeer peer(pty, answerAfterThirdZeroAt(c.answerBaud, {static_cast<std::uint8_t>(c.answer >> 8),
                                                                     static_cast<std::uint8_t>(c.answer & 0xFF)}));
        peer.raisePriority();
        SerialPort serial;
        ASSERT_TRUE(serial.open(pty.slavePath()));
        ASSERT_TRUE(peer.waitForLineChanges(1, 1s)); // open's own change to a raw channel
        peer.clear();
        LineAtWrite port(serial);

        const auto start = steady_clock::now();
        EXPECT_EQ(enterServiceMode(port, realTime()), c.answer);
        const auto took = steady_clock::now() - start;

        // Every zero byte, at the speed it arrived with and the parity it was sent with.
        ASSERT_TRUE(peer.waitForBytes(c.zeroSpeeds.size(), 1s));
        const auto received = peer.received();
        ASSERT_EQ(received.size(), c.zeroSpeeds.size());
        ASSERT_EQ(port.lines.size(), c.zeroSpeeds.size());
        for (std::size_t i = 0; i < received.size(); ++i) {
            EXPECT_EQ(received[i].value, 0x00) << i;
            EXPECT_EQ(received[i].line.baud, c.zeroSpeeds[i]) << i;
            EXPECT_EQ(received[i].line.parity(), Parity::None) << i;
            EXPECT_FALSE(received[i].line.twoStopBits) << i;
            EXPECT_EQ(port.lines[i].baud, c.zeroSpeeds[i]) << i;
            EXPECT_EQ(port.lines[i].parity(), Parity::None) << i;
            EXPECT_EQ(port.lines[i].dataBits, 8) << i;
        }

        // Every speed change, seen by the peer as it happened.
        const auto changes = peer.lineChanges();
        ASSERT_EQ(changes.size(), c.lineChanges.size());
        for (std::size_t i = 0; i < changes.size(); ++i)
            EXPECT_EQ(changes[i].line.baud, c.lineChanges[i]) << i;

        // The zero bytes keep their spacing (loosely here; bench/service_entry measures it).
        EXPECT_NEAR(millisecondsBetween(received[0].at, received[1].at), 75.0, 25.0);
        EXPECT_NEAR(millisecondsBetween(received[1].at, received[2].at), 200.0, 25.0);

        // The port ends at 19200 baud, even parity, 8 data bits, one stop bit.
        const auto last = serial.requestedLine();
        ASSERT_TRUE(last);
        EXPECT_EQ(last->baud, 19200u);
        EXPECT_EQ(last->parity(), Parity::Even);
        EXPECT_EQ(last->dataBits, 8);
        EXPECT_FALSE(last->twoStopBits);
        EXPECT_EQ(pty.line()->baud, 19200u);

        const double seconds = duration<double>(took).count();
        EXPECT_NEAR(seconds, c.zeroSpeeds.size() == 3 ? 1.176 : 1.555, 0.1);
    }
}

} // namespace
