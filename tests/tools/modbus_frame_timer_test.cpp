// The frame timer both simulators end Modbus RTU requests by, against the slave core on a
// made-up clock: 3.5 characters of the line in force (1.75 ms above 19200 baud), every
// request answered once, alone, when its silence has passed.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FrameTimer.h"
#include "ModbusSlave.h"
#include "TransducerRegisters.h"
#include "TestFrames.h"

using namespace std::chrono_literals;
using simulation::FrameTimer;
using simulation::ModbusSlave;
using simulation::SlaveCore;

namespace {

using testframes::Bytes;
using testframes::rtu;

const Bytes kReadOne = rtu({7, 3, 0x01, 0x00, 0x00, 0x01});
const Bytes kReadTwo = rtu({7, 3, 0x01, 0x00, 0x00, 0x02});
Bytes damaged(Bytes frame)
{
    frame.back() ^= 0x5A;
    return frame;
}

struct SlaveOnAClock : ::testing::Test {
    ModbusSlave slave{ModbusSlave::Form::Rtu, 7,
                      std::make_shared<TransducerRegisters>(simulation::transducerNetwork(), [] { return 12.5; })};
    SlaveCore::Clock::time_point t0 = SlaveCore::Clock::time_point{} + 1h;

    void SetUp() override
    {
        // Scratch registers 0x0100.. hold 0x1234, 0x5678.
        ASSERT_TRUE(slave.answer(16, {0x01, 0x00, 0x00, 0x02, 0x04, 0x12, 0x34, 0x56, 0x78}).size() == 5);
    }
};

}  // namespace

TEST(FrameTimer, SilenceIsThreeAndAHalfCharactersOfTheLineAndFixedAbove19200)
{
    struct Case {
        LineMode line;
        std::chrono::microseconds silence;
    };
    const Case cases[] = {
        {{1200, Parity::None, 8, StopBits::One}, 29167us},   // 10 bits a character
        {{9600, Parity::None, 8, StopBits::One}, 3646us},
        {{9600, Parity::Even, 8, StopBits::Two}, 4375us},    // 12 bits
        {{9600, Parity::None, 7, StopBits::Two}, 3646us},    // 10 bits
        {{4800, Parity::None, 5, StopBits::OneAndHalf}, 5469us},  // 7.5 bits
        {{19200, Parity::Even, 8, StopBits::One}, 2006us},   // 11 bits
        {{19200, Parity::None, 8, StopBits::One}, 1823us},
        {{38400, Parity::Even, 8, StopBits::One}, 1750us},   // fixed from here on
        {{115200, Parity::None, 8, StopBits::One}, 1750us},
        {{0, Parity::None, 8, StopBits::One}, 3646us},       // unknown speed: as 9600
    };
    for (const Case& c : cases) {
        EXPECT_EQ(simulation::frameSilence(c.line), c.silence) << modeString(c.line);
        FrameTimer timer(c.line);
        const auto t = FrameTimer::Clock::time_point{} + 5s;
        EXPECT_FALSE(timer.end(t + 1h)) << "no frame in progress";
        timer.arrived(t);
        ASSERT_EQ(timer.deadline(), t + c.silence);
        EXPECT_FALSE(timer.end(t + c.silence - 1us)) << modeString(c.line);
        EXPECT_TRUE(timer.end(t + c.silence)) << modeString(c.line);
        EXPECT_FALSE(timer.deadline()) << "ended once";
    }
}

// A request with a CRC error is dropped at its silence; the good request that follows right
// after that silence is answered, once and alone. Neither is answered before its silence.
TEST_F(SlaveOnAClock, ABadRequestDoesNotSwallowTheGoodOneAfterItsSilence)
{
    const auto gap = slave.frameSilence();
    ASSERT_EQ(gap, 3646us);  // 9600,N,8,1 until a line is given
    EXPECT_TRUE(slave.receive(damaged(kReadOne), t0).empty());
    EXPECT_TRUE(slave.silence(t0 + gap - 1us).empty());
    ASSERT_EQ(slave.frameDeadline(), t0 + gap);
    EXPECT_TRUE(slave.silence(t0 + gap).empty()) << "a bad CRC gets no answer";
    EXPECT_FALSE(slave.frameDeadline());

    const auto t1 = t0 + gap;
    EXPECT_TRUE(slave.receive(kReadOne, t1).empty());
    EXPECT_TRUE(slave.silence(t1 + gap - 1us).empty());
    EXPECT_EQ(slave.silence(t1 + gap), rtu({7, 3, 2, 0x12, 0x34}));
    EXPECT_TRUE(slave.silence(t1 + 10 * gap).empty()) << "answered once";
    EXPECT_EQ(slave.requestsServed(), 1);
}

// Pieces with pauses shorter than the silence are one request; requests each followed by
// their silence are answered in order, one answer each; two requests without a silence
// between them are one frame, which fails its CRC.
TEST_F(SlaveOnAClock, PiecesJoinAndSilencesSeparate)
{
    slave.setLine({19200, Parity::Even, 8, StopBits::One});
    const auto gap = slave.frameSilence();
    auto t = t0;
    slave.receive(Bytes(kReadTwo.begin(), kReadTwo.begin() + 3), t);
    t += gap - 1us;
    EXPECT_TRUE(slave.silence(t).empty());
    slave.receive(Bytes(kReadTwo.begin() + 3, kReadTwo.end()), t);
    EXPECT_TRUE(slave.silence(t + gap - 1us).empty());
    EXPECT_EQ(slave.silence(t + gap), rtu({7, 3, 4, 0x12, 0x34, 0x56, 0x78}));

    t += 2 * gap;
    std::vector<Bytes> answers;
    for (const Bytes& request : {kReadOne, kReadTwo, kReadOne}) {
        slave.receive(request, t);
        t += gap;
        answers.push_back(slave.silence(t));
    }
    EXPECT_EQ(answers, (std::vector<Bytes>{rtu({7, 3, 2, 0x12, 0x34}), rtu({7, 3, 4, 0x12, 0x34, 0x56, 0x78}),
                                           rtu({7, 3, 2, 0x12, 0x34})}));

    slave.receive(kReadOne, t);
    slave.receive(kReadTwo, t + gap - 1us);
    EXPECT_TRUE(slave.silence(t + 2 * gap).empty());
    EXPECT_EQ(slave.requestsServed(), 4);
}

// A function whose request length the slave cannot know is answered at its silence, with
// nothing more from the master, and nothing stale comes with the next answer.
TEST_F(SlaveOnAClock, AnUnknownFunctionIsAnsweredAtItsSilence)
{
    const auto gap = slave.frameSilence();
    slave.receive(rtu({7, 65, 0x01, 0x02, 0x03}), t0);
    EXPECT_EQ(slave.silence(t0 + gap), rtu({7, 0xC1, 1}));
    slave.receive(rtu({7, 102}), t0 + 2 * gap);
    const Bytes identification = slave.silence(t0 + 3 * gap);
    EXPECT_EQ(identification, rtu({7, 0xE6, 1})) << "no identification text: exception 1, alone";
    slave.receive(kReadOne, t0 + 4 * gap);
    EXPECT_EQ(slave.silence(t0 + 5 * gap), rtu({7, 3, 2, 0x12, 0x34}));
}

// Noise longer than any RTU frame is dropped whole at its silence; the slave then answers.
TEST_F(SlaveOnAClock, AnOverlongFrameIsDroppedAtItsSilence)
{
    const auto gap = slave.frameSilence();
    Bytes noise = kReadOne;
    noise.insert(noise.begin(), 300, 0x55);
    slave.receive(noise, t0);
    EXPECT_TRUE(slave.silence(t0 + gap).empty());
    slave.receive(kReadOne, t0 + 2 * gap);
    EXPECT_EQ(slave.silence(t0 + 3 * gap), rtu({7, 3, 2, 0x12, 0x34}));
}
