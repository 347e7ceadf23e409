#include "serial/PortNames.h"
#include "serial/SerialPort.h"
#include "serial/WaitInterrupt.h"

#include "PtyPair.h"
#include "ScriptedPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> bytes(std::initializer_list<int> values)
{
    std::vector<std::uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// Waits until the slave's input queue holds `count` bytes (the pty hands them over in a
// kernel work item, shortly after the master's write).
void waitQueued(SerialPort& port, int count)
{
    for (int i = 0; i < 2000; ++i) {
        int queued = 0;
        if (::ioctl(port.fd(), FIONREAD, &queued) == 0 && queued >= count)
            return;
        std::this_thread::sleep_for(100us);
    }
}

class SerialPortOnPty : public ::testing::Test {
protected:
    PtyPair pty;
    SerialPort port;

    void SetUp() override { ASSERT_TRUE(port.open(pty.slavePath())); }
};

// ---- the line settings that reach the driver ---------------------------------------------

struct ModeCase {
    const char* mode;
    std::uint32_t baud;
    int dataBits;
    Parity parity;
    bool twoStopBits;
};

TEST_F(SerialPortOnPty, EveryLineModeIsSetAsAsked)
{
    const ModeCase cases[] = {
        {"1200,N,8,1", 1200, 8, Parity::None, false},
        {"2400,E,8,1", 2400, 8, Parity::Even, false},
        {"4800,N,8,1", 4800, 8, Parity::None, false},
        {"9600,N,7,2", 9600, 7, Parity::None, true},
        {"14400,O,8,1", 14400, 8, Parity::Odd, false},
        {"19200,E,8,1", 19200, 8, Parity::Even, false},
        {"38400,M,8,1", 38400, 8, Parity::Mark, false},
        {"76800,N,8,1", 76800, 8, Parity::None, false},
        {"115200,S,7,2", 115200, 7, Parity::Space, true},
        {"57600,E,6,2", 57600, 6, Parity::Even, true},
        {"300,O,5,1.5", 300, 5, Parity::Odd, true},
        {" 19200 , E , 8 , 1 ", 19200, 8, Parity::Even, false},
        {"19200,\xD0\xA7\xD0\x95\xD0\xA2,8,1", 19200, 8, Parity::Even, false},          // ЧЕТ
        {"19200,\xD0\x9D\xD0\x95\xD0\xA7\xD0\x95\xD0\xA2,8,1", 19200, 8, Parity::Odd, false}, // НЕЧЕТ
        {"19200,\xD0\x9D\xD0\x95\xD0\xA2,8,1", 19200, 8, Parity::None, false},          // НЕТ
        {"19200,\xD7\xC5\xD2,8,1", 19200, 8, Parity::Even, false},                       // ЧЕТ in Windows-1251
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(port.setMode(c.mode));

        // What SerialPort asked the driver for: the whole framing.
        const auto asked = port.requestedLine();
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->baud, c.baud);
        EXPECT_EQ(asked->inputBaud, c.baud);
        EXPECT_EQ(asked->dataBits, c.dataBits);
        EXPECT_EQ(asked->parity(), c.parity);
        EXPECT_EQ(asked->twoStopBits, c.twoStopBits);
        EXPECT_FALSE(port.dtrActive());
        EXPECT_TRUE(port.rtsActive());

        // What the far end reads back: speed, stop bits, odd and mark/space survive on a
        // pseudo-terminal; data bits and the parity flag do not.
        const auto held = pty.line();
        ASSERT_TRUE(held);
        EXPECT_EQ(held->baud, c.baud);
        EXPECT_EQ(held->twoStopBits, c.twoStopBits);
        EXPECT_EQ(held->parityOdd, c.parity == Parity::Odd || c.parity == Parity::Mark);
        EXPECT_EQ(held->markSpace, c.parity == Parity::Mark || c.parity == Parity::Space);
    }
}

TEST_F(SerialPortOnPty, ParityAloneChangesAreApplied)
{
    // tcsetattr can answer EINVAL on a pty when only the parity flag changes; TCSETS2 must not.
    for (const char* mode : {"19200,N,8,1", "19200,E,8,1", "19200,N,8,1", "19200,E,8,1", "19200,O,8,1"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(port.setMode(mode));
    }
    EXPECT_EQ(port.requestedLine()->parity(), Parity::Odd);
}

TEST_F(SerialPortOnPty, ModesThatCannotBeSetChangeNothing)
{
    ASSERT_TRUE(port.setMode("9600,O,7,2"));
    const auto before = pty.line();
    const char* refused[] = {
        "9600,N",          // ends after the parity field
        "9600,N,",         // ends before the bits character
        "9600",            // no comma
        "9600,X,8,1",      // parity letter outside the table
        "9600,N,8,3",      // stop text outside the table
        "9600,N,8,1.0",
        ",N,8,1",          // no baud
        "96a0,N,8,1",
        "0,N,8,1",
        "9600,N,9,1",      // no such data bits
        "9600,N,4,1",
        "9600,N,8,1.5",    // termios has 1.5 stop bits only with 5 data bits
        "9600,N,5,2",      // and 2 stop bits only with 6 to 8
        "",
    };
    for (const char* mode : refused) {
        SCOPED_TRACE(mode);
        EXPECT_FALSE(port.setMode(mode));
        EXPECT_EQ(pty.line(), before);
        EXPECT_EQ(port.requestedLine()->baud, 9600u);
    }
}

TEST_F(SerialPortOnPty, APseudoTerminalHasNoModemLinesAndIsStillUsable)
{
    ASSERT_TRUE(port.setMode("19200,E,8,1"));
    EXPECT_FALSE(port.modemLinesPresent());
    EXPECT_FALSE(port.dtrActive());
    EXPECT_TRUE(port.rtsActive());
}

TEST_F(SerialPortOnPty, OpenMakesARawByteChannelAndKeepsTheLine)
{
    ASSERT_TRUE(port.setMode("9600,N,7,2"));
    port.close();
    ASSERT_TRUE(port.open(pty.slavePath()));
    EXPECT_EQ(pty.line()->baud, 9600u);      // open does not touch speed or framing
    EXPECT_TRUE(pty.line()->twoStopBits);
    EXPECT_FALSE(port.requestedLine());      // nothing asked since this open

    // Every byte value passes unchanged in both directions: no echo, no CR/LF translation,
    // no XON/XOFF.
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(port.write(all.data(), all.size()));
    std::vector<std::uint8_t> seen;
    for (int i = 0; i < 200 && seen.size() < 256; ++i) {
        auto got = pty.receive();
        seen.insert(seen.end(), got.begin(), got.end());
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(seen, all);

    ASSERT_TRUE(pty.send(all));
    waitQueued(port, 256);
    std::vector<std::uint8_t> back(300);
    back.resize(port.readQueued(back.data(), back.size()));
    EXPECT_EQ(back, all);
}

// ---- reading the queue ----------------------------------------------------------------------

TEST_F(SerialPortOnPty, ReadQueuedReturnsAtOnceWithAnEmptyQueue)
{
    std::uint8_t buffer[16];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.readQueued(buffer, sizeof buffer), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms); // nothing like a read timeout
}

TEST_F(SerialPortOnPty, WaitReadableWakesWhenBytesArriveAndReadsNothing)
{
    // Nothing comes: the wait lasts its limit.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.waitReadable(30ms), Port::Wait::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    // Bytes sent while it waits end it; they stay queued for readQueued.
    std::thread far([&] {
        std::this_thread::sleep_for(20ms);
        pty.send({0x42, 0x43});
    });
    EXPECT_EQ(port.waitReadable(10s), Port::Wait::Readable);
    far.join();
    EXPECT_EQ(port.waitReadable(0us), Port::Wait::Readable) << "bytes already waiting";
    waitQueued(port, 2);
    std::uint8_t buffer[4];
    EXPECT_EQ(port.readQueued(buffer, sizeof buffer), 2u);

    port.close();
    EXPECT_EQ(port.waitReadable(10s), Port::Wait::Failed);
}

// A pulled adapter (here: the pseudo-terminal's other side closed) is no silent line: every
// wait ends at once with Lost, and stays so, instead of running out its limit or waking
// for nothing. Bytes queued before the hang-up and not read go with it: the kernel empties
// a hung-up terminal's input, so the wait says Lost, not Readable.
TEST(SerialPortHangUp, IsToldFromSilenceAndEndsEveryWait)
{
    for (const bool bytesFirst : {false, true}) {
        SCOPED_TRACE(bytesFirst ? "bytes queued before the hang-up" : "nothing queued");
        PtyPair pty;
        SerialPort port;
        ASSERT_TRUE(port.open(pty.slavePath()));
        EXPECT_EQ(port.idle(1ms), Port::Wait::TimedOut);
        EXPECT_FALSE(port.lost());
        if (bytesFirst) {
            pty.send({0x42});
            EXPECT_EQ(port.waitReadable(10s), Port::Wait::Readable);
        }
        pty.hangUp();
        std::uint8_t buffer[4];
        EXPECT_EQ(port.waitReadable(10s), Port::Wait::Lost);
        EXPECT_EQ(port.idle(10s), Port::Wait::Lost);
        EXPECT_TRUE(port.lost());
        EXPECT_EQ(port.readQueued(buffer, sizeof buffer), 0u);
        EXPECT_FALSE(port.write(buffer, 1));
        port.close();
        EXPECT_FALSE(port.lost()) << "a closed port is closed, not lost";
        EXPECT_EQ(port.waitReadable(10s), Port::Wait::Failed);
    }
}

// The process's wait interrupt ends both waits of every port, a port's own those of that
// port alone; either only while it is readable and set.
TEST_F(SerialPortOnPty, WaitInterruptsEndTheirWaits)
{
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "the port's own" : "the process's");
        PtyPair otherPty;
        SerialPort other;
        ASSERT_TRUE(other.open(otherPty.slavePath()));
        InterruptPipe interrupt;
        ASSERT_GE(interrupt.fd(), 0);
        if (own)
            port.setWaitInterrupt(interrupt.fd());
        else
            setWaitInterrupt(interrupt.fd());
        EXPECT_EQ(port.idle(1ms), Port::Wait::TimedOut);
        EXPECT_FALSE(interrupt.raised());
        std::thread signaller([&] { interrupt.raise(); });
        EXPECT_EQ(port.waitReadable(10s), Port::Wait::Interrupted);
        signaller.join();
        EXPECT_EQ(port.idle(10s), Port::Wait::Interrupted);
        EXPECT_EQ(other.waitReadable(own ? 1ms : 10s), own ? Port::Wait::TimedOut : Port::Wait::Interrupted);
        EXPECT_EQ(waitInterrupted(), !own);
        EXPECT_FALSE(port.lost());
        EXPECT_TRUE(interrupt.take());
        EXPECT_FALSE(interrupt.take());
        EXPECT_EQ(port.waitReadable(1ms), Port::Wait::TimedOut) << "taken, it ends no wait";
        interrupt.raise();
        port.setWaitInterrupt(-1);
        setWaitInterrupt(-1);
        EXPECT_EQ(port.waitReadable(1ms), Port::Wait::TimedOut) << "no longer watched";
    }
}

TEST_F(SerialPortOnPty, ReadQueuedTakesAtMostTheCapacityAndKeepsTheRest)
{
    const struct {
        int queued;
        std::vector<std::size_t> capacities;
        std::vector<std::size_t> expected;
    } cases[] = {
        {10, {4, 4, 4, 4}, {4, 4, 2, 0}},
        {10, {10, 1}, {10, 0}},
        {10, {0, 3, 100}, {0, 3, 7}},
        {1, {1, 1}, {1, 0}},
        {4000, {1000, 4096}, {1000, 3000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queued);
        std::vector<std::uint8_t> sent(c.queued);
        for (int i = 0; i < c.queued; ++i)
            sent[i] = static_cast<std::uint8_t>(i * 7);
        ASSERT_TRUE(pty.send(sent));
        waitQueued(port, c.queued);

        std::vector<std::uint8_t> got;
        for (std::size_t k = 0; k < c.capacities.size(); ++k) {
            std::vector<std::uint8_t> buffer(c.capacities[k] + 1, 0xEE);
            const auto n = port.readQueued(buffer.data(), c.capacities[k]);
            EXPECT_EQ(n, c.expected[k]) << "call " << k;
            EXPECT_EQ(buffer[c.capacities[k]], 0xEE) << "wrote past the capacity";
            got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
        }
        EXPECT_EQ(got, sent);
    }
}

// ---- writing ------------------------------------------------------------------------------

TEST_F(SerialPortOnPty, WriteHandsTheBytesOver)
{
    ScriptedPeer peer(pty);
    const auto frame = bytes({0x01, 0x64, 0x12, 0x34, 0x4D, 0x70});
    EXPECT_TRUE(port.write(frame.data(), frame.size()));
    ASSERT_TRUE(peer.waitForBytes(frame.size(), 1s));
    EXPECT_EQ(peer.receivedValues(), frame);
    EXPECT_TRUE(port.drainTransmitter(100ms));
}

TEST_F(SerialPortOnPty, WriteGivesUpAfterASecondWhenNothingIsTaken)
{
    // Nobody reads the master: the pty's buffers fill up and stay full.
    std::vector<std::uint8_t> block(1 << 20, 0x55);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(port.write(block.data(), block.size()));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 990ms);
    EXPECT_LT(took, 3000ms);
}

TEST(SerialPortAsynchronous, WriteDoesNotWait)
{
    PtyPair pty;
    SerialPort port(SerialPort::Transfers::Asynchronous);
    ASSERT_TRUE(port.open(pty.slavePath()));
    ASSERT_TRUE(port.setMode("9600,E,8,1"));

    // With nobody reading, a write larger than the buffers returns at once, incomplete.
    std::vector<std::uint8_t> block(1 << 20, 0x55);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(port.write(block.data(), block.size()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms); // far from the 1000 ms of a synchronous port
}

TEST(SerialPortAsynchronous, ASmallFrameGoesOutWhole)
{
    PtyPair pty;
    ScriptedPeer peer(pty);
    SerialPort port(SerialPort::Transfers::Asynchronous);
    ASSERT_TRUE(port.open(pty.slavePath()));
    ASSERT_TRUE(port.setMode("9600,E,8,1"));

    // A pseudo-terminal passes written bytes straight into the master's input: its output
    // queue is empty at once, so the transfer is complete at once and so is the drain.
    const auto frame = bytes({0x10, 0x40, 0x01, 0x41, 0x16});
    EXPECT_TRUE(port.write(frame.data(), frame.size()));
    EXPECT_TRUE(port.drainTransmitter(150ms));
    ASSERT_TRUE(peer.waitForBytes(frame.size(), 1s));
    EXPECT_EQ(peer.receivedValues(), frame);
}

// ---- open, exclusivity, close ------------------------------------------------------------

TEST(SerialPortOpen, ASecondOpenFailsUntilTheFirstCloses)
{
    PtyPair pty;
    SerialPort first;
    SerialPort second;
    ASSERT_TRUE(first.open(pty.slavePath()));
    EXPECT_EQ(first.openFailure(), std::nullopt);
    EXPECT_FALSE(second.open(pty.slavePath()));
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(second.fd(), -1);
    ASSERT_TRUE(second.openFailure());
    EXPECT_EQ(second.openFailure()->device, pty.slavePath());
    EXPECT_EQ(second.openFailure()->error, EWOULDBLOCK); // the flock of the first
    first.close();
    EXPECT_TRUE(second.open(pty.slavePath()));
    EXPECT_EQ(second.openFailure(), std::nullopt);
}

TEST(SerialPortOpen, AnotherProcessCannotOpenAHeldPort)
{
    PtyPair pty;
    SerialPort holder;
    ASSERT_TRUE(holder.open(pty.slavePath()));

    auto openInChild = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            SerialPort other;
            ::_exit(other.open(pty.slavePath()) ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    EXPECT_FALSE(openInChild());
    holder.close();
    EXPECT_TRUE(openInChild());
}

TEST(SerialPortOpen, FailuresLeaveThePortClosedAndTellWhy)
{
    const struct {
        const char* name;
        const char* device; // the path tried
        int error;
    } cases[] = {
        {"/dev/does-not-exist", "/dev/does-not-exist", ENOENT},
        {"/dev/null", "/dev/null", ENOTTY},
        {"/etc/hostname", "/etc/hostname", ENOTTY},
        {"/tmp", "/tmp", EISDIR},
        {"", "", ENOENT},
        {"COM9", "/dev/also-missing", ENOENT},
    };
    setenv("CORVANE_COM9", "/dev/also-missing", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SerialPort port;
        EXPECT_FALSE(port.open(c.name));
        EXPECT_FALSE(port.isOpen());
        ASSERT_TRUE(port.openFailure());
        EXPECT_EQ(port.openFailure()->device, c.device);
        EXPECT_EQ(port.openFailure()->error, c.error);
    }
    unsetenv("CORVANE_COM9");
}

TEST(SerialPortOpen, OperationsOnAClosedPortFail)
{
    SerialPort port;
    std::uint8_t b = 0;
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(port.setMode("19200,E,8,1"));
    EXPECT_FALSE(port.write(&b, 1));
    EXPECT_EQ(port.readQueued(&b, 1), 0u);
    EXPECT_FALSE(port.drainTransmitter(1ms));
    EXPECT_FALSE(port.requestedLine());
    port.close();
    port.close();
    EXPECT_FALSE(port.isOpen());
}

TEST(SerialPortOpen, CloseTwiceIsHarmlessAndReopenWorks)
{
    PtyPair pty;
    SerialPort port;
    ASSERT_TRUE(port.open(pty.slavePath()));
    port.close();
    port.close();
    EXPECT_FALSE(port.isOpen());
    ASSERT_TRUE(port.open(pty.slavePath()));
    EXPECT_TRUE(port.setMode("4800,N,8,1"));
}

TEST(SerialPortOpen, ComNamesResolveThroughTheEnvironment)
{
    PtyPair pty;
    setenv("CORVANE_COM3", pty.slavePath().c_str(), 1);
    SerialPort port;
    EXPECT_TRUE(port.open("COM3"));
    EXPECT_EQ(port.devicePath(), pty.slavePath());
    unsetenv("CORVANE_COM3");
}

} // namespace
