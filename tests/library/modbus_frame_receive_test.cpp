// The frame-timed receives on an in-memory port with virtual time: when they end (by the
// reply's length and check, by the inter-character timeout or 3.5 characters of silence, by
// CR LF, by the timeout), and what they make of replies in pieces, noise, late answers to
// earlier requests, overlong replies and exceptions. The port's waits pass virtual time, so every end time is exact.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "MemoryPort.h"
#include "TestFrames.h"
#include "VirtualTime.h"
#include "pelmora.h"

using namespace std::chrono_literals;
using testframes::ascii;
using testframes::rtu;

namespace {

using Bytes = std::vector<std::uint8_t>;
using us = std::chrono::microseconds;

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Slave 0x11 answering "read 2 holding registers from 0x6B": 0x002A, 0x000B.
const Bytes kMessage = {0x11, 0x03, 0x04, 0x00, 0x2A, 0x00, 0x0B};
const Bytes kUnpacked = {0x11, 0x03, 0x00, 0x2A, 0x00, 0x0B};

struct FrameReceive : ::testing::Test {
    VirtualTime time;
    MemoryPort* port = nullptr;
    std::unique_ptr<CModBus> master;
    std::chrono::steady_clock::time_point sent;

    void SetUp() override { start("9600,N,8,1"); }

    void start(const char* mode)
    {
        auto memory = std::make_unique<MemoryPort>();
        port = memory.get();
        port->setClock(time);
        master = std::make_unique<CModBus>(std::move(memory), time);
        ASSERT_TRUE(master->open("COM1"));
        ASSERT_TRUE(master->setMode(mode));
    }

    // Sends "read `count` registers from 0x6B" to `address`; the clock starts here.
    void request(std::uint8_t address = 0x11, std::uint8_t function = 3, int count = 2)
    {
        const CByteArray quantity({0x00, static_cast<std::uint8_t>(count)});
        master->sendRtu(address, function, 0x6B, quantity);
        sent = time.now();
    }
    void requestAscii(std::uint8_t address = 0x11, std::uint8_t function = 3, int count = 2)
    {
        const CByteArray quantity({0x00, static_cast<std::uint8_t>(count)});
        master->sendAscii(address, function, 0x6B, quantity);
        sent = time.now();
    }

    // Bytes that arrive `after` the request.
    void arrive(us after, Bytes bytes)
    {
        time.at(sent + after, [this, bytes] { port->inject(bytes); });
    }

    us elapsed() { return std::chrono::duration_cast<us>(time.now() - sent); }
};

// 9600 baud, 8N1: a character is 10 bits, 1042 us; 3.5 characters are 3646 us.
constexpr us kSilence9600{3646};

TEST_F(FrameReceive, EndsTheMomentTheReplyIsCompleteWithoutSleeping)
{
    request();
    arrive(2ms, rtu(kMessage));
    CByteArray reply;
    EXPECT_EQ(master->receiveRtuFrame(reply, 500), 0);
    EXPECT_EQ(Bytes(reply.begin(), reply.end()), kUnpacked);
    EXPECT_EQ(elapsed(), 2ms);
    EXPECT_TRUE(time.sleeps().empty()) << "waits on the port, never a sleep";
    EXPECT_EQ(port->queued(), 0u);
}

TEST_F(FrameReceive, RepliesOfEveryFixedLayoutEndByTheirLength)
{
    struct Case {
        const char* what;
        std::uint8_t function;
        Bytes line;
        std::uint8_t status;
        Bytes reply;
    };
    const Case cases[] = {
        {"exception", 3, rtu({0x11, 0x83, 0x02}), 102, {0x11, 0x83, 0x00, 0x00}},
        {"input registers", 4, rtu({0x11, 0x04, 0x02, 0x12, 0x34}), 0, {0x11, 0x04, 0x12, 0x34}},
        {"write single", 6, rtu({0x11, 0x06, 0x00, 0x6B, 0x00, 0x02}), 0, {0x11, 0x06, 0x00, 0x02}},
        {"write multiple", 16, rtu({0x11, 0x10, 0x00, 0x6B, 0x00, 0x02}), 0, {0x11, 0x10, 0x00, 0x6B, 0x00, 0x02}},
        {"user 102", 102, rtu({0x11, 0x66, 0x02, 0xAB, 0xCD}), 0, {0x11, 0x66, 0xAB, 0xCD}},
        {"user 103", 103, rtu({0x11, 0x67, 0x01, 0x07}), 0, {0x11, 0x67, 0x07}},
        {"user 104", 104, rtu({0x11, 0x68, 0x00}), 0, {0x11, 0x68}},
        {"user 106", 106, rtu({0x11, 0x6A, 0x02, 0x01, 0x02}), 0, {0x11, 0x6A, 0x01, 0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        request(0x11, c.function, 1);
        arrive(1ms, c.line);
        CByteArray reply;
        EXPECT_EQ(master->receiveRtuFrame(reply, 500), c.status);
        EXPECT_EQ(Bytes(reply.begin(), reply.end()), c.reply);
        EXPECT_EQ(elapsed(), 1ms) << "no wait for silence after a complete frame";
    }
}

// 22 registers from slave 0x11: 49 bytes on the line, 51 ms at 9600 baud.
Bytes registers22()
{
    Bytes message = {0x11, 0x03, 44};
    for (int k = 0; k < 44; ++k)
        message.push_back(static_cast<std::uint8_t>(k * 5 + 1));
    return rtu(message);
}

// What receiveRtu gives for a whole line of functions 3 or 17: address, function, the data
// after the byte count.
Bytes unpacked(const Bytes& line)
{
    Bytes reply = {line[0], line[1]};
    reply.insert(reply.end(), line.begin() + 3, line.end() - 2);
    return reply;
}

// A reply reaches the master in pieces: a USB adapter hands over what has come when its
// latency timer runs out (FTDI: every 16 ms) or a packet is full, a network serial server
// when its packet is. So a frame whose length its function gives (here through the byte
// count) is waited for across pauses up to the inter-character timeout, 50 ms unless set;
// only a frame no function length bounds ends at 3.5 characters of silence (1.75 ms above
// 19200 baud). A pause longer than the timeout ends the frame with what came, judged as
// receiveRtu judges it.
TEST_F(FrameReceive, PiecesJoinAcrossAdapterPausesUpToTheInterCharacterTimeout)
{
    struct Case {
        const char* what;
        const char* mode;
        int interCharacterMs;  // -1: the default
        std::uint8_t function;
        Bytes line;
        std::size_t firstPiece;
        us gap;
        std::uint8_t status;
        us ends;  // after the first piece
    };
    const Bytes line9 = rtu(kMessage);
    const Bytes line49 = registers22();
    const Bytes other = rtu({0x11, 0x11, 0x03, 0x01, 0xFF, 0x00});  // function 17: no layout here
    const Case cases[] = {
        {"49 bytes, the rest 5 ms later", "9600,N,8,1", -1, 3, line49, 20, 5ms, 0, 5ms},
        {"49 bytes, the rest at the next 16 ms tick", "9600,N,8,1", -1, 3, line49, 31, 16ms, 0, 16ms},
        {"address and function, then the byte count 16 ms later", "9600,N,8,1", -1, 3, line9, 2, 16ms, 0, 16ms},
        {"the address alone, then 45 ms", "9600,N,8,1", -1, 3, line9, 1, 45ms, 0, 45ms},
        {"a pause longer than the timeout cuts 49 bytes", "9600,N,8,1", -1, 3, line49, 20, 60ms, 3, 50ms},
        {"a pause longer than the timeout after four bytes", "9600,N,8,1", -1, 3, line9, 4, 60ms, 4, 50ms},
        {"timeout set to 10 ms", "9600,N,8,1", 10, 3, line49, 31, 16ms, 3, 10ms},
        {"timeout 0: 3.5 characters join", "9600,N,8,1", 0, 3, line9, 4, 3ms, 0, 3ms},
        {"timeout 0: 3.5 characters end it", "9600,N,8,1", 0, 3, line9, 4, 4ms, 4, kSilence9600},
        {"1200 baud: 3.5 characters (32 ms) do not end it", "1200,E,8,1", -1, 3, line9, 3, 45ms, 0, 45ms},
        {"1200 baud: the timeout does", "1200,E,8,1", -1, 3, line9, 3, 60ms, 4, 50ms},
        {"1200 baud, timeout 0: never below 3.5 characters", "1200,E,8,1", 0, 3, line9, 3, 25ms, 0, 25ms},
        {"38400 baud: 1.75 ms do not end it", "38400,N,8,1", -1, 3, line9, 5, 16ms, 0, 16ms},
        {"no layout: 3.5 characters join, then end it", "9600,N,8,1", -1, 17, other, 4, 3ms, 0, 3ms + kSilence9600},
        {"no layout: 3.5 characters end it", "9600,N,8,1", -1, 17, other, 4, 5ms, 4, kSilence9600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.mode);
        if (c.interCharacterMs >= 0)
            master->setInterCharacterTimeout(static_cast<std::uint32_t>(c.interCharacterMs));
        request(0x11, c.function, c.line.size() == 49 ? 22 : 2);
        arrive(1ms, Bytes(c.line.begin(), c.line.begin() + static_cast<std::ptrdiff_t>(c.firstPiece)));
        arrive(1ms + c.gap, Bytes(c.line.begin() + static_cast<std::ptrdiff_t>(c.firstPiece), c.line.end()));
        CByteArray reply;
        EXPECT_EQ(master->receiveRtuFrame(reply, 500), c.status);
        EXPECT_EQ(elapsed(), 1ms + c.ends);
        if (c.status == 0) {
            EXPECT_EQ(Bytes(reply.begin(), reply.end()), unpacked(c.line));
        } else {
            EXPECT_TRUE(reply.IsEmpty());
        }
        time.advance(100ms);  // what is still on its way goes to this case's port
    }
}

// The ASCII receive waits through pauses until the timeout anyway; a reply that began before
// the timeout is read on across pauses up to the inter-character timeout after it.
TEST_F(FrameReceive, AsciiPiecesAcrossTheTimeoutJoinUpToTheInterCharacterTimeout)
{
    struct Case {
        const char* what;
        int interCharacterMs;
        us gap;
        std::uint8_t status;
        us ends;
    };
    const Bytes line49 = registers22();
    const Bytes line = ascii(Bytes(line49.begin(), line49.end() - 2));  // 99 characters
    const Case cases[] = {
        {"the rest 16 ms later, past the timeout", -1, 16ms, 0, 31ms},
        {"the rest 45 ms later", -1, 45ms, 0, 60ms},
        {"a pause longer than the timeout", -1, 60ms, 2, 65ms},
        {"timeout set to 10 ms", 10, 16ms, 2, 25ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start("9600,N,8,1");
        if (c.interCharacterMs >= 0)
            master->setInterCharacterTimeout(static_cast<std::uint32_t>(c.interCharacterMs));
        requestAscii(0x11, 3, 22);
        arrive(15ms, Bytes(line.begin(), line.begin() + 62));
        arrive(15ms + c.gap, Bytes(line.begin() + 62, line.end()));
        CByteArray reply;
        EXPECT_EQ(master->receiveAsciiFrame(reply, 20), c.status);
        EXPECT_EQ(elapsed(), c.ends);
        if (c.status == 0) {
            EXPECT_EQ(Bytes(reply.begin(), reply.end()), unpacked(line49));
        } else {
            EXPECT_TRUE(reply.IsEmpty());
        }
        time.advance(100ms);
    }
}

// A byte count that makes the frame longer than any RTU frame (256 bytes) is refused, even
// with a right CRC, and is not waited for; an ASCII frame is refused past 513 characters.
TEST_F(FrameReceive, FramesLongerThanTheLongestAreRefused)
{
    Bytes message = {0x11, 0x67, 0xFF};  // function 103, 255 data bytes: 260 on the line
    message.resize(3 + 255, 0x42);
    const Bytes line = rtu(message);
    request(0x11, 103);
    arrive(1ms, line);
    CByteArray reply;
    EXPECT_EQ(master->receiveRtuFrame(reply, 100), 3);
    EXPECT_TRUE(reply.IsEmpty());
    EXPECT_EQ(elapsed(), 1ms + kSilence9600);

    request(0x11, 103);
    arrive(1ms, Bytes(line.begin(), line.begin() + 100));
    EXPECT_EQ(master->receiveRtuFrame(reply, 100), 3);
    EXPECT_EQ(elapsed(), 1ms + kSilence9600) << "its rest is not waited for";

    requestAscii();
    Bytes long_ = text(":1103");
    long_.resize(600, '0');
    arrive(1ms, long_);
    EXPECT_EQ(master->receiveAsciiFrame(reply, 100), 3);
    EXPECT_EQ(elapsed(), 1ms);
}

// Noise on the line and late answers to earlier requests are skipped; the reply to the
// request is found after them within the timeout.
TEST_F(FrameReceive, NoiseAndLateAnswersBeforeTheReplyAreSkipped)
{
    struct Case {
        const char* what;
        Bytes before;  // arrives 1 ms after the request
        us gap;        // from it to the reply
    };
    const Case cases[] = {
        {"a zero byte of line turn-around, same read", {0x00}, 0us},
        {"noise holding the address and the function", {0x11, 0x03, 0x11, 0x11, 0x03, 0x99}, 0us},
        {"noise, silence, then the reply", {0xFF, 0x03, 0x12, 0x55, 0x11}, 20ms},
        {"another slave's answer", rtu({0x07, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02}), 0us},
        {"the same slave's answer of another size", rtu({0x11, 0x03, 0x02, 0x00, 0x01}), 5ms},
        {"the same slave's answer of another function", rtu({0x11, 0x04, 0x04, 0x00, 0x01, 0x00, 0x02}), 0us},
        {"an exception of another function", rtu({0x11, 0x84, 0x02}), 0us},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        request();
        arrive(1ms, c.before);
        arrive(1ms + c.gap, rtu(kMessage));
        CByteArray reply;
        EXPECT_EQ(master->receiveRtuFrame(reply, 100), 0);
        EXPECT_EQ(Bytes(reply.begin(), reply.end()), kUnpacked);
        EXPECT_EQ(elapsed(), 1ms + c.gap);
    }

    // When the late answer is all that comes, the slave asked did not answer.
    request();
    arrive(1ms, rtu({0x07, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02}));
    CByteArray reply;
    EXPECT_EQ(master->receiveRtuFrame(reply, 100), 4);
    EXPECT_TRUE(reply.IsEmpty());
    EXPECT_EQ(elapsed(), 100ms);
}

TEST_F(FrameReceive, ReplyLongerThanItsFunctionImplies)
{
    // The frame is complete at its length; what follows it in the same read is dropped and
    // does not reach the next receive.
    request();
    arrive(1ms, join({rtu(kMessage), {0x00, 0xFF, 0x11}}));
    CByteArray reply;
    EXPECT_EQ(master->receiveRtuFrame(reply, 100), 0);
    EXPECT_EQ(Bytes(reply.begin(), reply.end()), kUnpacked);
    request();
    EXPECT_EQ(master->receiveRtuFrame(reply, 100), 4);

    // A frame that checks but holds more than its byte count says is refused (receiveRtu
    // would take its first four data bytes).
    request();
    arrive(1ms, rtu({0x11, 0x03, 0x04, 0x00, 0x2A, 0x00, 0x0B, 0x00, 0x0C}));
    EXPECT_EQ(master->receiveRtuFrame(reply, 100), 3);
    EXPECT_TRUE(reply.IsEmpty());
    EXPECT_EQ(elapsed(), 1ms + kSilence9600);
}

TEST_F(FrameReceive, CorruptReplyGivesTheCheckStatusAfterTheSilence)
{
    Bytes line = rtu(kMessage);
    line[4] ^= 0x40;
    request();
    arrive(1ms, line);
    CByteArray reply;
    EXPECT_EQ(master->receiveRtuFrame(reply, 100), 3);
    EXPECT_TRUE(reply.IsEmpty());
    EXPECT_EQ(elapsed(), 1ms + kSilence9600);
}

TEST_F(FrameReceive, SilentSlaveEndsExactlyAtTheTimeoutWithoutPolling)
{
    for (std::uint32_t timeout : {0u, 1u, 37u, 1000u}) {
        request();
        const int waitsBefore = port->waits();
        CByteArray reply = CByteArray({0xEE});
        EXPECT_EQ(master->receiveRtuFrame(reply, timeout), 4);
        EXPECT_TRUE(reply.IsEmpty());
        EXPECT_EQ(elapsed(), std::chrono::milliseconds(timeout));
        EXPECT_LE(port->waits() - waitsBefore, 1) << "one wait on the port, no loop";
        requestAscii();
        EXPECT_EQ(master->receiveAsciiFrame(reply, timeout), 4);
        EXPECT_EQ(elapsed(), std::chrono::milliseconds(timeout));
    }
    EXPECT_TRUE(time.sleeps().empty());
}

TEST_F(FrameReceive, ReplyBeganBeforeTheTimeoutIsReadToItsEnd)
{
    const Bytes line = rtu(kMessage);
    request();
    arrive(9ms, Bytes(line.begin(), line.begin() + 3));
    arrive(12ms, Bytes(line.begin() + 3, line.end()));
    CByteArray reply;
    EXPECT_EQ(master->receiveRtuFrame(reply, 10), 0);
    EXPECT_EQ(elapsed(), 12ms);

    // A slave that never stops talking is given up after the time of a longest frame; what
    // it said was no reply.
    request();
    for (int k = 1; k < 1000; ++k)
        arrive(std::chrono::milliseconds(k), {0x11});
    EXPECT_EQ(master->receiveRtuFrame(reply, 10), 4);
    EXPECT_LE(elapsed(), 10ms + 256 * 1042us + 50ms + 1ms);
}

TEST_F(FrameReceive, FloodLargerThanTheBufferBeforeTheReply)
{
    // Noise is dropped as the buffer fills, so the reply behind it is still found.
    request();
    arrive(1ms, join({Bytes(3 * CModBus::kReplyCapacity, 0x55), rtu(kMessage)}));
    CByteArray reply;
    EXPECT_EQ(master->receiveRtuFrame(reply, 100), 0);
    EXPECT_EQ(Bytes(reply.begin(), reply.end()), kUnpacked);

    // What may all be one frame of the slave asked, and fills the buffer, is refused.
    Bytes babble;
    while (babble.size() < CModBus::kReplyCapacity + 10)
        babble.insert(babble.end(), {0x11, 0x03, 0xFF});
    request();
    arrive(1ms, babble);
    EXPECT_EQ(master->receiveRtuFrame(reply, 100), 3);
    EXPECT_TRUE(reply.IsEmpty());
}

TEST_F(FrameReceive, AfterARequestWrittenByTheHostTheReplyStartsTheLine)
{
    const Bytes request = rtu({0x11, 0x03, 0x00, 0x6B, 0x00, 0x02});
    EXPECT_TRUE(master->write(master->port(), request.data(), static_cast<std::uint32_t>(request.size())));
    sent = time.now();
    arrive(1ms, rtu({0x05, 0x03, 0x02, 0x00, 0x07}));
    CByteArray reply;
    EXPECT_EQ(master->receiveRtuFrame(reply, 100), 0);
    EXPECT_EQ(Bytes(reply.begin(), reply.end()), (Bytes{0x05, 0x03, 0x00, 0x07}));

    // A request by sendRtu before it is forgotten once the host writes its own.
    master->sendRtu(0x11, 3, 0x6B, CByteArray({0x00, 0x02}));
    EXPECT_TRUE(master->write(master->port(), request.data(), static_cast<std::uint32_t>(request.size())));
    sent = time.now();
    arrive(1ms, rtu({0x05, 0x03, 0x02, 0x00, 0x07}));
    EXPECT_EQ(master->receiveRtuFrame(reply, 100), 0);
    EXPECT_EQ(elapsed(), 1ms);
}

TEST_F(FrameReceive, ReplyAlreadyWaitingIsTakenWithoutTimeLeft)
{
    request();
    port->inject(rtu(kMessage));
    CByteArray reply;
    EXPECT_EQ(master->receiveRtuFrame(reply, 0), 0);
    EXPECT_EQ(Bytes(reply.begin(), reply.end()), kUnpacked);
    requestAscii();
    port->inject(ascii(kMessage));
    EXPECT_EQ(master->receiveAsciiFrame(reply, 0), 0);
    EXPECT_EQ(Bytes(reply.begin(), reply.end()), kUnpacked);
    EXPECT_EQ(elapsed(), 0us);
}

TEST_F(FrameReceive, ClosedPortGivesNoAnswerAtOnce)
{
    request();
    port->close();
    CByteArray reply;
    EXPECT_EQ(master->receiveRtuFrame(reply, 1000), 4);
    EXPECT_EQ(master->receiveAsciiFrame(reply, 1000), 4);
    EXPECT_EQ(elapsed(), 0us);
}

TEST_F(FrameReceive, AsciiEndsAtLineFeedAndWaitsThroughPausesUntilTheTimeout)
{
    const Bytes line = ascii(kMessage);
    requestAscii();
    arrive(1ms, Bytes(line.begin(), line.begin() + 5));
    arrive(40ms, Bytes(line.begin() + 5, line.end() - 1));
    arrive(70ms, {'\n'});
    CByteArray reply;
    EXPECT_EQ(master->receiveAsciiFrame(reply, 100), 0);
    EXPECT_EQ(Bytes(reply.begin(), reply.end()), kUnpacked);
    EXPECT_EQ(elapsed(), 70ms);
    EXPECT_TRUE(time.sleeps().empty());
}

TEST_F(FrameReceive, AsciiRepliesAndWhatComesBeforeThem)
{
    struct Case {
        const char* what;
        Bytes line;
        std::uint8_t status;
        Bytes reply;
        us ends;
    };
    const Bytes frame = ascii(kMessage);
    Bytes lower = frame;
    for (auto& c : lower)
        c = static_cast<std::uint8_t>(std::tolower(c));
    Bytes badLrc = frame;
    badLrc[frame.size() - 3] = badLrc[frame.size() - 3] == '0' ? '1' : '0';
    const Case cases[] = {
        {"whole", frame, 0, kUnpacked, 1ms},
        {"exception", ascii({0x11, 0x83, 0x02}), 102, {0x11, 0x83, 0x00, 0x00}, 1ms},
        {"noise before the colon", join({{0x00, 0xFF, 'z', 'z', '\r', '\n'}, frame}), 0, kUnpacked, 1ms},
        {"a broken frame cut by a colon", join({text(":1103"), frame}), 0, kUnpacked, 1ms},
        {"another slave's frame first", join({ascii({0x07, 0x03, 0x02, 0x00, 0x01}), frame}), 0, kUnpacked, 1ms},
        {"an answer of another size first", join({ascii({0x11, 0x03, 0x02, 0x00, 0x01}), frame}), 0, kUnpacked, 1ms},
        {"lower-case hex fails the LRC", lower, 3, {}, 1ms},
        {"wrong LRC", badLrc, 3, {}, 1ms},
        {"longer than its byte count", ascii({0x11, 0x03, 0x04, 0x00, 0x2A, 0x00, 0x0B, 0x00, 0x0C}), 3, {}, 1ms},
        {"no line feed by the timeout", Bytes(frame.begin(), frame.end() - 1), 2, {}, 100ms},
        {"only another slave's frame", ascii({0x07, 0x03, 0x02, 0x00, 0x01}), 4, {}, 100ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        requestAscii();
        arrive(1ms, c.line);
        CByteArray reply;
        EXPECT_EQ(master->receiveAsciiFrame(reply, 100), c.status);
        EXPECT_EQ(Bytes(reply.begin(), reply.end()), c.reply);
        EXPECT_EQ(elapsed(), c.ends);
    }
}

// Every reply that the receive accepts, from anything on the line, is one whose address
// and function answer the request, and a well-framed reply to it, whatever came before,
// is taken with the data receiveRtu gives for it alone.
TEST_F(FrameReceive, ArbitraryLinesNeverGiveAnotherSlavesValues)
{
    std::mt19937 random(15);
    int found = 0;
    for (int round = 0; round < 2000; ++round) {
        Bytes noise(random() % 40);
        for (auto& b : noise)
            b = static_cast<std::uint8_t>(random() % 4 == 0 ? 0x11 : random());
        const bool withReply = round % 2 == 0;
        request();
        arrive(1ms, noise);
        if (withReply)
            arrive(1ms + us(random() % 8000), rtu(kMessage));
        CByteArray reply;
        std::uint8_t status = 0xFF;
        try {
            status = master->receiveRtuFrame(reply, 30);
        } catch (const CInvalidArgException&) {
            continue;
        }
        if (status == 0) {
            ASSERT_GE(reply.GetSize(), 2);
            EXPECT_EQ(reply[0], 0x11);
            EXPECT_EQ(reply[1], 0x03);
            if (Bytes(reply.begin(), reply.end()) == kUnpacked)
                ++found;
        }
        EXPECT_LE(elapsed(), 30ms + 256 * 1042us + 50ms + 1ms);
        // Whatever was left is gone before the next round.
        CByteArray rest;
        master->receiveRtu(rest);
    }
    EXPECT_GT(found, 700) << "the reply after noise is found in most rounds";
}

using Trace = std::vector<std::pair<bool, Bytes>>;

void record(void* context, bool sent, const std::uint8_t* bytes, std::uint32_t count)
{
    static_cast<Trace*>(context)->push_back({sent, Bytes(bytes, bytes + count)});
}

TEST_F(FrameReceive, TraceSeesEveryFrameWrittenAndEveryByteRead)
{
    Trace trace;
    master->setFrameTrace(record, &trace);
    request();
    arrive(1ms, {0x00});
    arrive(2ms, rtu(kMessage));
    CByteArray reply;
    EXPECT_EQ(master->receiveRtuFrame(reply, 100), 0);
    const Bytes sentFrame = rtu({0x11, 0x03, 0x00, 0x6B, 0x00, 0x02});
    EXPECT_EQ(trace, (Trace{{true, sentFrame}, {false, join({{0x00}, rtu(kMessage)})}}));

    // A receive that read nothing adds nothing; the fixed-pause receives are traced too.
    request();
    EXPECT_EQ(master->receiveRtuFrame(reply, 10), 4);
    requestAscii();
    arrive(1ms, ascii(kMessage));
    EXPECT_EQ(master->receiveAscii(reply), 0);
    ASSERT_EQ(trace.size(), 5u);
    EXPECT_EQ(trace[2], (std::pair<bool, Bytes>{true, sentFrame}));
    EXPECT_EQ(trace[4], (std::pair<bool, Bytes>{false, ascii(kMessage)}));

    master->setFrameTrace(nullptr, nullptr);
    request();
    EXPECT_EQ(trace.size(), 5u);
}

// Reply recovery: a slave that answers after the timeout. Every register of the reply to
// request k holds k, so a value of another request shows. Off, the late reply to an identical
// request is taken for the next one's (the results hosts without the switch have always had);
// on, it is dropped before the next request goes, which waits for a quiet line.
TEST_F(FrameReceive, ReplyRecoveryNeverTakesTheLateReplyOfAnotherRequest)
{
    auto named = [](std::uint8_t k) { return rtu({0x11, 0x03, 0x04, 0x00, k, 0x00, k}); };
    for (const bool recovery : {false, true}) {
        SCOPED_TRACE(recovery ? "recovery on" : "recovery off");
        start("9600,N,8,1");
        master->setReplyRecovery(recovery);
        request();
        const auto first = sent;
        arrive(150ms, named(1));  // 50 ms after the timeout
        CByteArray reply;
        EXPECT_EQ(master->receiveRtuFrame(reply, 100), 4);
        time.advance(100ms);  // the host's interval: the late reply is queued meanwhile
        request();
        // On, the request waited for 100 ms of quiet line from the moment the late reply was
        // found queued.
        EXPECT_EQ(sent - first, recovery ? 300ms : 200ms);
        arrive(1ms, named(2));
        EXPECT_EQ(master->receiveRtuFrame(reply, 100), 0);
        ASSERT_EQ(reply.GetSize(), 6);
        EXPECT_EQ(reply[3], recovery ? 2 : 1);
        EXPECT_EQ(elapsed(), recovery ? 1ms : 0us);  // off: the stale reply was waiting
        EXPECT_EQ(master->lateReplies(), recovery ? 1u : 0u);
        if (!recovery) {
            time.advance(10ms);  // reply 2 lands on this port, not on the next round's
            continue;
        }

        // Debris queued before a request that follows an answered one: dropped, and only a
        // frame's silence from the moment it was found.
        port->inject({0x00, 0xFF});
        const auto before = time.now();
        request();
        EXPECT_EQ(sent - before, kSilence9600);
        arrive(1ms, named(3));
        EXPECT_EQ(master->receiveRtuFrame(reply, 100), 0);
        ASSERT_EQ(reply.GetSize(), 6);
        EXPECT_EQ(reply[3], 3);
        EXPECT_EQ(master->lateReplies(), 2u);
    }
}

TEST_F(FrameReceive, ReplyRecoveryWaitsForQuietAfterALateReplyThatKeepsComing)
{
    master->setReplyRecovery(true);
    request();
    const auto first = sent;
    CByteArray reply;
    EXPECT_EQ(master->receiveRtuFrame(reply, 100), 4);
    // Pieces 150 and 240 ms after the request: the quiet wait starts again after each.
    arrive(150ms, {0x11, 0x03, 0x04});
    arrive(240ms, {0x00, 0x01, 0x00, 0x01});
    request();
    EXPECT_EQ(sent - first, 340ms);
    EXPECT_EQ(master->lateReplies(), 1u);
    // The next request, answered, waits no more than a frame's silence.
    arrive(1ms, rtu(kMessage));
    EXPECT_EQ(master->receiveRtuFrame(reply, 100), 0);
    const auto answered = time.now();
    request();
    EXPECT_EQ(sent - answered, kSilence9600);
}

// On a line of several slaves each hears the others' replies: a request that followed a reply
// at once would run into it and the slave asked would take both for one frame. With recovery
// on, a request after a reply (or an exception reply) leaves 3.5 characters of silence from
// the moment the reply was taken (1.75 ms above 19200 baud), none when the host's own pause
// was longer.
TEST_F(FrameReceive, ReplyRecoveryLeavesAFramesSilenceAfterAReply)
{
    struct Case {
        const char* mode;
        Bytes reply;
        std::uint8_t status;
        us pause;  // the host's, between the receive and the next request
        us waited;
    };
    const std::uint8_t exception2 = pelmora::modbus_status::kExceptionBase + 2;
    const Case cases[] = {
        {"9600,N,8,1", rtu(kMessage), 0, 0us, kSilence9600},
        {"9600,N,8,1", rtu(kMessage), 0, 1ms, kSilence9600 - 1ms},
        {"9600,N,8,1", rtu(kMessage), 0, 5ms, 0us},
        {"9600,E,8,1", rtu({0x11, 0x83, 0x02}), exception2, 0us, us(4011)},  // 11 bits a character
        {"115200,N,8,1", rtu(kMessage), 0, 0us, 1750us},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " after " + std::to_string(c.pause.count()) + " us");
        start(c.mode);
        master->setReplyRecovery(true);
        request();
        arrive(2ms, c.reply);
        CByteArray reply;
        EXPECT_EQ(master->receiveRtuFrame(reply, 100), c.status);
        time.advance(c.pause);
        const auto asked = time.now();
        request();
        EXPECT_EQ(sent - asked, c.waited);
        EXPECT_EQ(master->lateReplies(), 0u);
    }
}

// A reply of the slave and function asked that does not fit the request: skipped (RTU byte
// count) or refused as a check error (a length its layout contradicts) without recovery, the
// wrong-reply status with it, the moment it is complete.
TEST_F(FrameReceive, ReplyRecoveryReportsAWrongReply)
{
    const struct Case {
        const char* what;
        bool ascii;
        Bytes line;
        std::uint8_t withoutRecovery;
    } cases[] = {
        {"RTU: one register fewer", false, rtu({0x11, 0x03, 0x02, 0x00, 0x2A}), 4},
        {"RTU: more data than its count", false, rtu({0x11, 0x03, 0x04, 0x00, 0x2A, 0x00, 0x0B, 0x00, 0x0C}), 3},
        {"ASCII: one register fewer", true, ascii({0x11, 0x03, 0x02, 0x00, 0x2A}), 4},
        {"ASCII: more data than its count", true, ascii({0x11, 0x03, 0x04, 0x00, 0x2A, 0x00, 0x0B, 0x00, 0x0C}), 3},
    };
    for (const Case& c : cases)
        for (const bool recovery : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (recovery ? ", recovery on" : ", recovery off"));
            start("9600,N,8,1");
            master->setReplyRecovery(recovery);
            c.ascii ? requestAscii() : request();
            arrive(1ms, c.line);
            CByteArray reply;
            const std::uint8_t status = c.ascii ? master->receiveAsciiFrame(reply, 100) : master->receiveRtuFrame(reply, 100);
            EXPECT_EQ(status, recovery ? pelmora::modbus_status::kWrongReply : c.withoutRecovery);
            EXPECT_TRUE(reply.IsEmpty());
            if (recovery) {
                EXPECT_LT(elapsed(), 100ms);
            }
        }
}

} // namespace
