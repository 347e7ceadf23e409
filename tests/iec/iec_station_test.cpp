// The master against transducer-sim's controlled station, in process: an in-memory port
// whose far end is the station core, with virtual time.
#include <gtest/gtest.h>

#include "MemoryPort.h"
#include "VirtualTime.h"
#include "IecStation.h"
#include "pelmora/iec.h"

using namespace std::chrono;
using namespace std::chrono_literals;
using namespace simulation;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Bundles one master and one station over an in-memory line. Members are built in declaration
// order, so time must stay first: the station and the master both take it in their constructors.
struct Line {
    VirtualTime time;
    IecStation station;
    // Raw pointer kept for injecting and inspecting bytes. Ownership passes to iec through the
    // unique_ptr in the constructor, so the pointer is valid only while iec lives.
    MemoryPort* port;
    CIEC iec;
    // Parameter block shared with the master's calls in both directions. The tests write the group
    // into index 4 and the cause into index 5 before a request, then read the received cause back
    // from index 5 and the type from index 6.
    CByteArray p;
    milliseconds lineDelay;

    explicit Line(IecStationConfig config)
        : station(config, time), port(new MemoryPort), iec(std::unique_ptr<Port>(port), time),
          lineDelay(config.lineDelay)
    {
        const std::uint8_t a = static_cast<std::uint8_t>(config.addressSize);
        // Indices 0 to 2 give the address, object address and cause field sizes from the station's
        // config, so master and station agree on the frame layout. Index 5 starts as cause 6.
        p = CByteArray{a, static_cast<std::uint8_t>(config.objectAddressSize),
                       static_cast<std::uint8_t>(config.causeSize), 0, 0, 6, 0};
        // Answers travel lineDelay on the line, as transducer-sim's server delays them.
        port->setResponder([this](const Bytes& written, const LineMode&) -> Bytes {
            // The station core answers synchronously. Each written frame yields its whole reply at
            // once, or nothing.
            Bytes answer = station.receive(written);
            // With no delay the reply goes straight back to the master. An empty reply schedules
            // nothing.
            if (lineDelay == 0ms || answer.empty())
                return answer;
            // The reply is held until virtual time reaches now plus lineDelay. The empty return
            // below means the master sees nothing before then.
            time.at(time.now() + lineDelay, [this, answer] { port->inject(answer); });
            return {};
        });
        // The master is opened and given a mode before any exchange in the tests.
        iec.open("COM1");
        iec.setMode("9600,E,8,1");
    }

    std::uint8_t read(CByteArray& values, const CByteArray& groups, std::uint16_t& ms, std::uint16_t& minutes)
    {
        CStringArray objectList;
        // readReply is given three empty names per configured object.
        for (std::size_t k = 0; k < 3 * station.config().objects.size(); ++k)
            objectList.Add("");
        // Returns readReply's status. Zero means an answer was taken, and 5 appears when the
        // station has no data.
        return iec.readReply(values, p, objectList, groups, ms, minutes);
    }
    std::uint8_t poll(CByteArray& values, const CByteArray& groups)
    {
        // With rule 1 each poll is sent as a new request. RepeatedFrameCountBitGetsTheSameAnswer
        // shows that rule 0 can repeat the previous frame count bit.
        std::int32_t rule = 1;
        std::uint16_t ms = 0, minutes = 0;
        iec.requestClass2(station.config().linkAddress, p, rule);
        return read(values, groups, ms, minutes);
    }
    std::uint8_t pollClass1(CByteArray& values, const CByteArray& groups)
    {
        std::int32_t rule = 1;
        std::uint16_t ms = 0, minutes = 0;
        iec.requestClass1(station.config().linkAddress, p, rule);
        return read(values, groups, ms, minutes);
    }
    // ACD and DFC are read from the control field of the last answer the master received.
    bool accessDemand() { return iec.lastAnswer() & pelmora::iec_answer::kAcd; }
    bool flowControl() { return iec.lastAnswer() & pelmora::iec_answer::kDfc; }
};

// Object k+1 gets value 1000*(k+1) in group 1, for example address 8 with value 8000.
IecStationConfig standardStation(std::size_t objects = 8)
{
    IecStationConfig config = defaultIecStation();
    config.standard = true;
    config.objects.clear();
    for (std::uint32_t k = 0; k < objects; ++k)
        config.objects.push_back({k + 1, static_cast<std::int16_t>(1000 * (k + 1)), 1});
    return config;
}

Bytes expectedValues(const std::vector<IecObject>& objects, std::uint8_t cause)
{
    // The two leading bytes come before one big-endian pair per object.
    Bytes v{0xFF, 0x00};
    for (const IecObject& o : objects) {
        // A general interrogation (cause 20) reports every object, and a group interrogation
        // reports only its own group. For an object in group 1 with value 2000, cause 21 gives
        // 0x07 0xD0, while cause 22 gives 0x00 0x00.
        const bool reported = cause == 20 || o.group + 20 == cause;
        const auto value = reported ? static_cast<std::uint16_t>(o.value) : 0;
        v.push_back(static_cast<std::uint8_t>(value >> 8));
        v.push_back(static_cast<std::uint8_t>(value & 0xFF));
    }
    return v;
}

struct Layout {
    std::uint8_t type;
    bool sequence;
    // Field sizes in bytes for the common address, the object address and the cause.
    int a, i, c;
};

TEST(IecAgainstStation, InterrogationReadsEveryObjectInEachTypeAndLayout)
{
    // Each ASDU type is run with both SQ settings and with differing field sizes.
    for (Layout l : {Layout{9, true, 1, 2, 1}, Layout{9, false, 2, 3, 2}, Layout{10, false, 1, 2, 1},
                     Layout{10, true, 2, 1, 1}, Layout{21, true, 1, 2, 2}, Layout{21, false, 1, 1, 1},
                     Layout{143, true, 1, 2, 1}, Layout{143, false, 2, 3, 2}}) {
        for (std::uint8_t group : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "type " << int(l.type) << (l.sequence ? " SQ=1 " : " SQ=0 ") << l.a
                                            << "/" << l.i << "/" << l.c << " group " << int(group));
            IecStationConfig config = defaultIecStation();
            config.type = l.type;
            config.sequence = l.sequence;
            config.addressSize = l.a;
            config.objectAddressSize = l.i;
            config.causeSize = l.c;
            // A one-byte address keeps only 0x05 of 0x0105. Two bytes keep 0x0105.
            config.linkAddress = 0x0105 & (l.a == 1 ? 0xFF : 0xFFFF);
            Line line(config);
            const std::uint16_t address = config.linkAddress;
            const std::uint8_t cause = static_cast<std::uint8_t>(20 + group);

            EXPECT_TRUE(line.iec.resetLink(address, line.p));
            EXPECT_TRUE(line.iec.requestLinkStatus(address, line.p));
            // The group goes into index 4 and cause 6 into index 5 before the interrogation is
            // sent.
            line.p.SetAt(4, group);
            line.p.SetAt(5, 6);
            line.iec.sendRequest(address, 100, 0, CByteArray{0, 0}, line.p);
            CByteArray values, groups;
            for (const IecObject& o : config.objects)
                groups.Add(static_cast<std::uint8_t>(20 + o.group));
            std::uint16_t ms = 0, minutes = 0;
            EXPECT_EQ(line.read(values, groups, ms, minutes), 0);  // the ACK

            EXPECT_EQ(line.poll(values, groups), 0);  // activation confirmation
            EXPECT_EQ(line.p.GetAt(5), 7);
            EXPECT_EQ(line.poll(values, groups), 0);  // the values
            EXPECT_EQ(line.p.GetAt(5), cause);
            EXPECT_EQ(line.p.GetAt(6), l.type);
            EXPECT_EQ(Bytes(values.begin(), values.end()), expectedValues(config.objects, cause));
            EXPECT_EQ(line.poll(values, groups), 0);  // termination
            EXPECT_EQ(line.p.GetAt(5), 10);
            // Status 5 once the termination has been collected.
            EXPECT_EQ(line.poll(values, groups), 5);  // nothing more
        }
    }
}

TEST(IecAgainstStation, ReadCommandAnswersWithTheObjectAndItsTime)
{
    for (std::uint8_t type : {9, 10, 21, 143}) {
        SCOPED_TRACE(int(type));
        IecStationConfig config = defaultIecStation();
        config.type = type;
        Line line(config);
        // Set to 14:05:09.250 so the expected time fields can be derived below.
        line.time.setUtc(sys_days{2024y / 3 / 7} + 14h + 5min + 9s + 250ms);
        line.iec.resetLink(1, line.p);
        line.p.SetAt(5, 5);
        line.iec.sendRequest(1, 102, 3, CByteArray{0, 0}, line.p);
        CByteArray values, groups;
        std::uint16_t ms = 1, minutes = 1;
        EXPECT_EQ(line.read(values, groups, ms, minutes), 0);
        // The object at address 3 is expected to read 3000, after two zero bytes.
        EXPECT_EQ(values, (CByteArray{0x00, 0x00, 3000 >> 8, 3000 & 0xFF}));
        EXPECT_EQ(line.p.GetAt(5), 5);
        const bool timed = type == 10 || type == 143;
        // 150 ms of the reset's wait passed before the read.
        EXPECT_EQ(ms, timed ? 9400 : 0);
        // 9.250 s plus the 150 ms gives 9400. Type 10 carries only the minute, 5. Type 143 carries
        // the hour 14 (0x0E) in the high byte and the minute in the low byte, giving 0x0E05.
        EXPECT_EQ(minutes, type == 10 ? 5 : type == 143 ? 0x0E05 : 0);
    }
}

TEST(IecAgainstStation, NegativeConfirmationsForWhatTheStationLacks)
{
    struct Case {
        const char* what;
        std::uint8_t type, cause;
        std::uint32_t objectAddress;
        std::uint8_t status;
    };
    for (bool negativeBit : {true, false}) {
        // Each label names what the station lacks, and the status is the number the read is
        // expected to return for it.
        for (const Case& c : {Case{"unknown type", 45, 6, 0, 44}, Case{"read with cause 6", 102, 6, 1, 45},
                              Case{"read of a missing object", 102, 5, 99, 47}}) {
            SCOPED_TRACE(testing::Message() << c.what << (negativeBit ? " with P/N" : " without P/N"));
            IecStationConfig config = defaultIecStation();
            config.negativeBit = negativeBit;
            Line line(config);
            line.iec.resetLink(1, line.p);
            line.p.SetAt(5, c.cause);
            line.iec.sendRequest(1, c.type, c.objectAddress, CByteArray{0, 0}, line.p);
            CByteArray values, groups;
            std::uint16_t ms = 0, minutes = 0;
            EXPECT_EQ(line.read(values, groups, ms, minutes), c.status);
            // The result is the same with or without the P/N bit, and a refusal leaves no values.
            EXPECT_TRUE(values.IsEmpty());
        }
    }
    // Interrogation of object address 5: acknowledged, then refused on the next poll.
    Line line(defaultIecStation());
    line.iec.resetLink(1, line.p);
    line.iec.sendRequest(1, 100, 5, CByteArray{0, 0}, line.p);
    CByteArray values, groups;
    std::uint16_t ms = 0, minutes = 0;
    EXPECT_EQ(line.read(values, groups, ms, minutes), 0);
    EXPECT_EQ(line.poll(values, groups), 47);
}

TEST(IecAgainstStation, CommonAddressOfAnotherStationIsRefused)
{
    VirtualTime time;
    IecStation station(defaultIecStation(), time);
    // A reset of the link, sent first so the station takes the following user data. The fourth
    // byte is the sum of control and address, 0x40 + 0x01.
    station.receive({0x10, 0x40, 0x01, 0x41, 0x16});
    // C_IC_NA_1 to link address 1 with common address 2.
    const Bytes ack = station.receive({0x68, 0x09, 0x09, 0x68, 0x73, 0x01, 0x64, 0x01, 0x06, 0x02, 0x00, 0x00, 0x14, 0xF5, 0x16});
    // The station acknowledges the frame before refusing it. The refusal is only fetched by the
    // class 2 request below.
    EXPECT_EQ(ack, (Bytes{0x10, 0x00, 0x01, 0x01, 0x16}));
    const Bytes refusal = station.receive({0x10, 0x5B, 0x01, 0x5C, 0x16});
    ASSERT_GE(refusal.size(), 9u);
    // Byte 8 of the variable frame is the cause, here 46 with the 0x40 P/N bit set.
    EXPECT_EQ(refusal[8], 0x40 | 46);
}

TEST(IecAgainstStation, RepeatedFrameCountBitGetsTheSameAnswer)
{
    IecStationConfig config = defaultIecStation();
    // Spontaneous data is switched on, so a new class 2 request can return different data than the
    // one before.
    config.spontaneous = true;
    Line line(config);
    line.iec.resetLink(1, line.p);
    CByteArray first, second, third, groups;
    std::int32_t noRule = 0;
    std::uint16_t ms = 0, minutes = 0;
    line.iec.requestClass2(1, line.p, noRule);  // FCB 0 after a reset: taken as new
    ASSERT_EQ(line.read(first, groups, ms, minutes), 0);
    line.iec.requestClass2(1, line.p, noRule);  // FCB 0 again: a repetition
    ASSERT_EQ(line.read(second, groups, ms, minutes), 0);
    // A repetition is answered with the stored last answer, not with new data.
    EXPECT_EQ(first, second);
    EXPECT_EQ(line.station.repeatedFrames(), 1);
    std::int32_t rule = 1;
    line.iec.requestClass2(1, line.p, rule);  // the master's flag says FCB 1: new data
    ASSERT_EQ(line.read(third, groups, ms, minutes), 0);
    // The third request carries a new frame count bit, so the station moves on to fresh data.
    EXPECT_NE(third, first);
}

TEST(IecAgainstStation, ClockSynchronisationAndDelayMeasurement)
{
    IecStationConfig config = defaultIecStation();
    config.lineDelay = 30ms;
    Line line(config);
    line.time.setUtc(sys_days{2024y / 3 / 7} + 14h + 59min + 59s + 500ms);  // the answer comes in the next minute
    ASSERT_TRUE(line.iec.resetLink(1, line.p));
    // The measured delay equals the line's 30 ms.
    EXPECT_EQ(line.iec.acquireDelay(1, line.p), 30);
    EXPECT_TRUE(line.iec.sendDelay(1, line.p, 30));
    // The station records the delay the master transferred.
    EXPECT_EQ(line.station.transferredDelay(), 30);

    line.iec.syncClock(1, line.p);
    CByteArray values, groups;
    std::uint16_t ms = 0, minutes = 0;
    EXPECT_EQ(line.read(values, groups, ms, minutes), 0);
    EXPECT_EQ(line.poll(values, groups), 0);  // activation confirmation
    // Type 103 confirms the clock synchronisation with cause 7.
    EXPECT_EQ(line.p.GetAt(6), 103);
    EXPECT_EQ(line.p.GetAt(5), 7);
    // The command reached the station at once (only answers are delayed here), so the
    // station decoded the master's clock exactly.
    EXPECT_EQ(line.station.stationTime(), line.time.utcNow());
}

// A standard station: the interrogation's confirmation, values and termination wait in
// class 1, announced by ACD; the master follows ACD with one request per ASDU. A class 1
// queue at its capacity raises DFC and refuses a further command.
TEST(IecAgainstStandardStation, InterrogationComesInClass1AnnouncedByAccessDemand)
{
    struct Case {
        std::size_t objects;
        // 60 objects need three value ASDUs, while 8 objects fit in one.
        std::size_t valueAsdus;  // 20 objects an ASDU
        bool flowControl;        // confirmation + values + termination reach the capacity 4
    };
    for (const Case c : {Case{8, 1, false}, Case{60, 3, true}}) {
        SCOPED_TRACE(c.objects);
        Line line(standardStation(c.objects));
        ASSERT_TRUE(line.iec.resetLink(1, line.p));
        EXPECT_FALSE(line.accessDemand());
        line.iec.sendRequest(1, 100, 0, CByteArray{0, 0}, line.p);
        CByteArray values, groups;
        for (std::size_t k = 0; k < c.objects; ++k)
            groups.Add(21);
        std::uint16_t ms = 0, minutes = 0;
        EXPECT_EQ(line.read(values, groups, ms, minutes), 0);  // ACK 0x20 / 0x30
        // ACD is set right after the ACK because the confirmation already waits in class 1.
        EXPECT_TRUE(line.accessDemand());
        EXPECT_EQ(line.flowControl(), c.flowControl);
        if (c.flowControl) {
            // No room: the station does not take the clock synchronisation.
            line.iec.syncClock(1, line.p);
            // The refused command reads as status 1. The answer is NACK (function 1) with ACD 0x20
            // and DFC 0x10 still set.
            EXPECT_EQ(line.read(values, groups, ms, minutes), 1);
            EXPECT_EQ(line.iec.lastAnswer(), pelmora::iec_answer::kFrame | 0x30 | 1);
        }

        std::vector<int> causes;
        Bytes interrogated;
        int requests = 0;
        // One class 1 request per ACD. The cap of 10 stops the loop if ACD never clears.
        while (line.accessDemand() && requests < 10) {
            ++requests;
            ASSERT_EQ(line.pollClass1(values, groups), 0);
            causes.push_back(line.p.GetAt(5));
            // Only the first cause-20 answer is captured, and its two leading bytes are skipped.
            // values has a pair per entry in groups, so later objects still have slots there.
            if (causes.back() == 20 && interrogated.empty())
                interrogated.assign(values.begin() + 2, values.end());
        }
        std::vector<int> expected{7};
        expected.insert(expected.end(), c.valueAsdus, 20);
        expected.push_back(10);
        EXPECT_EQ(causes, expected);
        EXPECT_EQ(static_cast<std::size_t>(requests), c.valueAsdus + 2);
        // DFC clears once the class 1 queue has drained.
        EXPECT_FALSE(line.flowControl());
        // The first ASDU of values brings the first 20 objects (up to 8000 or 20000).
        const std::size_t first = std::min<std::size_t>(c.objects, 20);
        ASSERT_EQ(interrogated.size(), 2 * c.objects);
        EXPECT_EQ(interrogated[0] << 8 | interrogated[1], 1000);
        // For 60 objects first is 20, so pair 19 must read 20000. For 8 objects it reads 8000.
        EXPECT_EQ(interrogated[2 * first - 2] << 8 | interrogated[2 * first - 1], 1000 * first);
        // Class 1 is empty now, class 2 has nothing before the cycle.
        EXPECT_EQ(line.pollClass1(values, groups), 5);
        EXPECT_EQ(line.poll(values, groups), 5);
        // Function 9 in the answer goes with read's status 5.
        EXPECT_EQ(line.iec.lastAnswer(), pelmora::iec_answer::kFrame | 9);
    }
}

TEST(IecAgainstStandardStation, CyclicValuesInClass2AndRepeatedFramesGetTheLastAnswer)
{
    Line line(standardStation());
    line.iec.resetLink(1, line.p);
    CByteArray values, again, groups;
    // Nothing is in class 2 before a second of cycle time has passed.
    EXPECT_EQ(line.poll(values, groups), 5);
    line.time.advance(1s);
    EXPECT_EQ(line.poll(values, groups), 0);
    EXPECT_EQ(line.p.GetAt(5), 1);  // cyclic: the reader takes no values under this cause
    // Function 8 marks an answer carrying user data.
    EXPECT_EQ(line.iec.lastAnswer(), pelmora::iec_answer::kFrame | 8);

    // The clock synchronisation's confirmation waits in class 1; a class 1 request with the
    // frame count bit unchanged is a repetition and gets the same answer.
    line.iec.syncClock(1, line.p);
    std::uint16_t ms = 0, minutes = 0;
    EXPECT_EQ(line.read(values, groups, ms, minutes), 0);
    // The synchronisation's confirmation waits in class 1, so ACD is set.
    EXPECT_TRUE(line.accessDemand());
    std::int32_t noRule = 0;
    line.iec.requestClass1(1, line.p, noRule);  // 5A: the flag says 0 is due after 73
    ASSERT_EQ(line.read(values, groups, ms, minutes), 0);
    EXPECT_EQ(line.p.GetAt(6), 103);
    EXPECT_EQ(line.p.GetAt(5), 7);
    EXPECT_FALSE(line.accessDemand());
    line.iec.requestClass1(1, line.p, noRule);  // 5A again
    ASSERT_EQ(line.read(again, groups, ms, minutes), 0);
    EXPECT_EQ(line.p.GetAt(6), 103);
    // Only the second 5A frame counts as a repetition.
    EXPECT_EQ(line.station.repeatedFrames(), 1);
}

// The confirmation of the delay command waits in class 1: the measured delay is the line's,
// the time it waited being added by the station. The transfer is only acknowledged.
TEST(IecAgainstStandardStation, DelayMeasuredThroughClass1AndTransferAcknowledged)
{
    // The case runs once with no line delay and once with 30 ms.
    for (milliseconds delay : {0ms, 30ms}) {
        SCOPED_TRACE(delay.count());
        IecStationConfig config = standardStation();
        config.lineDelay = delay;
        Line line(config);
        line.time.setUtc(sys_days{2024y / 3 / 7} + 14h + 59min + 59s + 700ms);
        ASSERT_TRUE(line.iec.resetLink(1, line.p));
        // The master measures only the line delay, because the station adds the time the
        // confirmation spent waiting in class 1.
        EXPECT_EQ(line.iec.acquireDelay(1, line.p), delay.count());
        EXPECT_EQ(line.iec.lastAnswer(), pelmora::iec_answer::kFrame | 8);
        const Bytes written = line.port->writtenBytes();
        ASSERT_GE(written.size(), 5u);
        // The control byte sits fourth from the end of a fixed frame with a one-byte address.
        EXPECT_EQ(written[written.size() - 4], 0x5A);  // class 1, FCB 0 after 73
        // sendDelay reports false here while the station still records the 30 ms. The answer is a
        // bare frame with function 0.
        EXPECT_FALSE(line.iec.sendDelay(1, line.p, 30));
        EXPECT_EQ(line.iec.lastAnswer(), pelmora::iec_answer::kFrame);
        EXPECT_EQ(line.station.transferredDelay(), 30);
    }
}

}  // namespace
