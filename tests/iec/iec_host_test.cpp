// CIEC through the real libpelmora.so on a pseudo-terminal: what goes on the line, byte for
// byte, and what comes back out of readReply.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <functional>
#include <thread>
#include <vector>

#include "IecHost.h"
#include "PtyPair.h"
#include "ScriptedPeer.h"
#include "SimulatorProcess.h"
#include "TestFrames.h"

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Index 0 address size, 1 object address size, 2 cause size, 4 group, 5 cause, 6 type.
CByteArray params(std::uint8_t a, std::uint8_t i, std::uint8_t c, std::uint8_t cause = 6, std::uint8_t group = 0)
{
    // The group goes to index 4 and the cause to index 5, although the arguments list the cause
    // first. Index 3 and the type at index 6 start at 0.
    return CByteArray{a, i, c, 0, group, cause, 0};
}

// Milliseconds since the start of t's minute, 0 to 59999, which fits the two octets the delay
// frames carry.
std::uint16_t msOfMinute(std::chrono::system_clock::time_point t)
{
    return static_cast<std::uint16_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(t - std::chrono::floor<std::chrono::minutes>(t)).count());
}

class IecOnPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test starts with a master open on the pseudo-terminal's slave side at 9600 baud,
        // even parity, 8 data bits, 1 stop bit.
        iec = createIec();
        ASSERT_TRUE(iec);
        ASSERT_TRUE(iec->open(CString(pty.slavePath())));
        ASSERT_TRUE(iec->setMode("9600,E,8,1"));
    }

    // What the master wrote, once at least count octets are there (1 s at most).
    Bytes line(std::size_t count)
    {
        Bytes got;
        // Polls the master's side once a millisecond, at most 1000 times, until count octets have
        // come; on timeout it returns fewer.
        for (int k = 0; k < 1000 && got.size() < count; ++k) {
            Bytes more = pty.receive();
            got.insert(got.end(), more.begin(), more.end());
            if (got.size() < count)
                std::this_thread::sleep_for(1ms);
        }
        // One more read after the count is reached, so octets beyond the expected frame show as a
        // mismatch instead of spilling into the next case.
        Bytes rest = pty.receive();
        got.insert(got.end(), rest.begin(), rest.end());
        return got;
    }

    PtyPair pty;
    std::unique_ptr<CIEC> iec;
};

struct FrameCase {
    const char* what;
    CByteArray parameters;
    std::uint16_t address;
    // Gets the master, the parameters and the link address of the case.
    std::function<void(CIEC&, CByteArray&, std::uint16_t)> run;
    Bytes expected;
};

TEST_F(IecOnPty, EveryOperationWritesItsFrameForEachFieldSize)
{
    const CByteArray spare{0, 0};
    auto reset = [](CIEC& m, CByteArray& p, std::uint16_t a) { m.resetLink(a, p); };
    auto status = [](CIEC& m, CByteArray& p, std::uint16_t a) { m.requestLinkStatus(a, p); };
    auto class2 = [](CIEC& m, CByteArray& p, std::uint16_t a) {
        std::int32_t noRule = 0;
        m.requestClass2(a, p, noRule);
    };
    auto class1 = [](CIEC& m, CByteArray& p, std::uint16_t a) {
        std::int32_t noRule = 0;
        m.requestClass1(a, p, noRule);
    };
    // Type 100 with object address 0. The two-octet spare is the size sendRequest accepts.
    auto interrogate = [&](CIEC& m, CByteArray& p, std::uint16_t a) { m.sendRequest(a, 100, 0, spare, p); };
    // Type 102 with object address 0x030201. Only as many low octets as index 1 asks for are sent,
    // low first: 01 02, or 01, or 01 02 03.
    auto read = [&](CIEC& m, CByteArray& p, std::uint16_t a) { m.sendRequest(a, 102, 0x030201, spare, p); };
    auto delay = [](CIEC& m, CByteArray& p, std::uint16_t a) { m.sendDelay(a, p, 0x1234); };

    // Worked example: the 2-octet address 0x0102 goes as 0x02 0x01, and the reset's checksum is
    // 0x40 + 0x02 + 0x01 = 0x43. For interrogation 1/2/1, the nine body octets sum to 0xD4 and the
    // length octet 9 appears twice. Group 3 raises the last body octet from 0x14 to 0x17.
    const std::vector<FrameCase> cases = {
        {"reset, 1-octet address", params(1, 2, 1), 1, reset, {0x10, 0x40, 0x01, 0x41, 0x16}},
        {"reset, 2-octet address", params(2, 3, 2), 0x0102, reset, {0x10, 0x40, 0x02, 0x01, 0x43, 0x16}},
        {"status, 1-octet address", params(1, 2, 1), 1, status, {0x10, 0x49, 0x01, 0x4A, 0x16}},
        {"status, 2-octet address", params(2, 3, 2), 0x0102, status, {0x10, 0x49, 0x02, 0x01, 0x4C, 0x16}},
        {"class 2 without rule", params(1, 2, 1), 1, class2, {0x10, 0x5B, 0x01, 0x5C, 0x16}},
        {"class 2, 2-octet address", params(2, 3, 2), 0x0102, class2, {0x10, 0x5B, 0x02, 0x01, 0x5E, 0x16}},
        {"class 1 without rule", params(1, 2, 1), 1, class1, {0x10, 0x5A, 0x01, 0x5B, 0x16}},
        {"class 1, 2-octet address", params(2, 3, 2), 0x0102, class1, {0x10, 0x5A, 0x02, 0x01, 0x5D, 0x16}},
        {"interrogation 1/2/1", params(1, 2, 1), 1, interrogate,
         {0x68, 0x09, 0x09, 0x68, 0x53, 0x01, 0x64, 0x01, 0x06, 0x01, 0x00, 0x00, 0x14, 0xD4, 0x16}},
        {"interrogation with originator", params(1, 2, 2), 1, interrogate,
         {0x68, 0x0A, 0x0A, 0x68, 0x53, 0x01, 0x64, 0x01, 0x06, 0x02, 0x01, 0x00, 0x00, 0x14, 0xD6, 0x16}},
        {"interrogation 2/3/2, group 3", params(2, 3, 2, 6, 3), 0x0102, interrogate,
         {0x68, 0x0D, 0x0D, 0x68, 0x53, 0x02, 0x01, 0x64, 0x01, 0x06, 0x02, 0x02, 0x01, 0x00, 0x00, 0x00, 0x17, 0xDD, 0x16}},
        {"read 1/2/1", params(1, 2, 1, 5), 1, read,
         {0x68, 0x08, 0x08, 0x68, 0x5B, 0x01, 0x66, 0x01, 0x05, 0x01, 0x01, 0x02, 0xCC, 0x16}},
        {"read 1/1/1", params(1, 1, 1, 5), 1, read,
         {0x68, 0x07, 0x07, 0x68, 0x5B, 0x01, 0x66, 0x01, 0x05, 0x01, 0x01, 0xCA, 0x16}},
        {"read 2/3/2", params(2, 3, 2, 5), 0x0102, read,
         {0x68, 0x0C, 0x0C, 0x68, 0x5B, 0x02, 0x01, 0x66, 0x01, 0x05, 0x02, 0x02, 0x01, 0x01, 0x02, 0x03, 0xD5, 0x16}},
        {"delay transfer 1/2/1", params(1, 2, 1), 1, delay,
         {0x68, 0x0A, 0x0A, 0x68, 0x53, 0x01, 0x6A, 0x01, 0x03, 0x01, 0x00, 0x00, 0x34, 0x12, 0x09, 0x16}},
        {"delay transfer 1/1/1", params(1, 1, 1), 1, delay,
         {0x68, 0x09, 0x09, 0x68, 0x53, 0x01, 0x6A, 0x01, 0x03, 0x01, 0x00, 0x34, 0x12, 0x09, 0x16}},
        {"delay transfer 2/3/2", params(2, 3, 2), 0x0102, delay,
         {0x68, 0x0E, 0x0E, 0x68, 0x53, 0x02, 0x01, 0x6A, 0x01, 0x03, 0x02, 0x02, 0x01, 0x00, 0x00, 0x00, 0x34, 0x12, 0x0F, 0x16}},
    };
    iec.reset();  // each case opens the line with a new master, whose FCB flag is clear
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new master per case, destroyed at the end of the iteration before the next one opens
        // the same slave.
        auto fresh = createIec();
        ASSERT_TRUE(fresh->open(CString(pty.slavePath())));
        CByteArray p = c.parameters;
        c.run(*fresh, p, c.address);
        EXPECT_EQ(line(c.expected.size()), c.expected);
    }
}

TEST_F(IecOnPty, FrameCountBitAlternatesOverASequenceOfCalls)
{
    CByteArray p = params(1, 2, 1);
    const CByteArray spare{0, 0};
    std::int32_t rule = 1, noRule = 0;
    // The link address is 1 octet throughout, so each fixed frame is 5 octets.
    iec->resetLink(1, p);                 // no answer: fails, but FCB is due all the same
    iec->requestClass2(1, p, rule);       // 7B
    iec->requestClass2(1, p, rule);       // 5B
    iec->sendRequest(1, 100, 0, spare, p);  // 73
    iec->requestClass2(1, p, noRule);     // 5B, rule left alone
    iec->sendRequest(1, 100, 0, spare, p);  // 53
    iec->syncClock(1, p);                 // 73
    // beginDataFrame puts a header with zero length octets into frame and uses up an FCB step
    // without writing anything.
    CByteArray frame;
    iec->beginDataFrame(1, frame, p);     // 53, not written
    iec->sendRequest(1, 45, 0, spare, p);  // 7B
    iec->requestClass1(1, p, rule);       // 5A
    iec->requestClass1(1, p, noRule);     // 5A, rule left alone
    iec->requestClass1(1, p, rule);       // 7A
    iec->requestClass2(1, p, rule);       // 5B
    EXPECT_EQ(frame, (CByteArray{0x68, 0, 0, 0x68, 0x53, 0x01}));

    // Eight fixed frames of 5 octets (40), two interrogations of 15, the clock frame of 21 and the
    // type 45 request of 14: 105 octets.
    const Bytes written = line(5 + 5 + 5 + 15 + 5 + 15 + 21 + 14 + 4 * 5);
    std::vector<std::uint8_t> controls;
    // Walks the line frame by frame. A fixed frame is 5 octets with its control at offset 1; a
    // variable frame is its length plus 6 (four start octets, checksum, end) with its control at
    // offset 4.
    for (std::size_t k = 0; k < written.size();) {
        if (written[k] == 0x10) {
            controls.push_back(written[k + 1]);
            k += 5;
        } else {
            ASSERT_EQ(written[k], 0x68);
            controls.push_back(written[k + 4]);
            k += written[k + 1] + 6u;
        }
    }
    // A rule of 0 sends FCB clear and leaves the toggle as it was. The unwritten header still
    // takes a step, which is why 0x73 is followed by 0x7B.
    EXPECT_EQ(controls,
              (std::vector<std::uint8_t>{0x40, 0x7B, 0x5B, 0x73, 0x5B, 0x53, 0x73, 0x7B, 0x5A, 0x5A, 0x7A, 0x5B}));
}

TEST_F(IecOnPty, ClockSynchronisationCarriesTheUtcClock)
{
    // The 3-octet object address makes the body 16 octets and the frame 22.
    CByteArray p = params(1, 3, 1);
    const auto before = std::chrono::system_clock::now();
    iec->syncClock(7, p);
    const auto after = std::chrono::system_clock::now();
    const Bytes f = line(22);
    ASSERT_EQ(f.size(), 22u);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 13),
              (Bytes{0x68, 0x10, 0x10, 0x68, 0x53, 0x07, 0x67, 0x01, 0x06, 0x07, 0x00, 0x00, 0x00}));
    // Decode the CP56Time2a and find it between the two readings of the clock.
    using namespace std::chrono;
    // The day is in the low 5 bits of offset 17 and the ISO weekday (Monday 1 to Sunday 7) in the
    // top 3. The year is an offset from 2000, and the milliseconds of the minute sit at offsets 13
    // and 14.
    const year_month_day date{year{2000 + f[19]}, month{f[18]}, day{unsigned(f[17] & 0x1F)}};
    ASSERT_TRUE(date.ok());
    EXPECT_EQ(f[17] >> 5, weekday{sys_days{date}}.iso_encoding());
    const auto sent = sys_days{date} + hours{f[16]} + minutes{f[15]} + milliseconds{f[13] | f[14] << 8};
    // The lower bound is floored to whole milliseconds, the finest field CP56Time2a has.
    EXPECT_GE(sent, floor<milliseconds>(before));
    EXPECT_LE(sent, after);
}

TEST_F(IecOnPty, LinkServicesSucceedOnlyOnTheirAnswers)
{
    struct Case {
        Bytes answer;
        bool reset, status;
        std::uint8_t lastAnswer;
    };
    namespace bits = pelmora::iec_answer;
    // The same answer serves both calls. The reset takes the single character or function 0, even
    // from a six-octet frame; the status request takes the single character or function 11.
    // lastAnswer reflects the status request's answer, the last one read.
    const std::vector<Case> cases = {
        {{0xE5}, true, true, bits::kSingleCharacter},
        {{0x10, 0x00, 0x01, 0x01, 0x16}, true, false, bits::kFrame},
        {{0x10, 0x0B, 0x01, 0x0C, 0x16}, false, true, bits::kFrame | 11},
        {{0x10, 0x20, 0x02, 0x01, 0x23, 0x16}, true, false, bits::kFrame | bits::kAcd},  // six octets
        {{0x10, 0x2B, 0x01, 0x2C, 0x16}, false, true, bits::kFrame | bits::kAcd | 11},
        {{0x10, 0x3B, 0x01, 0x3C, 0x16}, false, true, bits::kFrame | bits::kAcd | bits::kDfc | 11},
        {{0x10, 0x20, 0x01, 0x22, 0x16}, true, false, 0},  // the checksum is not the services' concern
        {{}, false, false, 0},
        {{0x10, 0x00, 0x01}, false, false, 0},
        {{0xE5, 0xE5}, false, false, 0},
        {{0x68, 0x0B, 0x01, 0x0C, 0x16, 0x00, 0x00}, false, false, 0},
    };
    // ScriptedPeer calls its callback on its own thread, so the answer is swapped under a mutex.
    std::mutex mutex;
    Bytes answer;
    auto answerWith = [&](Bytes bytes) {
        std::lock_guard lock(mutex);
        answer = std::move(bytes);
    };
    ScriptedPeer peer(pty, [&](const std::vector<ScriptedPeer::Byte>&) {
        std::lock_guard lock(mutex);
        return answer;
    });
    for (const Case& c : cases) {
        answerWith(c.answer);
        SCOPED_TRACE(testing::PrintToString(c.answer));
        CByteArray p = params(1, 2, 1);
        EXPECT_EQ(iec->resetLink(1, p), c.reset);
        EXPECT_EQ(iec->requestLinkStatus(1, p), c.status);
        EXPECT_EQ(iec->lastAnswer(), c.lastAnswer);
        // Whatever the reset's answer, the next frame with FCV = 1 carries FCB = 1.
        peer.clear();
        answerWith({});
        std::int32_t rule = 1;
        iec->requestClass2(1, p, rule);
        ASSERT_TRUE(peer.waitForBytes(5, 1s));
        // Offset 1 of the received fixed frame is its control field.
        EXPECT_EQ(peer.receivedValues()[1], 0x7B);
    }
}

struct ReplyCase {
    const char* what;
    Bytes reply;
    std::uint8_t status;
    Bytes values;
    // Three list entries and one group stand for each expected object: 9 entries give three
    // values, 15 give five, 6 give two.
    std::ptrdiff_t objectListSize = 9;
    CByteArray groups{21, 21, 21};
    std::uint16_t ms = 0xAAAA, minutes = 0xAAAA;  // 0xAAAA: left as they were
    int cause = -1, type = -1;                     // -1: parameter index left as it was
};

TEST_F(IecOnPty, RepliesGiveTheirStatusValuesAndTimes)
{
    // First case: VSQ 0x83 is a sequence of three objects, under cause 0x14 = 20. Values come out
    // as a 0xFF 0x00 prefix, then each value high octet first: 0x1234 gives 12 34, 0x0100 gives 00
    // 01, 0x7FFF gives 7F FF. Other causes use a 0x00 0x00 prefix.
    const std::vector<ReplyCase> cases = {
        {"station interrogation, type 9 in sequence",
         {0x68, 0x11, 0x11, 0x68, 0x08, 0x01, 0x09, 0x83, 0x14, 0x01, 0x01, 0x00, 0x34, 0x12, 0x00, 0x01, 0x00,
          0x00, 0xFF, 0x7F, 0x00, 0x70, 0x16},
         0, {0xFF, 0x00, 0x12, 0x34, 0x00, 0x01, 0x7F, 0xFF}, 9, {21, 21, 21}, 0, 0, 20, 9},
        {"padded to the expected objects",
         {0x68, 0x11, 0x11, 0x68, 0x08, 0x01, 0x09, 0x83, 0x14, 0x01, 0x01, 0x00, 0x34, 0x12, 0x00, 0x01, 0x00,
          0x00, 0xFF, 0x7F, 0x00, 0x70, 0x16},
         0, {0xFF, 0x00, 0x12, 0x34, 0x00, 0x01, 0x7F, 0xFF, 0x00, 0x00, 0x00, 0x00}, 15, {21, 21, 21}, 0, 0, 20, 9},
        // Group 1 (cause 21), objects with their own addresses 5 and 7; the middle expected
        // object is in group 2, so it takes no octets of the reply.
        {"group interrogation, own addresses, one object missing",
         testframes::iecVariable({0x08, 0x01, 0x09, 0x02, 0x15, 0x01, 0x05, 0x00, 0x34, 0x12, 0x00, 0x07, 0x00, 0x78, 0x56, 0x00}),
         0, {0xFF, 0x00, 0x12, 0x34, 0x00, 0x00, 0x56, 0x78}, 9, {21, 22, 21}, 0, 0, 21, 9},
        {"group interrogation, type 21 in sequence, other group zero",
         testframes::iecVariable({0x08, 0x01, 0x15, 0x82, 0x16, 0x01, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44}),
         0, {0xFF, 0x00, 0x00, 0x00, 0x22, 0x11, 0x44, 0x33}, 9, {21, 22, 22}, 0, 0, 22, 21},
        {"type 143 under interrogation: values only",
         testframes::iecVariable({0x08, 0x01, 0x8F, 0x82, 0x14, 0x01, 0x01, 0x00, 0x01, 0x02, 0x03, 0x04}),
         0, {0xFF, 0x00, 0x02, 0x01, 0x04, 0x03}, 6, {20, 20}, 0xAAAA, 0xAAAA, 20, 143},
        {"spontaneous type 10 with its time",
         {0x68, 0x0E, 0x0E, 0x68, 0x08, 0x01, 0x0A, 0x01, 0x03, 0x01, 0x05, 0x00, 0x10, 0x00, 0x00, 0x10, 0x27,
          0x2A, 0x8E, 0x16},
         0, {0x00, 0x00, 0x00, 0x10}, 9, {21, 21, 21}, 10000, 42, 3, 10},
        {"requested type 143 with CP56Time2a",
         testframes::iecVariable({0x08, 0x01, 0x8F, 0x01, 0x05, 0x01, 0x09, 0x00, 0xCD, 0xAB, 0x00, 0x22, 0x24, 0x05, 0x0E,
                        0x87, 0x03, 0x18}),
         0, {0x00, 0x00, 0xAB, 0xCD}, 9, {21, 21, 21}, 9250, 0x0E05, 5, 143},
        {"spontaneous type 9, two objects in sequence",
         testframes::iecVariable({0x08, 0x01, 0x09, 0x82, 0x03, 0x01, 0x0A, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00}),
         0, {0x00, 0x00, 0x00, 0x01, 0x00, 0x02}, 9, {21, 21, 21}, 0, 0, 3, 9},
        {"interrogation confirmation",
         {0x68, 0x09, 0x09, 0x68, 0x08, 0x01, 0x64, 0x01, 0x07, 0x01, 0x00, 0x00, 0x14, 0x8A, 0x16},
         0, {0x00, 0x00}, 9, {21, 21, 21}, 0xAAAA, 0xAAAA, 7, 100},
        {"interrogation answer under another cause",
         testframes::iecVariable({0x08, 0x01, 0x64, 0x01, 0x06, 0x01, 0x00, 0x00, 0x14}),
         6, {0x00, 0x00}, 9, {21, 21, 21}, 0xAAAA, 0xAAAA, 6, 100},
        {"unknown object address",
         {0x68, 0x09, 0x09, 0x68, 0x08, 0x01, 0x64, 0x01, 0x2F, 0x01, 0x00, 0x00, 0x14, 0xB2, 0x16},
         47, {}, 9, {21, 21, 21}, 0xAAAA, 0xAAAA, 47, 100},
        {"unknown type with the P/N bit",
         testframes::iecVariable({0x08, 0x01, 0x2D, 0x01, 0x6C, 0x01, 0x00, 0x00}), 44, {}, 9, {21, 21, 21}, 0xAAAA, 0xAAAA,
         0x6C, 45},
        {"cause 48 or more", testframes::iecVariable({0x08, 0x01, 0x09, 0x01, 0x30, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00}), 0, {},
         9, {21, 21, 21}, 0xAAAA, 0xAAAA, 48, 9},
        {"other cause below 44", testframes::iecVariable({0x08, 0x01, 0x67, 0x01, 0x07, 0x01, 0x00, 0x00}), 0, {0x00, 0x00}, 9,
         {21, 21, 21}, 0xAAAA, 0xAAAA, 7, 103},
        {"single character", {0xE5}, 229, {}},
        {"fragment", {0x10, 0x00, 0x01}, 7, {}},
        {"nothing", {}, 4, {}},
        {"positive acknowledgement", {0x10, 0x00, 0x01, 0x01, 0x16}, 0, {}},
        {"no data", {0x10, 0x09, 0x01, 0x0A, 0x16}, 5, {}},
        {"status of link", {0x10, 0x0B, 0x01, 0x0C, 0x16}, 0, {}},
        {"status of link, DFC", {0x10, 0x1B, 0x01, 0x1C, 0x16}, 6, {}},
        {"negative acknowledgement", {0x10, 0x01, 0x01, 0x02, 0x16}, 1, {}},
        {"wrong checksum", {0x10, 0x08, 0x01, 0x0A, 0x16}, 3, {}},
        {"wrong end", {0x10, 0x00, 0x01, 0x01, 0x17}, 2, {}},
        {"wrong start", {0x11, 0x00, 0x01, 0x01, 0x16}, 1, {}},
        {"variable frame without a checksummed span", {0x68, 0x00, 0x00, 0x00, 0x16}, 3, {}},
        {"other link function", {0x10, 0x0E, 0x01, 0x0F, 0x16}, 255, {}},
        {"variable NACK gives its cause", testframes::iecVariable({0x01, 0x01, 0x64, 0x01, 0x2D}), 0x2D, {}},
        {"variable no-data gives its cause", testframes::iecVariable({0x09, 0x01, 0x64, 0x01, 0x0B}), 0x0B, {}},
        {"a primary frame is another function", testframes::iecVariable({0x48, 0x01, 0x09, 0x01, 0x03, 0x01}), 255, {}},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty reply sends nothing, so readReply waits out its time and gives status 4.
        if (!c.reply.empty()) {
            ASSERT_TRUE(pty.send(c.reply));
        }
        // values starts as {0x55}, so every expectation also shows readReply emptying it before
        // filling.
        CByteArray values{0x55}, p = params(1, 2, 1);
        CStringArray objectList;
        for (std::ptrdiff_t k = 0; k < c.objectListSize; ++k)
            objectList.Add(CString("x"));
        std::uint16_t ms = 0xAAAA, minutes = 0xAAAA;
        EXPECT_EQ(iec->readReply(values, p, objectList, c.groups, ms, minutes), c.status);
        EXPECT_EQ(Bytes(values.begin(), values.end()), c.values);
        EXPECT_EQ(ms, c.ms);
        EXPECT_EQ(minutes, c.minutes);
        // Index 5 takes the cause and index 6 the type only when user data was read; otherwise 6
        // and 0 remain.
        EXPECT_EQ(p.GetAt(5), c.cause < 0 ? 6 : c.cause);
        EXPECT_EQ(p.GetAt(6), c.type < 0 ? 0 : c.type);
    }
}

// ACD and DFC change neither the unpacking of user data nor the status of a link answer;
// lastAnswer() tells them apart.
TEST_F(IecOnPty, AccessDemandAndFlowControlBitsLeaveTheResultAsWithoutThem)
{
    namespace answer = pelmora::iec_answer;
    auto interrogation = [](std::uint8_t control) {
        return testframes::iecVariable({control, 0x01, 0x09, 0x83, 0x14, 0x01, 0x01, 0x00, 0x34, 0x12, 0x00, 0x01, 0x00,
                                        0x00, 0xFF, 0x7F, 0x00});
    };
    auto termination = [](std::uint8_t control) {
        return testframes::iecVariable({control, 0x01, 0x64, 0x01, 0x0A, 0x01, 0x00, 0x00, 0x14});
    };
    auto fixed = [](std::uint8_t control) {
        return Bytes{0x10, control, 0x01, static_cast<std::uint8_t>(control + 1), 0x16};
    };
    // The same 0xFF 0x00 prefix and three values as the first reply case, whatever the ACD and DFC
    // bits.
    const Bytes unpacked{0xFF, 0x00, 0x12, 0x34, 0x00, 0x01, 0x7F, 0xFF};
    struct Case {
        const char* what;
        Bytes reply;
        std::uint8_t status;
        Bytes values;
        int cause, type;
        std::uint8_t lastAnswer;
    };
    const std::vector<Case> cases = {
        {"user data 0x08", interrogation(0x08), 0, unpacked, 20, 9, answer::kFrame | 8},
        {"user data 0x28 (ACD)", interrogation(0x28), 0, unpacked, 20, 9, answer::kFrame | answer::kAcd | 8},
        {"user data 0x18 (DFC)", interrogation(0x18), 0, unpacked, 20, 9, answer::kFrame | answer::kDfc | 8},
        {"user data 0x38 (ACD, DFC)", interrogation(0x38), 0, unpacked, 20, 9,
         answer::kFrame | answer::kAcd | answer::kDfc | 8},
        {"termination 0x08", termination(0x08), 0, {0x00, 0x00}, 10, 100, answer::kFrame | 8},
        {"termination 0x28", termination(0x28), 0, {0x00, 0x00}, 10, 100, answer::kFrame | answer::kAcd | 8},
        {"ACK 0x00", fixed(0x00), 0, {}, 6, 0, answer::kFrame},
        {"ACK 0x20", fixed(0x20), 0, {}, 6, 0, answer::kFrame | answer::kAcd},
        {"ACK 0x30", fixed(0x30), 0, {}, 6, 0, answer::kFrame | answer::kAcd | answer::kDfc},
        {"NACK 0x21", fixed(0x21), 1, {}, 6, 0, answer::kFrame | answer::kAcd | 1},
        {"no data 0x09", fixed(0x09), 5, {}, 6, 0, answer::kFrame | 9},
        {"no data 0x29", fixed(0x29), 5, {}, 6, 0, answer::kFrame | answer::kAcd | 9},
        {"no data 0x29, variable", testframes::iecVariable({0x29, 0x01, 0x64, 0x01, 0x0B}), 0x0B, {}, 6, 0,
         answer::kFrame | answer::kAcd | 9},
        {"status 0x0B", fixed(0x0B), 0, {}, 6, 0, answer::kFrame | 11},
        {"status 0x2B", fixed(0x2B), 0, {}, 6, 0, answer::kFrame | answer::kAcd | 11},
        {"status 0x3B", fixed(0x3B), 6, {}, 6, 0, answer::kFrame | answer::kAcd | answer::kDfc | 11},
        {"single character", {0xE5}, 229, {}, 6, 0, answer::kSingleCharacter},
        {"nothing", {}, 4, {}, 6, 0, 0},
        {"user data 0x28, wrong checksum",
         [&] { Bytes b = interrogation(0x28); b[b.size() - 2] ^= 1; return b; }(), 3, {}, 6, 0, 0},
        {"primary frame 0x48", interrogation(0x48), 255, {}, 6, 0, 0},
    };
    // One master reads all the cases in turn, so lastAnswer must be set anew by each reply,
    // including to 0 when nothing or a broken frame comes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.reply.empty()) {
            ASSERT_TRUE(pty.send(c.reply));
        }
        CByteArray values{0x55}, p = params(1, 2, 1), groups{21, 21, 21};
        CStringArray objectList;
        for (int k = 0; k < 9; ++k)
            objectList.Add(CString("x"));
        std::uint16_t ms = 0xAAAA, minutes = 0xAAAA;
        EXPECT_EQ(iec->readReply(values, p, objectList, groups, ms, minutes), c.status);
        EXPECT_EQ(Bytes(values.begin(), values.end()), c.values);
        EXPECT_EQ(p.GetAt(5), c.cause);
        EXPECT_EQ(p.GetAt(6), c.type);
        EXPECT_EQ(iec->lastAnswer(), c.lastAnswer);
    }
    // Sending keeps what the last answer said.
    ASSERT_TRUE(pty.send(fixed(0x29)));
    CByteArray values, p = params(1, 2, 1), groups;
    CStringArray objectList;
    std::uint16_t ms = 0, minutes = 0;
    iec->readReply(values, p, objectList, groups, ms, minutes);
    std::int32_t rule = 1;
    // No peer answers on the line, and neither call changes lastAnswer from the no-data answer
    // with ACD read just before.
    iec->requestClass1(1, p, rule);
    iec->sendRequest(1, 100, 0, CByteArray{0, 0}, p);
    EXPECT_EQ(iec->lastAnswer(), answer::kFrame | answer::kAcd | 9);
}

// A host compiled against an earlier header calls CIEC's operations by their place in the
// virtual table (Itanium ABI: the virtual destructor takes two places, 9 and 10). The new
// operations follow write() at 17.
template <typename Result, typename... Args>
Result callSlot(CIEC* object, int slot, Args... args)
{
    using Function = Result (*)(CIEC*, Args...);
    // Takes the virtual table pointer from the start of the object and calls the function in the
    // given slot with the object as first argument, the Itanium calling form for a virtual member.
    void** table = *reinterpret_cast<void***>(object);
    return reinterpret_cast<Function>(table[slot])(object, args...);
}

TEST_F(IecOnPty, OperationsKeepTheirVirtualTableSlots)
{
    CByteArray bytes;
    // Address octets go low first: three object-address octets 01 02 03, then two station-address
    // octets 04 05.
    callSlot<void>(iec.get(), 0, &bytes, std::uint32_t{0x030201}, 3);  // appendObjectAddress
    callSlot<void>(iec.get(), 1, &bytes, std::uint16_t{0x0504}, 2);    // appendStationAddress
    EXPECT_EQ(bytes, (CByteArray{1, 2, 3, 4, 5}));
    const CByteArray check{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0x4B37 is the result for the nine ASCII digits '1' to '9'.
    EXPECT_EQ((callSlot<std::uint16_t>(iec.get(), 13, &check)), 0x4B37);  // crc16
    EXPECT_EQ(callSlot<std::uint8_t>(iec.get(), 18), 0);                  // lastAnswer of a new object

    CByteArray p = params(1, 2, 1);
    std::int32_t noRule = 0;
    callSlot<void>(iec.get(), 6, std::uint16_t{1}, &p, &noRule);   // requestClass2
    callSlot<void>(iec.get(), 19, std::uint16_t{1}, &p, &noRule);  // requestClass1
    EXPECT_EQ(line(10), (Bytes{0x10, 0x5B, 0x01, 0x5C, 0x16, 0x10, 0x5A, 0x01, 0x5B, 0x16}));

    // Control 0x39 carries ACD, DFC and function 9. readReply reports no data (5), and lastAnswer
    // adds the frame bit 0x40 to the control field.
    ASSERT_TRUE(pty.send({0x10, 0x39, 0x01, 0x3A, 0x16}));
    CByteArray values, groups;
    CStringArray objectList;
    std::uint16_t ms = 0, minutes = 0;
    EXPECT_EQ((callSlot<std::uint8_t>(iec.get(), 11, &values, &p, &objectList, &groups, &ms, &minutes)), 5);  // readReply
    EXPECT_EQ(callSlot<std::uint8_t>(iec.get(), 18), 0x40 | 0x39);  // lastAnswer

    // setRs485 follows requestClass1; the pseudo-terminal's driver has no RS-485 mode.
    EXPECT_EQ((callSlot<std::uint8_t>(iec.get(), 20, CString("rts-on-send,after=2"))), kRs485NoMode);
    EXPECT_EQ((callSlot<std::uint8_t>(iec.get(), 20, CString("off"))), kRs485Applied);
    EXPECT_EQ((callSlot<std::uint8_t>(iec.get(), 20, CString("rts-on-send,after"))), kRs485Malformed);
    // A master that was never opened reports the closed port.
    EXPECT_EQ((callSlot<std::uint8_t>(createIec().get(), 20, CString("off"))), kRs485PortClosed);

    // portLost follows setRs485: the port is open and nothing hung up.
    EXPECT_FALSE(callSlot<bool>(iec.get(), 21));
}

// Reply recovery (setReplyRecovery at 23, lateReplies at 24, after setFrameTrace at 22): an
// answer that comes after the host stopped reading is dropped before the next request, never
// read as its answer. Without it, the stale "no data" answer is what the next read finds.
TEST_F(IecOnPty, ReplyRecoveryDropsTheLateAnswerBeforeTheNextRequest)
{
    const Bytes noData{0x10, 0x09, 0x01, 0x0A, 0x16};
    const Bytes ack{0x10, 0x00, 0x01, 0x01, 0x16};
    CByteArray values, groups;
    CStringArray objectList;
    std::uint16_t ms = 0, minutes = 0;
    CByteArray p = params(1, 2, 1);
    std::int32_t rule = 0;
    for (const bool recovery : {false, true}) {
        SCOPED_TRACE(recovery ? "recovery on" : "recovery off");
        // Slot 23 with 50 turns recovery on with a 50 ms quiet time; 0 turns it off.
        callSlot<void>(iec.get(), 23, std::uint32_t{recovery ? 50u : 0u});
        iec->requestClass2(1, p, rule);
        // No peer answers on this end, so nothing is read yet.
        EXPECT_EQ(iec->readReply(values, p, objectList, groups, ms, minutes), pelmora::iec_status::kNothing);
        ASSERT_TRUE(pty.send(noData));  // the late answer
        // With recovery the next request goes once the line has been quiet for 50 ms since the
        // late answer was found and dropped; the octets written are the two requests alone.
        iec->requestClass2(1, p, rule);
        EXPECT_EQ(line(10), (Bytes{0x10, 0x5B, 0x01, 0x5C, 0x16, 0x10, 0x5B, 0x01, 0x5C, 0x16}));
        if (recovery) {
            ASSERT_TRUE(pty.send(ack));  // the answer to this request
        }
        // Without recovery, the late no-data answer is still in the line and is read as the answer
        // to the second request.
        const std::uint8_t status = iec->readReply(values, p, objectList, groups, ms, minutes);
        EXPECT_EQ(status, recovery ? pelmora::iec_status::kAccepted : pelmora::iec_status::kNoData);
        // Slot 24 counts the late answers dropped: one with recovery on, none with it off. The
        // counter does not carry over from the first pass.
        EXPECT_EQ(callSlot<std::uint32_t>(iec.get(), 24), recovery ? 1u : 0u);
    }
}

TEST_F(IecOnPty, ShortRepliesAndParametersRaiseInvalidArgument)
{
    CStringArray objectList;
    std::uint16_t ms = 0, minutes = 0;
    CByteArray values, groups{20};
    // A type 10 object whose time tag is cut off: values keep what was read before.
    ASSERT_TRUE(pty.send(testframes::iecVariable({0x08, 0x01, 0x0A, 0x01, 0x03, 0x01, 0x05, 0x00, 0x10, 0x00})));
    CByteArray p = params(1, 2, 1);
    EXPECT_THROW(iec->readReply(values, p, objectList, groups, ms, minutes), CInvalidArgException);
    // Prefix 0x00 0x00 and the value 0x0010 were unpacked before the time tag ran short.
    EXPECT_EQ(values, (CByteArray{0x00, 0x00, 0x00, 0x10}));

    // User data with parameters of six octets.
    ASSERT_TRUE(pty.send(testframes::iecVariable({0x08, 0x01, 0x64, 0x01, 0x07, 0x01, 0x00, 0x00, 0x14})));
    // readReply writes the type to index 6, which a six-element array lacks.
    CByteArray six{1, 2, 1, 0, 0, 6};
    EXPECT_THROW(iec->readReply(values, six, objectList, groups, ms, minutes), CInvalidArgException);
}

// A station on the other end that acknowledges C_CD_NA_1 and answers the request for
// class 2 data with a time value 80 ms before the moment it writes the confirmation.
TEST_F(IecOnPty, DelayAcquisitionMeasuresAgainstTheFirstOctets)
{
    struct Sizes {
        std::uint8_t a, i, c;
    };
    for (Sizes s : {Sizes{1, 2, 1}, Sizes{2, 3, 2}, Sizes{1, 1, 2}}) {
        SCOPED_TRACE(testing::Message() << int(s.a) << "/" << int(s.i) << "/" << int(s.c));
        const std::uint16_t address = 0x0103;
        std::atomic<std::chrono::system_clock::rep> wrote{0};
        std::atomic<std::uint16_t> sentV{0};
        // A fixed frame to address 0x03, with 0x01 added for a 2-octet address, and a checksum
        // that is the sum of control and address octets.
        auto fixed = [&](std::uint8_t control) {
            Bytes f{0x10, control, 0x03};
            if (s.a == 2)
                f.push_back(0x01);
            std::uint8_t sum = 0;
            for (std::size_t k = 1; k < f.size(); ++k)
                sum = static_cast<std::uint8_t>(sum + f[k]);
            f.push_back(sum);
            f.push_back(0x16);
            return f;
        };
        // The delay command gets a positive acknowledgement. Any other chunk gets the
        // confirmation, built for the current field sizes, with the write time recorded just
        // before.
        ScriptedPeer peer(pty, [&](const std::vector<ScriptedPeer::Byte>& chunk) -> Bytes {
            if (chunk.empty())
                return {};
            if (chunk[0].value == 0x68)
                return fixed(0x00);
            Bytes body{0x08, 0x03};
            if (s.a == 2)
                body.push_back(0x01);
            body.insert(body.end(), {0x6A, 0x01, 0x07});
            if (s.c == 2)
                body.push_back(0x02);
            body.push_back(0x03);
            if (s.a == 2)
                body.push_back(0x01);
            body.insert(body.end(), s.i, 0x00);
            const auto now = std::chrono::system_clock::now();
            wrote = now.time_since_epoch().count();
            // Adding 60000 before the modulo keeps early milliseconds from going negative: at ms
            // 30, (30 + 60000 − 80) % 60000 = 59950.
            const std::uint16_t v = static_cast<std::uint16_t>((msOfMinute(now) + 60000 - 80) % 60000);
            sentV = v;
            body.push_back(static_cast<std::uint8_t>(v & 0xFF));
            body.push_back(static_cast<std::uint8_t>(v >> 8));
            return testframes::iecVariable(body);
        });
        CByteArray p = params(s.a, s.i, s.c);
        const std::uint16_t delay = iec->acquireDelay(address, p);
        // The stamp follows the peer's write, and the delay is half the time from the
        // station's value to the stamp, across the minute when it wraps.
        ASSERT_TRUE(iec->lastFirstOctets());
        EXPECT_GE(iec->lastFirstOctets()->time_since_epoch().count(), wrote.load());
        const int stamped = msOfMinute(*iec->lastFirstOctets());
        EXPECT_EQ(delay, (stamped + (stamped < sentV ? 60000 : 0) - sentV) / 2);
        EXPECT_GE(delay, 40);
        // The peer records a request once its answer is out, which may be after the master
        // has read that answer: wait for the delay command and the request for class 2 data.
        const std::size_t command = 11u + 2u * s.a + s.c + s.i;
        EXPECT_TRUE(peer.waitForBytes(command + 4 + s.a, std::chrono::seconds(2)));
        const Bytes sent = peer.receivedValues();
        const std::size_t requestAt = sent.size() - (4 + s.a);
        ASSERT_GE(sent.size(), 4u + s.a);
        EXPECT_EQ(sent[requestAt], 0x10);
        // The delay command went out with FCB clear, so this request carries it set.
        EXPECT_EQ(sent[requestAt + 1], 0x7B);  // the request for class 2 data applies the FCB rule
    }
}

#ifdef TRANSDUCER_SIM_PATH
// A host that follows ACD, against the transducer-sim program in both of its modes: the
// interrogation's answers come from class 2, or from class 1 with one request per queued
// ASDU and none for class 2; the delay is measured through the class that holds the
// confirmation.
TEST(IecAgainstTransducerSim, HostFollowingAccessDemandReadsBothKindsOfStation)
{
    namespace bits = pelmora::iec_answer;
    for (const bool standard : {false, true}) {
        SCOPED_TRACE(standard ? "standard classes" : "class 2 only");
        SimulatorProcess sim(TRANSDUCER_SIM_PATH, {"--protocol", "iec", "--set", "line-delay=20", "--set",
                                                   standard ? "classes=standard" : "classes=class2"});
        ASSERT_FALSE(sim.device().empty());
        auto iec = createIec();
        ASSERT_TRUE(iec->open(CString(sim.device())));
        ASSERT_TRUE(iec->setMode("9600,E,8,1"));
        CByteArray p = params(1, 2, 1);
        ASSERT_TRUE(iec->resetLink(1, p));

        const std::uint16_t delay = iec->acquireDelay(1, p);
        EXPECT_GE(delay, 20);
        EXPECT_LT(delay, 120);
        // Only the frame bit and function are compared; whether ACD is set depends on the mode.
        EXPECT_EQ(iec->lastAnswer() & (bits::kFrame | bits::kFunction), bits::kFrame | 8);

        iec->sendRequest(1, 100, 0, CByteArray{0, 0}, p);
        CByteArray values, groups{20, 20, 20, 20, 20, 20, 20, 20}, interrogated;
        CStringArray objectList;
        for (int k = 0; k < 24; ++k)
            objectList.Add(CString());
        std::uint16_t ms = 0, minutes = 0;
        std::this_thread::sleep_for(40ms);
        ASSERT_EQ(iec->readReply(values, p, objectList, groups, ms, minutes), 0);
        EXPECT_EQ(bool(iec->lastAnswer() & bits::kAcd), standard);
        int class1 = 0, class2 = 0;
        bool terminated = false;
        // Follows ACD: a class 1 request while the last answer has it, class 2 otherwise. It stops
        // at type 100 with cause 10 or after ten rounds.
        for (int k = 0; k < 10 && !terminated; ++k) {
            std::int32_t rule = 1;
            if (iec->lastAnswer() & bits::kAcd) {
                iec->requestClass1(1, p, rule);
                ++class1;
            } else {
                iec->requestClass2(1, p, rule);
                ++class2;
            }
            std::this_thread::sleep_for(40ms);
            ASSERT_EQ(iec->readReply(values, p, objectList, groups, ms, minutes), 0);
            // Keeps the values of the answer under cause 20.
            if (p.GetAt(5) == 20)
                interrogated = values;
            terminated = p.GetAt(6) == 100 && p.GetAt(5) == 10;
        }
        EXPECT_TRUE(terminated);
        EXPECT_EQ(class1, standard ? 3 : 0);  // confirmation, values, termination
        EXPECT_EQ(class2, standard ? 0 : 3);
        // After the termination nothing is left queued, so ACD is clear in both modes.
        EXPECT_FALSE(iec->lastAnswer() & bits::kAcd);
        EXPECT_EQ(interrogated, (CByteArray{0xFF, 0x00, 0x03, 0xE8, 0x07, 0xD0, 0x0B, 0xB8, 0x0F, 0xA0, 0x13, 0x88,
                                            0x17, 0x70, 0x1B, 0x58, 0x1F, 0x40}));
    }
}
#endif

}  // namespace

namespace {

// The station's side is closed (an adapter pulled out) while the master waits for its
// answer: each operation ends without waiting out its time, portLost() says why, and
// readReply() gives "port lost" instead of "nothing received".
TEST(IecHangUp, OperationsEndAndSayThePortIsGone)
{
    using Operation = std::function<int(CIEC&, CByteArray&)>;
    auto read = [](CIEC& iec, CByteArray& p) {
        CByteArray values;
        CStringArray objects;
        std::uint16_t ms = 0, minutes = 0;
        return int(iec.readReply(values, p, objects, CByteArray{}, ms, minutes));
    };
    const struct {
        const char* what;
        Operation operation;
        int result;
    } cases[] = {
        {"reset of link", [](CIEC& iec, CByteArray& p) { return int(iec.resetLink(1, p)); }, 0},
        {"status of link", [](CIEC& iec, CByteArray& p) { return int(iec.requestLinkStatus(1, p)); }, 0},
        {"delay acquisition", [](CIEC& iec, CByteArray& p) { return int(iec.acquireDelay(1, p)); }, 0},
        {"delay transfer", [](CIEC& iec, CByteArray& p) { return int(iec.sendDelay(1, p, 20)); }, 0},
        {"interrogation reply",
         [&](CIEC& iec, CByteArray& p) {
             iec.sendRequest(1, 100, 0, CByteArray{0, 0}, p);
             return read(iec, p);
         },
         pelmora::iec_status::kPortLost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PtyPair pty;
        // Declared after pty, so the master is destroyed before the pseudo-terminal it holds open.
        std::unique_ptr<CIEC> iec = createIec();
        ASSERT_TRUE(iec->open(CString(pty.slavePath())));
        ASSERT_TRUE(iec->setMode("9600,E,8,1"));
        std::thread station([&] {
            // Waits up to 10 s for the first five octets the master writes, then closes the
            // station's side while the master waits for its answer.
            pty.receive(5, 10s);  // the frame that asks for the answer
            pty.hangUp();
        });
        CByteArray p = params(1, 2, 1);
        // Link operations report failure as 0 or false; only the reply read can say port lost.
        EXPECT_EQ(c.operation(*iec, p), c.result);
        // Joined before the checks so the hang-up has surely happened, and before pty goes out of
        // scope under the thread that uses it.
        station.join();
        EXPECT_TRUE(iec->portLost());
        EXPECT_EQ(read(*iec, p), pelmora::iec_status::kPortLost) << "and every later reply";
    }
}

} // namespace
