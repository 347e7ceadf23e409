// CIEC's timed procedures and bounds on an in-memory port with virtual time, and the reply
// unpacker on arbitrary octets.
#include <gtest/gtest.h>

#include <random>

#include "MemoryPort.h"
#include "VirtualTime.h"
#include "iec_reply.h"
#include "TestFrames.h"
#include "pelmora/iec.h"

using namespace std::chrono;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Builds a master on an in-memory port with virtual time. Declaration order matters here: time
// exists before iec is handed it, and port is initialised from memory.get() before the unique_ptr
// is moved into iec. That leaves port as a non-owning pointer that stays valid for as long as iec
// lives.
struct Master {
    VirtualTime time;
    MemoryPort* port;
    CIEC iec;

    explicit Master(std::unique_ptr<MemoryPort> memory = std::make_unique<MemoryPort>())
        : port(memory.get()), iec(std::move(memory), time)
    {
        // Whatever open and setMode leave in the port's log is cleared two lines below, so
        // writtenBytes() holds only the octets of the operation under test.
        iec.open("COM1");
        iec.setMode("9600,E,8,1");
        port->clearLog();
    }
    void setUtc(year_month_day date, milliseconds sinceMidnight) { time.setUtc(sys_days{date} + sinceMidnight); }
};

// The station acknowledges C_CD_NA_1 at once and sends its confirmation `after` the request
// for class 2 data, with the time value v.
struct DelayCase {
    const char* what;
    milliseconds startOfMinute;  // ms of the minute when acquireDelay starts
    Bytes ack;
    // The station's time value, placed low octet first in the last two octets of the confirmation
    // body.
    std::uint16_t v;
    // Virtual time from the request for data to the injection of the confirmation.
    milliseconds after;
    std::uint16_t expected;
    // An optional change applied to the finished confirmation frame, to break its checksum, its
    // end octet or its length.
    std::function<void(Bytes&)> spoil = {};
};

// The expectations count the full 350 ms acknowledgement wait before the request. Plain: command
// at ms 10000, confirmation at 10000 + 350 + 50 = 10400, (10400 − 10000) / 2 = 200. Wrapping:
// 59700 + 400 = 60100 reads as 100, and (100 + 60000 − 59900) / 2 = 100. An odd difference of 399
// halves to 199. At 499 ms: 849 / 2 = 424.
TEST(IecDelayAcquisition, ComputesHalfTheRoundTripAcrossTheMinute)
{
    const Bytes ack{0x10, 0x00, 0x01, 0x01, 0x16};
    const std::vector<DelayCase> cases = {
        {"plain", 10000ms, ack, 10000, 50ms, 200},
        {"minute wraps", 59700ms, ack, 59900, 50ms, 100},
        {"odd difference rounds down", 10000ms, ack, 10001, 50ms, 199},
        {"no acknowledgement", 10000ms, {}, 10000, 50ms, 0},
        {"0xE5 is not the acknowledgement asked for", 10000ms, {0xE5}, 10000, 50ms, 0},
        {"negative acknowledgement", 10000ms, {0x10, 0x01, 0x01, 0x02, 0x16}, 10000, 50ms, 0},
        {"zero time value", 10000ms, ack, 0, 50ms, 0},
        {"confirmation after 500 ms", 10000ms, ack, 10000, 501ms, 0},
        {"confirmation just within 500 ms", 10000ms, ack, 10000, 499ms, 424},
        {"bad checksum", 10000ms, ack, 10000, 50ms, 0, [](Bytes& f) { f[f.size() - 2] ^= 1; }},
        {"missing end octet", 10000ms, ack, 10000, 50ms, 0, [](Bytes& f) { f.back() = 0x17; }},
        {"one octet too many", 10000ms, ack, 10000, 50ms, 0, [](Bytes& f) { f.push_back(0x16); }},
        {"over the 32-octet buffer", 10000ms, ack, 10000, 50ms, 0, [](Bytes& f) { f.insert(f.begin(), 40, 0x68); }},
    };
    for (const DelayCase& c : cases) {
        SCOPED_TRACE(c.what);
        Master m;
        m.time.setUtc(sys_days{2024y / 3 / 7} + 14h + 5min + c.startOfMinute);
        // The body is type 0x6A with cause 7, sized for 1-octet address, 2-octet object address
        // and 1-octet cause. iecVariable wraps it in the start octets, repeated length, checksum
        // and end.
        Bytes confirmation = testframes::iecVariable({0x08, 0x01, 0x6A, 0x01, 0x07, 0x01, 0x00, 0x00,
                                            static_cast<std::uint8_t>(c.v & 0xFF), static_cast<std::uint8_t>(c.v >> 8)});
        if (c.spoil)
            c.spoil(confirmation);
        // A variable frame (the delay command, 0x68 first) gets the case's acknowledgement at
        // once. The fixed request for data that follows gets nothing now and schedules the
        // confirmation c.after later in virtual time, so the master must still be waiting when it
        // arrives.
        m.port->setResponder([&](const Bytes& written, const LineMode&) -> Bytes {
            if (written[0] == 0x68)
                return c.ack;
            m.time.at(m.time.now() + c.after, [&] { m.port->inject(confirmation); });
            return {};
        });
        // Parameters: 1-octet link address, 2-octet object address, 1-octet cause, cause 6 at
        // index 5.
        CByteArray p{1, 2, 1, 0, 0, 6, 0};
        EXPECT_EQ(m.iec.acquireDelay(1, p), c.expected);

        // The command carries the millisecond of the minute at which it was sent.
        const Bytes sent = m.port->writtenBytes();
        // For 10000 ms the command's time field is 0x10 0x27; for 59700 ms it is 0x34 0xE9.
        const auto startMs = static_cast<std::uint16_t>(c.startOfMinute.count());
        ASSERT_GE(sent.size(), 16u);
        // The first 16 octets are 4 start octets, 10 body octets, checksum and end. What follows
        // is the request for data.
        EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 16),
                  testframes::iecVariable({0x53, 0x01, 0x6A, 0x01, 0x06, 0x01, 0x00, 0x00,
                                 static_cast<std::uint8_t>(startMs & 0xFF), static_cast<std::uint8_t>(startMs >> 8)}));
        // Never longer than the acknowledgement wait and the 500 ms of the confirmation.
        EXPECT_LE(m.time.elapsed(), 350ms + 501ms);
    }
}

// A station that keeps the confirmation in class 1 says so with ACD in its acknowledgement:
// the confirmation is then fetched with a request for class 1 data, under the same frame
// count rule; DFC alone changes nothing.
TEST(IecDelayAcquisition, AcknowledgementWithAccessDemandFetchesClass1)
{
    struct Case {
        std::uint8_t ackControl;
        std::uint8_t request;  // control field of the request for data that follows
    };
    // Each pair is the acknowledgement's control and the control expected on the next request. Bit
    // 0x20 (ACD) switches the request from class 2 (0x7B) to class 1 (0x7A), while bit 0x10 (DFC)
    // alone changes nothing. FCB is set in all four because the delay command went out with it
    // clear (0x53).
    for (const Case c : {Case{0x00, 0x7B}, Case{0x20, 0x7A}, Case{0x10, 0x7B}, Case{0x30, 0x7A}}) {
        SCOPED_TRACE(int(c.ackControl));
        Master m;
        m.time.setUtc(sys_days{2024y / 3 / 7} + 10s);
        const Bytes confirmation = testframes::iecVariable({0x08, 0x01, 0x6A, 0x01, 0x07, 0x01, 0x00, 0x00, 0x10, 0x27});
        Bytes request;
        m.port->setResponder([&](const Bytes& written, const LineMode&) -> Bytes {
            if (written[0] == 0x68)
                return {0x10, c.ackControl, 0x01, static_cast<std::uint8_t>(c.ackControl + 1), 0x16};
            request = written;
            m.time.at(m.time.now() + 50ms, [&] { m.port->inject(confirmation); });
            return {};
        });
        CByteArray p{1, 2, 1, 0, 0, 6, 0};
        // Start at ms 10000 and the station's value 0x2710 = 10000; the confirmation comes 50 ms
        // after the 350 ms wait, so 400 / 2 = 200.
        EXPECT_EQ(m.iec.acquireDelay(1, p), (350 + 50) / 2);
        EXPECT_EQ(request, (Bytes{0x10, c.request, 0x01, static_cast<std::uint8_t>(c.request + 1), 0x16}));
        // lastAnswer describes the confirmation (function 8), not the acknowledgement read before
        // it.
        EXPECT_EQ(m.iec.lastAnswer(), pelmora::iec_answer::kFrame | 8);
    }
}

TEST(IecDelayAcquisition, TwoOctetAddressAndCauseShiftTheConfirmation)
{
    Master m;
    m.time.setUtc(sys_days{2024y / 3 / 7} + 30s);  // ms of the minute 30000
    // With 2/3/2 sizes, the link and common addresses take two octets each (0x0103 goes low first
    // as 0x03 0x01). The cause gains an originator octet and the object address takes three
    // octets, which pushes the time value to the end of a 14-octet body.
    const Bytes confirmation = testframes::iecVariable({0x08, 0x03, 0x01, 0x6A, 0x01, 0x07, 0x02, 0x03, 0x01, 0x00, 0x00, 0x00,
                                              0x30, 0x75});  // v = 30000
    m.port->setResponder([&](const Bytes& written, const LineMode&) -> Bytes {
        if (written[0] == 0x68)
            return {0x10, 0x00, 0x03, 0x01, 0x04, 0x16};
        m.time.at(m.time.now() + 20ms, [&] { m.port->inject(confirmation); });
        return {};
    });
    CByteArray p{2, 3, 2, 0, 0, 6, 0};
    // Same arithmetic as before with a 20 ms answer: (350 + 20) / 2 = 185.
    EXPECT_EQ(m.iec.acquireDelay(0x0103, p), (350 + 20) / 2);
}

TEST(IecDelayTransfer, SucceedsOnlyWhenAWholeFrameEchoesTheDelay)
{
    struct Case {
        const char* what;
        std::uint16_t delay;
        Bytes answer;
        bool ok;
    };
    // The echoed value 0x012C is 300, sent low octet first.
    const Bytes echo = testframes::iecVariable({0x08, 0x01, 0x6A, 0x01, 0x07, 0x01, 0x00, 0x00, 0x2C, 0x01});  // 300
    const std::vector<Case> cases = {
        {"echoed", 300, echo, true},
        {"another value", 301, echo, false},
        {"no answer, delay 0", 0, {}, false},
        {"fixed acknowledgement, delay 0", 0, {0x10, 0x00, 0x01, 0x01, 0x16}, false},
        {"bad checksum", 300, [&] { Bytes b = echo; b[b.size() - 2] ^= 1; return b; }(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Master m;
        m.port->setResponder([&](const Bytes&, const LineMode&) { return c.answer; });
        CByteArray p{1, 2, 1, 0, 0, 6, 0};
        EXPECT_EQ(m.iec.sendDelay(1, p, c.delay), c.ok);
        // The master spends exactly 350 ms of virtual time whatever the answer, so a wrong,
        // missing or broken answer takes no longer than the echo.
        EXPECT_EQ(m.time.elapsed(), 350ms);
    }
}

TEST(IecClock, SynchronisationSendsCp56Time2a)
{
    Master m;
    // Worked example: 9 s 250 ms gives 9250 = 0x2422, sent as 0x22 0x24, then minute 5 and hour
    // 0x0E. Day 7 with Thursday (4) in the top three bits gives 0x87, followed by month 3 and year
    // 24 = 0x18.
    m.time.setUtc(sys_days{2024y / 3 / 7} + 14h + 5min + 9s + 250ms);  // a Thursday
    // Index 1 is 1 here, so the object address is the single octet 0x00 before the seven time
    // octets.
    CByteArray p{1, 1, 1, 0, 0, 6, 0};
    m.iec.syncClock(1, p);
    EXPECT_EQ(m.port->writtenBytes(),
              testframes::iecVariable({0x53, 0x01, 0x67, 0x01, 0x06, 0x01, 0x00, 0x22, 0x24, 0x05, 0x0E, 0x87, 0x03, 0x18}));
}

TEST(IecParameters, TooShortRaisesBeforeAnythingIsWritten)
{
    struct Case {
        const char* what;
        CByteArray parameters;
        std::function<void(CIEC&, CByteArray&)> run;
    };
    // sendRequest accepts a two-octet spare; a one-octet spare makes it throw.
    const CByteArray spare{0, 0}, oneByte{0};
    // requestClass2 takes the rule as a modifiable argument, so it needs an lvalue.
    std::int32_t rule = 1;
    const std::vector<Case> cases = {
        {"resetLink", {}, [](CIEC& m, CByteArray& p) { m.resetLink(1, p); }},
        {"requestLinkStatus", {}, [](CIEC& m, CByteArray& p) { m.requestLinkStatus(1, p); }},
        {"requestClass2", {}, [&](CIEC& m, CByteArray& p) { m.requestClass2(1, p, rule); }},
        {"syncClock", {1, 2}, [](CIEC& m, CByteArray& p) { m.syncClock(1, p); }},
        {"acquireDelay", {1, 2}, [](CIEC& m, CByteArray& p) { m.acquireDelay(1, p); }},
        {"sendDelay", {1, 2}, [](CIEC& m, CByteArray& p) { m.sendDelay(1, p, 5); }},
        {"sendRequest without cause", {1, 2, 1, 0, 0}, [&](CIEC& m, CByteArray& p) { m.sendRequest(1, 9, 0, spare, p); }},
        {"sendRequest with a one-byte spare", {1, 2, 1, 0, 0, 6, 0},
         [&](CIEC& m, CByteArray& p) { m.sendRequest(1, 100, 0, oneByte, p); }},
    };
    // Each case's parameters stop short of an index its operation reads, so the exception must
    // come before any octet reaches the port.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Master m;
        CByteArray p = c.parameters;
        EXPECT_THROW(c.run(m.iec, p), CInvalidArgException);
        EXPECT_TRUE(m.port->writtenBytes().empty());
    }
    // Index 4 is read for an interrogation only; index 6 never by sendRequest.
    Master m;
    // Six elements, indices 0 to 5, are enough for sendRequest with type 9.
    CByteArray six{1, 2, 1, 0, 0, 6};
    m.iec.sendRequest(1, 9, 0, spare, six);
    EXPECT_FALSE(m.port->writtenBytes().empty());
}

TEST(IecBuffers, SurplusOctetsStayQueued)
{
    {
        Master m;
        // With no responder, 3000 octets of 0x10 sit queued. readReply takes 2048 of them, reports
        // status 3 and leaves 952 in the port.
        m.port->inject(Bytes(3000, 0x10));
        CByteArray values, p{1, 2, 1, 0, 0, 6, 0}, groups;
        CStringArray objects;
        std::uint16_t ms = 0, minutes = 0;
        EXPECT_EQ(m.iec.readReply(values, p, objects, groups, ms, minutes), 3);  // 2048 octets: checksum
        EXPECT_EQ(m.port->queued(), 3000u - 2048u);
    }
    {
        Master m;
        // An answer of 6000 single characters makes the link status request fail. 5000 octets are
        // consumed and 1000 stay queued.
        m.port->setResponder([](const Bytes&, const LineMode&) { return Bytes(6000, 0xE5); });
        CByteArray p{1};
        EXPECT_FALSE(m.iec.requestLinkStatus(1, p));
        EXPECT_EQ(m.port->queued(), 1000u);
    }
}

// The trace sees each frame written and each answer read whole, in the order of the line, and
// nothing once it is ended.
TEST(IecFrameTrace, HandsOverFramesWrittenAndAnswersRead)
{
    Master m;
    const Bytes reply = testframes::iecVariable({0x08, 0x01, 0x09, 0x81, 0x14, 0x01, 0x05, 0x00, 0x34, 0x12, 0x00});
    m.port->setResponder([&](const Bytes& written, const LineMode&) -> Bytes {
        // The reset (a fixed frame whose low four control bits, the function, are 0) gets a single
        // character; any other write gets the type 9 reply.
        return written[0] == 0x10 && (written[1] & 0x0F) == 0 ? Bytes{0xE5} : reply;
    });
    std::vector<std::pair<bool, Bytes>> seen;
    // A captureless lambda converts to the plain function pointer the trace takes; context carries
    // the vector.
    auto record = [](void* context, bool sent, const std::uint8_t* bytes, std::uint32_t count) {
        static_cast<std::vector<std::pair<bool, Bytes>>*>(context)->emplace_back(sent, Bytes(bytes, bytes + count));
    };
    m.iec.setFrameTrace(record, &seen);
    CByteArray p{1, 2, 1, 0, 0, 6, 0}, values, groups{20};
    // One group and three names describe the reply's single object.
    CStringArray objects{CString(), CString(), CString()};
    std::uint16_t ms = 0, minutes = 0;
    EXPECT_TRUE(m.iec.resetLink(1, p));
    std::int32_t rule = 1;
    m.iec.requestClass2(1, p, rule);
    EXPECT_EQ(m.iec.readReply(values, p, objects, groups, ms, minutes), 0);
    // Expected order: the reset and its single character, then the class 2 request with FCB set
    // after the reset (0x7B), then the reply exactly as readReply read it.
    const std::vector<std::pair<bool, Bytes>> expected{
        {true, {0x10, 0x40, 0x01, 0x41, 0x16}}, {false, {0xE5}}, {true, {0x10, 0x7B, 0x01, 0x7C, 0x16}}, {false, reply}};
    EXPECT_EQ(seen, expected);

    m.iec.setFrameTrace(nullptr, nullptr);
    m.iec.requestClass2(1, p, rule);
    m.iec.readReply(values, p, objects, groups, ms, minutes);
    EXPECT_EQ(seen.size(), expected.size());
}

// Octets from the line, whatever they are, give a status or CInvalidArgException, and
// values stay empty unless user data was accepted.
TEST(IecReplyUnpacker, ArbitraryOctetsNeverLeaveTheReply)
{
    // A fixed seed makes the 20000 runs the same on every execution.
    std::mt19937 random(4);
    for (int run = 0; run < 20000; ++run) {
        Bytes reply(random() % 2 ? random() % 12 : random() % 300);  // short ones often
        for (auto& b : reply)
            b = static_cast<std::uint8_t>(random() % 4 == 0 ? random() % 0x30 : random());
        // On odd runs longer than 6 octets, the middle octets become the body of a frame with
        // correct start, length, checksum and end. Runs with run % 4 == 1 also get control 0x08,
        // user data.
        if (run % 2 && reply.size() > 6) {  // a well-formed envelope around random contents
            Bytes body(reply.begin() + 4, reply.end() - 2);
            body[0] = run % 4 == 1 ? 0x08 : body[0];
            reply = testframes::iecVariable(body);
        }
        // Field sizes include 0 and sizes beyond those the other tests use.
        CByteArray values, p{static_cast<std::uint8_t>(random() % 4), static_cast<std::uint8_t>(random() % 5),
                             static_cast<std::uint8_t>(random() % 3), 0, 0, 6, 0};
        CByteArray groups;
        // Between 0 and 7 groups, each 20 to 22.
        for (unsigned k = random() % 8; k > 0; --k)
            groups.Add(static_cast<std::uint8_t>(20 + random() % 3));
        std::uint16_t ms = 0, minutes = 0;
        try {
            const std::uint8_t status = pelmora::iec::unpackReply(reply.data(), static_cast<std::uint32_t>(reply.size()),
                                                                  values, p, random() % 6, groups, ms, minutes);
            // Status 0 and status 6 (an interrogation answer under another cause) are the only
            // results whose values may be filled.
            if (status != 0 && status != 6) {
                EXPECT_TRUE(values.IsEmpty()) << "status " << int(status);
            }
        } catch (const CInvalidArgException&) {
        }
    }
}

// setWaitInterrupt follows lateReplies in the virtual table and hands the descriptor to
// the object's own port, whose waits then watch it (the port's side: serial tests).
TEST(IecWaitInterrupt, TheDescriptorGoesToTheObjectsPortAlone)
{
    struct RecordingPort : MemoryPort {
        int* seen;
        explicit RecordingPort(int* s) : seen(s) {}
        // Writes each descriptor it receives into the int it was built with, so the two objects'
        // ports can be told apart.
        void setWaitInterrupt(int fd) override { *seen = fd; }
    };
    int first = -1, second = -1;
    VirtualTime time;
    CIEC one(std::make_unique<RecordingPort>(&first), time);
    CIEC other(std::make_unique<RecordingPort>(&second), time);
    using Function = void (*)(CIEC*, int);
    // Reads the virtual table pointer at the start of the object and calls slot 25 with the object
    // as first argument, as a host built against the header would.
    void** table = *reinterpret_cast<void***>(&one);
    reinterpret_cast<Function>(table[25])(&one, 42);
    EXPECT_EQ(first, 42);
    EXPECT_EQ(second, -1);
    one.setWaitInterrupt(-1);
    EXPECT_EQ(first, -1);
}

}  // namespace
