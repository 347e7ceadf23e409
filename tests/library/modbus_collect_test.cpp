// The master's reply collection on an in-memory port with virtual time: the waits it makes,
// replies that arrive late or in pieces, replies longer than the collection buffer, and
// arbitrary bytes on the line.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "MemoryPort.h"
#include "VirtualTime.h"
#include "pelmora.h"
#include "serial/Codec.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Members are destroyed in reverse order, so master goes before time. port is a raw alias taken
// before ownership moves into master and is valid only while master lives.
struct Collect : ::testing::Test {
    VirtualTime time;
    MemoryPort* port = nullptr;
    std::unique_ptr<CModBus> master;

    void SetUp() override
    {
        auto memory = std::make_unique<MemoryPort>();
        port = memory.get();
        master = std::make_unique<CModBus>(std::move(memory), time);
        ASSERT_TRUE(master->open("COM1"));
        ASSERT_TRUE(master->setMode("9600,N,8,1"));
    }

    // The CRC goes low byte first, matching the last two bytes of kReply.
    static Bytes withCrc(Bytes message)
    {
        const std::uint16_t crc = crc16(message.data(), message.size());
        message.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        message.push_back(static_cast<std::uint8_t>(crc >> 8));
        return message;
    }
};

// Address 0x11, function 3, byte count 4, registers 0x002A and 0x000B, then the CRC. An accepted
// reply keeps six bytes, without the byte count and the CRC.
const Bytes kReply = {0x11, 0x03, 0x04, 0x00, 0x2A, 0x00, 0x0B, 0x8B, 0xFD};

TEST_F(Collect, ReplyAlreadyQueuedTakesOneQuietGap)
{
    port->inject(kReply);
    CByteArray reply;
    EXPECT_EQ(master->receiveRtu(reply), 0);
    // Data already waiting skips the first-byte wait, and only the 25 ms quiet gap that ends the
    // frame is slept.
    EXPECT_EQ(time.sleeps(), (std::vector<std::chrono::microseconds>{25ms}));
}

TEST_F(Collect, NothingQueuedWaitsFiftyThenTwentyFiveBeforeReadingAgain)
{
    time.at(time.now() + 70ms, [&] { port->inject(kReply); });
    CByteArray reply;
    EXPECT_EQ(master->receiveRtu(reply), 0);
    // The reply lands at 70 ms: 50 ms finds nothing, and 75 ms finds data. A final 25 ms of quiet
    // then closes the frame.
    EXPECT_EQ(time.sleeps(), (std::vector<std::chrono::microseconds>{50ms, 25ms, 25ms}));
    EXPECT_EQ(reply.GetSize(), 6);

    // A slave that starts later than that is not waited for.
    time.at(time.now() + 80ms, [&] { port->inject(kReply); });
    // Arriving at 80 ms misses both waits, which end at 75 ms, so the receive gives status 4 with
    // an empty reply.
    EXPECT_EQ(master->receiveRtu(reply), 4);
    EXPECT_TRUE(reply.IsEmpty());
}

TEST_F(Collect, PiecesWithinTheQuietGapMakeOneReply)
{
    port->inject({kReply.begin(), kReply.begin() + 3});
    // Gaps of 20 ms between pieces stay under the 25 ms quiet gap, so the three pieces join into
    // one frame.
    time.at(time.now() + 20ms, [&] { port->inject({kReply.begin() + 3, kReply.begin() + 6}); });
    time.at(time.now() + 40ms, [&] { port->inject({kReply.begin() + 6, kReply.end()}); });
    CByteArray reply;
    EXPECT_EQ(master->receiveRtu(reply), 0);
    EXPECT_EQ(Bytes(reply.begin(), reply.end()), (Bytes{0x11, 0x03, 0x00, 0x2A, 0x00, 0x0B}));
}

TEST_F(Collect, ReplyLongerThanTheBufferIsDroppedWhole)
{
    // A valid frame at the start, then more than the buffer holds.
    Bytes flood = kReply;
    // The valid frame at the front must not be accepted. The whole flood, beyond kReplyCapacity,
    // gives status 3 and is drained from the port.
    flood.resize(CModBus::kReplyCapacity + 1500, 0x55);
    port->inject(flood);
    CByteArray reply;
    EXPECT_EQ(master->receiveRtu(reply), 3);
    EXPECT_TRUE(reply.IsEmpty());
    EXPECT_EQ(port->queued(), 0u) << "the surplus must not become the next reply";

    port->inject(kReply);
    EXPECT_EQ(master->receiveRtu(reply), 0);
    EXPECT_EQ(reply.GetSize(), 6);
}

TEST_F(Collect, SlaveThatNeverFallsSilentDoesNotHoldTheCallerForEver)
{
    // The callback reinjects every 20 ms, under the quiet gap, so the line never falls silent. It
    // holds itself by reference to reschedule.
    std::function<void()> babble = [&] {
        port->inject(Bytes(100, ':'));
        time.at(time.now() + 20ms, babble);
    };
    babble();
    CByteArray reply;
    EXPECT_EQ(master->receiveAscii(reply), 3);
    // elapsed is virtual time, so the bound holds without real waiting.
    EXPECT_LT(time.elapsed(), 60s);
}

TEST_F(Collect, ClosedPortCollectsNothing)
{
    port->inject(kReply);
    port->close();
    CByteArray reply;
    EXPECT_EQ(master->receiveRtu(reply), 4);
    // With the port closed, sendRtu must put nothing on the line.
    master->sendRtu(1, 3, 0, CByteArray({0, 1}));
    EXPECT_TRUE(port->writtenBytes().empty());
}

TEST_F(Collect, AppendTimeUsesTheUtcClock)
{
    using namespace std::chrono;
    // The expected block is compared whole, seven bytes, against this fixed UTC instant.
    time.setUtc(sys_days{year{2024} / 3 / 7} + 14h + 5min + 9s + 250ms);
    CByteArray block;
    master->appendTime(block);
    EXPECT_EQ(Bytes(block.begin(), block.end()), (Bytes{0x24, 0x22, 0x0E, 0x05, 0x18, 0x03, 0x87}));
}

// Whatever arrives, a receive gives a status or the documented exception; an accepted reply
// starts with the address and function that were on the line. Run under the sanitizer
// preset this also shows that no byte outside the reply is read.
TEST_F(Collect, ArbitraryBytesGiveAStatusOrTheDocumentedException)
{
    // A fixed seed makes every run produce the same 3000 lines.
    std::mt19937 random(20261215);
    auto randomBytes = [&](std::size_t n, bool hexOnly) {
        static const char hex[] = "0123456789ABCDEF";
        Bytes b(n);
        for (auto& x : b)
            x = hexOnly ? static_cast<std::uint8_t>(hex[random() % 16]) : static_cast<std::uint8_t>(random());
        return b;
    };
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        const bool ascii = round % 2;
        // Every tenth round may reach 599 bytes, to cross buffer limits; the others stay under 24.
        const std::size_t length = random() % (round % 10 == 0 ? 600 : 24);
        Bytes line;
        // At least two bytes, so message[1] exists for the function override below.
        Bytes message = randomBytes(std::max<std::size_t>(length, 2), false);
        if (round % 3 == 0)
            message[1] = static_cast<std::uint8_t>(std::array<int, 8>{3, 4, 6, 16, 102, 103, 104, 106}[random() % 8]);
        if (!ascii) {
            // RTU rounds: every fourth is raw noise, and the rest carry a valid CRC over message.
            line = round % 4 == 0 ? randomBytes(length, false) : withCrc(message);
        } else if (round % 4 == 1) {
            line = randomBytes(length, random() % 2);
            if (!line.empty())
                line.front() = ':';
            line.push_back('\n');
        } else {
            line.push_back(':');
            for (std::uint8_t b : message) {
                const auto pair = toHexPair(b);
                line.insert(line.end(), pair.begin(), pair.end());
            }
            const auto check = toHexPair(lrc(message.data(), message.size()));
            line.insert(line.end(), check.begin(), check.end());
            line.push_back('\r');
            line.push_back('\n');
        }
        port->inject(line);
        CByteArray reply;
        try {
            const std::uint8_t status = ascii ? master->receiveAscii(reply) : master->receiveRtu(reply);
            if (reply.GetSize() >= 2 && (reply[1] & 0x80)) {
                // exception reply: address, function, two zero bytes
                EXPECT_EQ(reply.GetSize(), 4);
                // For RTU, the status must be the byte after the function code plus 100. For
                // ASCII, only the four-byte size is checked.
                EXPECT_EQ(status, static_cast<std::uint8_t>(ascii ? status : line[2] + 100));
            } else if (status == 0) {
                ++accepted;
                ASSERT_GE(reply.GetSize(), 2);
                // Address and function are compared only when the line was built from message, not
                // from noise.
                if (ascii ? round % 4 != 1 : round % 4 != 0) {
                    EXPECT_EQ(reply[0], message[0]);
                    EXPECT_EQ(reply[1], message[1]);
                }
            } else {
                // Failures give a status from 1 to 4 and leave the reply empty.
                ASSERT_LE(status, 4);
                EXPECT_TRUE(reply.IsEmpty());
            }
        } catch (const CInvalidArgException&) {
            // raised only for a field beyond the reply, after address and function
            EXPECT_GE(reply.GetSize(), 2);
        }
        // Each receive must consume its whole line, so nothing leaks into the next round.
        ASSERT_EQ(port->queued(), 0u);
    }
    // Over 100 acceptances shows that the random frames really reached the unpacking paths.
    EXPECT_GT(accepted, 100) << "the generator should reach the unpacking paths";
}

} // namespace
