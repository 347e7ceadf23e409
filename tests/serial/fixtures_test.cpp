// The test fixtures other tests build on: they must be right themselves.
#include "MemoryPort.h"
#include "PtyPair.h"
#include "ScriptedPeer.h"
#include "VirtualTime.h"

#include "serial/SerialPort.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

TEST(VirtualTimeFixture, SleepsMoveTheClockAndAreRecorded)
{
    VirtualTime time;
    const auto start = time.now();
    const auto utcStart = time.utcNow();
    time.sleep(75ms);
    time.sleep(0us);
    time.sleep(200ms);
    EXPECT_EQ(time.now() - start, 275ms);
    EXPECT_EQ(time.utcNow() - utcStart, 275ms);
    EXPECT_EQ(time.elapsed(), 275ms);
    EXPECT_EQ(time.sleeps(), (std::vector<microseconds>{75ms, 0us, 200ms}));
}

TEST(VirtualTimeFixture, EventsRunInOrderAtTheirTime)
{
    VirtualTime time;
    const auto start = time.now();
    std::vector<std::pair<int, microseconds>> ran;
    auto record = [&](int id) { return [&, id] { ran.push_back({id, duration_cast<microseconds>(time.now() - start)}); }; };
    time.at(start + 30ms, record(3));
    time.at(start + 10ms, record(1));
    time.at(start + 20ms, record(2));
    time.sleep(25ms);
    EXPECT_EQ(ran, (std::vector<std::pair<int, microseconds>>{{1, 10ms}, {2, 20ms}}));
    EXPECT_EQ(time.now() - start, 25ms);
    time.advance(5ms);
    EXPECT_EQ(ran.size(), 3u);
}

TEST(VirtualTimeFixture, UtcCanBeSet)
{
    VirtualTime time;
    const auto utc = sys_days{year{2024} / 3 / 7} + 14h;
    time.setUtc(utc);
    EXPECT_EQ(time.utcNow(), utc);
    time.sleep(1s);
    EXPECT_EQ(time.utcNow(), utc + 1s);
}

TEST(MemoryPortFixture, BehavesLikeAPort)
{
    MemoryPort port([](const Bytes& written, const LineMode& mode) {
        Bytes echo = written;
        echo.push_back(static_cast<std::uint8_t>(mode.baud / 1200));
        return echo;
    });
    std::uint8_t buffer[8];
    const std::uint8_t frame[] = {1, 2, 3};

    // Closed: everything fails.
    EXPECT_FALSE(port.setMode("19200,E,8,1"));
    EXPECT_FALSE(port.write(frame, 3));
    EXPECT_EQ(port.readQueued(buffer, sizeof buffer), 0u);

    ASSERT_TRUE(port.open("COM2"));
    EXPECT_EQ(port.openedName(), "COM2");
    EXPECT_TRUE(port.setMode("19200,E,8,1"));
    EXPECT_FALSE(port.setMode("19200,E,8"));   // malformed: nothing applied
    EXPECT_FALSE(port.setMode("19200,E,8,1.5")); // not expressible: nothing applied
    EXPECT_EQ(port.mode(), (LineMode{19200, Parity::Even, 8, StopBits::One}));
    EXPECT_FALSE(port.dtrActive());
    EXPECT_TRUE(port.rtsActive());

    EXPECT_TRUE(port.write(frame, 3));
    EXPECT_EQ(port.queued(), 4u);
    EXPECT_EQ(port.readQueued(buffer, 3), 3u);           // at most the capacity...
    EXPECT_EQ(port.readQueued(buffer, sizeof buffer), 1u); // ...the rest stays queued
    EXPECT_EQ(buffer[0], 16);
    EXPECT_EQ(port.readQueued(buffer, sizeof buffer), 0u);

    port.inject({9, 9});
    EXPECT_EQ(port.queued(), 2u);
    EXPECT_EQ(port.writtenBytes(), (Bytes{1, 2, 3}));

    port.close();
    port.close();
    port.refuseOpen(true);
    EXPECT_FALSE(port.open("COM2"));
    EXPECT_FALSE(port.isOpen());
    port.refuseOpen(false);
    EXPECT_TRUE(port.open("COM2"));
    EXPECT_EQ(port.mode()->baud, 19200u); // the line mode persists, as a driver's does
}

TEST(ScriptedPeerFixture, RecordsBytesLinesAndAnswers)
{
    PtyPair pty;
    ScriptedPeer peer(pty, [](const std::vector<ScriptedPeer::Byte>& chunk) {
        Bytes answer;
        for (const auto& b : chunk)
            answer.push_back(static_cast<std::uint8_t>(b.value + 1));
        return answer;
    });
    SerialPort port;
    ASSERT_TRUE(port.open(pty.slavePath()));
    ASSERT_TRUE(peer.waitForLineChanges(1, 1s));
    peer.clear();

    const std::uint8_t first[] = {0x10, 0x20};
    const std::uint8_t second[] = {0x30};
    const auto before = steady_clock::now();
    ASSERT_TRUE(port.setMode("76800,O,8,2"));
    ASSERT_TRUE(port.write(first, 2));
    ASSERT_TRUE(peer.waitForBytes(2, 1s));
    ASSERT_TRUE(port.setMode("4800,M,8,1"));
    ASSERT_TRUE(port.write(second, 1));
    ASSERT_TRUE(peer.waitForBytes(3, 1s));

    const auto bytes = peer.received();
    ASSERT_EQ(bytes.size(), 3u);
    EXPECT_EQ(peer.receivedValues(), (Bytes{0x10, 0x20, 0x30}));
    EXPECT_EQ(bytes[0].line.baud, 76800u);
    EXPECT_TRUE(bytes[0].line.parityOdd);
    EXPECT_TRUE(bytes[0].line.twoStopBits);
    EXPECT_EQ(bytes[2].line.baud, 4800u);
    EXPECT_TRUE(bytes[2].line.markSpace);
    EXPECT_FALSE(bytes[2].line.twoStopBits);
    for (const auto& b : bytes)
        EXPECT_GE(b.at, before);
    EXPECT_LE(bytes[1].at, bytes[2].at);

    const auto changes = peer.lineChanges();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].line.baud, 76800u);
    EXPECT_EQ(changes[1].line.baud, 4800u);
    EXPECT_LE(changes[0].at, bytes[0].at);
    EXPECT_LE(bytes[1].at, changes[1].at);

    // The answers came back through the port.
    std::uint8_t buffer[8];
    std::size_t n = 0;
    for (int i = 0; i < 1000 && n < 3; ++i) {
        n += port.readQueued(buffer + n, sizeof buffer - n);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(Bytes(buffer, buffer + n), (Bytes{0x11, 0x21, 0x31}));
}

} // namespace
