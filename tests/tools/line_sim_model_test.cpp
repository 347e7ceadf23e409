// The line model driven by made-up times: pacing, a receiver at other settings, the
// adapters' hand-over times, echo, collisions, faults, and a line of more than two sides.
// No device and no sleeping.
#include "LineModel.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

using namespace linesim;

namespace {

Framing mode(const char* text)
{
    return Framing::of(*parseMode(text));
}

struct Piece {
    std::size_t size;
    Nanos at;
    friend bool operator==(const Piece&, const Piece&) = default;
};

std::ostream& operator<<(std::ostream& out, const Piece& p)
{
    return out << p.size << " bytes at " << p.at << " ns";
}

// A line whose sides (two, or as many as options.adapter has) keep the settings the test
// gives them.
struct Line {
    std::vector<Framing> settings;
    LineModel model;
    std::vector<Delivery> delivered;

    explicit Line(Framing all, const LineOptions& options = {})
        : settings(options.adapter.size(), all), model(options, [this](Side s) { return settings[index(s)]; })
    {
    }

    void send(Side from, std::vector<std::uint8_t> bytes, Nanos at = 0)
    {
        model.send(from, bytes, settings[index(from)], at);
    }

    // Runs the model event by event up to `until`, as the program does.
    void run(Nanos until = 10'000 * kMillisecond)
    {
        for (int guard = 0; guard < 100000; ++guard) {
            const auto next = model.nextEvent();
            if (!next || *next > until)
                return;
            for (auto& d : model.advance(*next))
                delivered.push_back(std::move(d));
        }
        FAIL() << "the model never settles";
    }

    std::vector<std::uint8_t> bytesTo(Side side) const
    {
        std::vector<std::uint8_t> out;
        for (const Delivery& d : delivered)
            if (d.to == side)
                out.insert(out.end(), d.bytes.begin(), d.bytes.end());
        return out;
    }

    std::vector<Piece> piecesTo(Side side) const
    {
        std::vector<Piece> out;
        for (const Delivery& d : delivered)
            if (d.to == side)
                out.push_back({d.bytes.size(), d.at});
        return out;
    }
};

LineOptions sides(int n)
{
    LineOptions options;
    options.adapter.resize(static_cast<std::size_t>(n));
    options.echo.resize(static_cast<std::size_t>(n));
    return options;
}

const Side C = sideAt(2);
const Side D = sideAt(3);

std::vector<std::uint8_t> counting(std::size_t n)
{
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(i + 1);
    return bytes;
}

}  // namespace

// A character takes (start + data + parity + stop) bits at the sender's speed; characters
// written together follow one another; an ideal adapter hands each over when the UART has
// sampled its stop bit.
TEST(LineModel, PacesCharactersAtTheSendersSettings)
{
    struct Case {
        const char* mode;
        double bits;
    };
    for (const Case c : {Case{"9600,N,8,1", 10}, Case{"9600,E,8,1", 11}, Case{"9600,E,7,2", 11},
                         Case{"19200,E,8,1", 11}, Case{"115200,N,8,1", 10}, Case{"76800,N,8,1", 10},
                         Case{"4800,N,8,2", 11}, Case{"14400,O,8,1", 11}, Case{"9600,N,7,2", 10}}) {
        SCOPED_TRACE(c.mode);
        const Framing f = mode(c.mode);
        EXPECT_DOUBLE_EQ(f.bitsPerCharacter(), c.bits);
        const double bit = 1e9 / f.baud;
        Line line(f);
        line.send(Side::A, {0x3A, 0x30, 0x41});
        line.run();
        ASSERT_EQ(line.bytesTo(Side::B), (std::vector<std::uint8_t>{0x3A, 0x30, 0x41}));
        EXPECT_TRUE(line.bytesTo(Side::A).empty());
        const double stopSample = 1 + f.dataBits + (f.parity == Parity::None ? 0 : 1) + 0.5;
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_EQ(line.delivered[k].at,
                      static_cast<Nanos>(k) * std::llround(c.bits * bit) + std::llround(stopSample * bit));
        EXPECT_EQ(line.model.transmitterFreeAt(Side::A), 3 * std::llround(c.bits * bit));
        EXPECT_EQ(line.model.stats().framingErrors + line.model.stats().parityErrors, 0u);
    }
}

// A later write waits for the line to be free of the side's earlier characters, and the
// side's speed at the time of the write is the one that counts.
TEST(LineModel, LaterWritesQueueBehindEarlierOnes)
{
    Line line(mode("9600,N,8,1"));
    line.send(Side::B, {1, 2});
    // Written while the first two are still on the line, after the side went to 19200.
    line.model.send(Side::B, std::vector<std::uint8_t>{3}, mode("19200,N,8,1"), 1'500'000);
    line.run(2'100'000);
    line.settings[0] = mode("19200,N,8,1");
    line.run();
    EXPECT_EQ(line.bytesTo(Side::A), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(line.model.transmitterFreeAt(Side::B), 2 * 1'041'667 + 520'833);
}

// The receiver decodes the sender's waveform at its own settings.
TEST(LineModel, AReceiverAtOtherSettingsDecodesWhatARealUartWould)
{
    struct Case {
        const char* sender;
        const char* receiver;
        std::uint8_t sent;
        std::vector<std::uint8_t> read;
        std::uint64_t framing, parity, breaks;
    };
    const Case cases[] = {
        // The receiver takes the stop bit for a parity bit: 0x03 wants 0 with even parity.
        {"9600,N,8,1", "9600,E,8,1", 0x03, {0x03}, 0, 1, 0},
        {"9600,N,8,1", "9600,E,8,1", 0x01, {0x01}, 0, 0, 0},
        // ...and a parity bit for a stop bit: 0 there is a framing error.
        {"9600,E,8,1", "9600,N,8,1", 0x03, {0x03}, 1, 0, 0},
        {"9600,O,8,1", "9600,N,8,1", 0x03, {0x03}, 0, 0, 0},
        // Seven data bits read as eight: the first stop bit becomes bit 7.
        {"9600,N,7,2", "9600,N,8,1", 'A', {0xC1}, 0, 0, 0},
        {"9600,E,8,1", "9600,E,8,1", 0x03, {0x03}, 0, 0, 0},
        // A zero at half the receiver's speed is low through the receiver's whole character.
        {"9600,N,8,1", "19200,N,8,1", 0x00, {0x00}, 0, 0, 1},
        // The service-mode entry's zeros heard by a module at 9600 7N2: those at 4800 as a
        // break, those at 76800 as a short start and then nothing but high bits.
        {"4800,N,8,1", "9600,N,7,2", 0x00, {0x00}, 0, 0, 1},
        {"76800,N,8,1", "9600,N,7,2", 0x00, {0x7F}, 0, 0, 0},
        // Only the start bit and bit 0 are low at 9600: the faster receiver reads bit 0 low.
        {"9600,N,8,1", "19200,N,8,1", 0xFF, {0xFE}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sender) + " -> " + c.receiver + " byte " + std::to_string(c.sent));
        Line line(mode(c.sender));
        line.settings[1] = mode(c.receiver);
        line.send(Side::A, {c.sent});
        line.run();
        EXPECT_EQ(line.bytesTo(Side::B), c.read);
        EXPECT_EQ(line.model.stats().framingErrors, c.framing);
        EXPECT_EQ(line.model.stats().parityErrors, c.parity);
        EXPECT_EQ(line.model.stats().breaks, c.breaks);
    }
}

// A terminal carries no error flags: what a reader gets for a bad character is what the
// line discipline makes of it under the receiving terminal's input flags.
TEST(LineModel, BadCharactersReachTheReaderAsTheLineDisciplineHandsThemOver)
{
    struct Case {
        const char* what;
        InputFlags flags;
        std::vector<std::uint8_t> parityError;  // 0x03 sent 8N1, read 8E1
        std::vector<std::uint8_t> lineBreak;    // 0x00 sent at 9600, read at 19200
    };
    const Case cases[] = {
        {"raw", {}, {0x03}, {0x00}},
        {"INPCK", {.checkParity = true}, {0x00}, {0x00}},
        {"INPCK IGNPAR", {.checkParity = true, .ignoreErrors = true}, {}, {0x00}},
        {"INPCK PARMRK", {.checkParity = true, .markErrors = true}, {0xFF, 0x00, 0x03}, {0xFF, 0x00, 0x00}},
        {"IGNBRK", {.ignoreBreak = true}, {0x03}, {}},
        {"BRKINT", {.breakSignals = true}, {0x03}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Line parity(mode("9600,N,8,1"));
        parity.settings[1] = mode("9600,E,8,1");
        parity.settings[1].input = c.flags;
        parity.send(Side::A, {0x03});
        parity.run();
        EXPECT_EQ(parity.bytesTo(Side::B), c.parityError);

        Line brk(mode("9600,N,8,1"));
        brk.settings[1] = mode("19200,N,8,1");
        brk.settings[1].input = c.flags;
        brk.send(Side::A, {0x00});
        brk.run();
        EXPECT_EQ(brk.bytesTo(Side::B), c.lineBreak);
    }
}

// When each adapter hands the decoded bytes over. At 9600 8N1 a character is 1041667 ns and
// its stop bit is sampled 989583 ns after its start; at 115200, 86806 and 82465 ns.
TEST(LineModel, AdaptersHandBytesOverAsTheirMakersDescribe)
{
    struct Case {
        const char* what;
        AdapterSettings adapter;
        const char* mode;
        std::size_t count;
        std::vector<Piece> pieces;
    };
    const Case cases[] = {
        {"ideal", {AdapterKind::Ideal}, "9600,N,8,1", 3, {{1, 989'583}, {1, 2'031'250}, {1, 3'072'917}}},
        // The latency timer expires at every 16 ms from the start, whatever came.
        {"ftdi 16 ms, 49 bytes at 9600",
         {AdapterKind::Ftdi, 16 * kMillisecond},
         "9600,N,8,1",
         49,
         {{15, 16 * kMillisecond}, {15, 32 * kMillisecond}, {16, 48 * kMillisecond}, {3, 64 * kMillisecond}}},
        {"ftdi 5 ms", {AdapterKind::Ftdi, 5 * kMillisecond}, "9600,N,8,1", 6,
         {{4, 5 * kMillisecond}, {2, 10 * kMillisecond}}},
        // 62 bytes fill a packet, which goes at once.
        {"ftdi at 115200",
         {AdapterKind::Ftdi, 16 * kMillisecond},
         "115200,N,8,1",
         200,
         {{62, 61 * 86'806 + 82'465}, {62, 123 * 86'806 + 82'465}, {60, 16 * kMillisecond}, {16, 32 * kMillisecond}}},
        // Each 1 ms USB frame takes what waits.
        {"cp210x", {AdapterKind::Cp210x}, "9600,N,8,1", 3, {{1, 1 * kMillisecond}, {1, 3 * kMillisecond}, {1, 4 * kMillisecond}}},
        // After two quiet characters, at the next frame: 3'072'917 + 2 × 1'041'667 → 6 ms.
        {"ch340", {AdapterKind::Ch340}, "9600,N,8,1", 3, {{3, 6 * kMillisecond}}},
        {"ch340, full packets", {AdapterKind::Ch340}, "115200,N,8,1", 70,
         {{32, 31 * 86'806 + 82'465}, {32, 63 * 86'806 + 82'465}, {6, 7 * kMillisecond}}},
        // The FIFO is read at its trigger level and after four quiet characters.
        {"uart trigger 8",
         {AdapterKind::Uart, 16 * kMillisecond, 8},
         "9600,N,8,1",
         20,
         {{8, 7 * 1'041'667 + 989'583}, {8, 15 * 1'041'667 + 989'583}, {4, 19 * 1'041'667 + 989'583 + 4 * 1'041'667}}},
        {"uart trigger 14",
         {AdapterKind::Uart, 16 * kMillisecond, 14},
         "9600,N,8,1",
         5,
         {{5, 4 * 1'041'667 + 989'583 + 4 * 1'041'667}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LineOptions options;
        options.adapter[0] = c.adapter;
        Line line(mode(c.mode), options);
        const auto bytes = counting(c.count);
        line.send(Side::B, bytes);
        line.run();
        EXPECT_EQ(line.piecesTo(Side::A), c.pieces);
        EXPECT_EQ(line.bytesTo(Side::A), bytes);
    }
}

// An echoing adapter hears its own side; one that does not hears nothing while it sends.
TEST(LineModel, OnlyAnEchoingSideHearsItself)
{
    for (const bool echo : {false, true}) {
        SCOPED_TRACE(echo ? "echo" : "no echo");
        LineOptions options;
        options.echo[0] = echo;
        Line line(mode("19200,E,8,1"), options);
        line.send(Side::A, {0x01, 0x03, 0x00, 0x00});
        line.run();
        EXPECT_EQ(line.bytesTo(Side::B), (std::vector<std::uint8_t>{0x01, 0x03, 0x00, 0x00}));
        EXPECT_EQ(line.bytesTo(Side::A), echo ? line.bytesTo(Side::B) : std::vector<std::uint8_t>{});
    }
}

// Both sides at once: the line is low where either drives it low.
TEST(LineModel, SimultaneousSendsCollideAndArriveGarbled)
{
    LineOptions options;
    options.echo = {true, true};
    Line line(mode("9600,N,8,1"), options);
    line.send(Side::A, {0x55});
    line.send(Side::B, {0x0F});
    line.run();
    EXPECT_EQ(line.model.stats().collisions, 1u);
    EXPECT_EQ(line.bytesTo(Side::A), (std::vector<std::uint8_t>{0x05}));
    EXPECT_EQ(line.bytesTo(Side::B), (std::vector<std::uint8_t>{0x05}));

    // Without echo each receiver is off while its side sends: a collision over the whole
    // character leaves nothing for either; one that starts half-way garbles the tail.
    Line quiet(mode("9600,N,8,1"));
    quiet.send(Side::A, {0x55});
    quiet.send(Side::B, {0x0F});
    quiet.run();
    EXPECT_EQ(quiet.model.stats().collisions, 1u);
    EXPECT_TRUE(quiet.delivered.empty());

    Line late(mode("9600,N,8,1"));
    late.send(Side::A, {0x55});
    late.send(Side::B, {0x00}, 520'833);
    late.run();
    EXPECT_EQ(late.model.stats().collisions, 1u);
    // a hears b's zero from its bit 4 on (0xF8 from there); b heard a's 0x55 up to its
    // own start, high after (0xF5).
    EXPECT_EQ(late.bytesTo(Side::A), (std::vector<std::uint8_t>{0xF8}));
    EXPECT_EQ(late.bytesTo(Side::B), (std::vector<std::uint8_t>{0xF5}));
}

// Faults by rate, with one seed giving one pattern.
TEST(LineModel, InjectedFaultsAreCountedAndReproducible)
{
    const auto bytes = counting(40);
    struct Case {
        const char* what;
        double drop, flip, noise;
    };
    for (const Case& c : {Case{"drop all", 1, 0, 0}, Case{"flip all", 0, 1, 0}, Case{"noise after all", 0, 0, 1},
                          Case{"a third of each", 0.3, 0.3, 0.3}}) {
        SCOPED_TRACE(c.what);
        auto runOnce = [&](std::uint64_t seed) {
            LineOptions options;
            options.dropRate = c.drop;
            options.flipRate = c.flip;
            options.noiseRate = c.noise;
            options.seed = seed;
            auto line = std::make_unique<Line>(mode("9600,N,8,1"), options);
            // One character every 5 ms, so that a glitch after one cannot touch the next.
            for (std::size_t i = 0; i < bytes.size(); ++i)
                line->send(Side::A, {bytes[i]}, static_cast<Nanos>(i) * 5 * kMillisecond);
            line->run();
            return line;
        };
        const auto line = runOnce(7);
        const auto& st = line->model.stats();
        const auto got = line->bytesTo(Side::B);
        EXPECT_EQ(st.sent[0], bytes.size());
        if (c.drop == 1) {
            EXPECT_EQ(st.drops, bytes.size());
            EXPECT_TRUE(got.empty());
        }
        if (c.flip == 1) {
            EXPECT_EQ(st.flips, bytes.size());
            ASSERT_EQ(got.size(), bytes.size());
            for (std::size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(std::popcount(static_cast<unsigned>(got[i] ^ bytes[i])), 1) << i;
        }
        if (c.noise == 1) {
            // Each glitch is one low bit: a start bit followed by high bits, read as 0xFF.
            EXPECT_EQ(st.noise, bytes.size());
            ASSERT_EQ(got.size(), 2 * bytes.size());
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                EXPECT_EQ(got[2 * i], bytes[i]);
                EXPECT_EQ(got[2 * i + 1], 0xFF);
            }
        }
        EXPECT_EQ(got.size(), bytes.size() - st.drops + st.noise);
        EXPECT_EQ(runOnce(7)->bytesTo(Side::B), got);
    }
}

// A receiver that switches to a faster speed while a character is on its way decodes it at
// the new speed, whose sampling ends earlier: the reader gets it no earlier than the moment
// the line had already been run to, so hand-overs never go back in time.
TEST(LineModel, ASpeedChangeMidCharacterNeverHandsOverInThePast)
{
    Line line(mode("9600,N,8,1"));
    line.settings[index(Side::B)] = mode("1200,N,8,1");
    line.send(Side::A, {0x55});
    const Nanos ranTo = 2 * kMillisecond;  // a 9600 character has been decoded, a 1200 one not
    EXPECT_TRUE(line.model.advance(ranTo).empty());
    line.settings[index(Side::B)] = mode("9600,N,8,1");
    line.run();
    ASSERT_EQ(line.delivered.size(), 1u);
    EXPECT_EQ(line.delivered[0].bytes, (std::vector<std::uint8_t>{0x55}));
    EXPECT_EQ(line.delivered[0].at, ranTo);
}

// RS-485 is multi-drop: whatever side sends, every other side hears it, each through its own
// adapter and at its own settings; the sender hears itself only with echo.
TEST(LineModel, OnAMultiDropLineEverySideHearsEveryOther)
{
    struct Case {
        const char* what;
        Side from;
        std::vector<bool> echo;
    };
    for (const Case& c : {Case{"the master's request", Side::A, {}}, Case{"a device's reply", C, {}},
                          Case{"the last device's reply", D, {}},
                          Case{"a device with echo", C, {false, false, true, false}}}) {
        SCOPED_TRACE(c.what);
        LineOptions options = sides(4);
        if (!c.echo.empty())
            options.echo = c.echo;
        Line line(mode("19200,E,8,1"), options);
        const std::vector<std::uint8_t> frame{0x03, 0x03, 0x00, 0x00, 0x00, 0x16};
        line.send(c.from, frame);
        line.run();
        for (int s = 0; s < 4; ++s) {
            SCOPED_TRACE(name(sideAt(s)));
            const bool hears = sideAt(s) != c.from || options.echo[s];
            EXPECT_EQ(line.bytesTo(sideAt(s)), hears ? frame : std::vector<std::uint8_t>{});
            EXPECT_EQ(line.model.stats().received[s], hears ? frame.size() : 0u);
        }
        EXPECT_EQ(line.model.stats().sent[index(c.from)], frame.size());
        EXPECT_EQ(line.model.stats().collisions, 0u);
    }
}

// Each side's adapter and settings are its own: a device's reply reaches the master through
// an ftdi adapter's latency timer and another device through its 16550 at once; a device at
// another speed decodes garbage from the same waveform.
TEST(LineModel, EachSideHasItsOwnAdapterAndSettings)
{
    LineOptions options = sides(4);
    options.adapter[0] = {AdapterKind::Ftdi, 16 * kMillisecond};
    options.adapter[1] = {AdapterKind::Uart, 16 * kMillisecond, 1};
    Line line(mode("9600,N,8,1"), options);
    line.settings[index(D)] = mode("19200,N,8,1");
    line.send(C, {0x00, 0x00});
    line.run();
    EXPECT_EQ(line.piecesTo(Side::A), (std::vector<Piece>{{2, 16 * kMillisecond}}));
    EXPECT_EQ(line.piecesTo(Side::B), (std::vector<Piece>{{1, 989'583}, {1, 1'041'667 + 989'583}}));
    EXPECT_EQ(line.bytesTo(D), (std::vector<std::uint8_t>{0x00, 0x00}));
    EXPECT_EQ(line.model.stats().breaks, 2u);  // d's, low through its whole character
}

// Devices do not listen before they answer: two or three at once drive the line together,
// low wherever any of them is low. Every other side decodes the garbled result, and each
// character sent onto a busy line counts as a collision.
TEST(LineModel, DevicesAnsweringAtOnceCollideAsOnAWire)
{
    struct Send {
        Side from;
        std::uint8_t byte;
        Nanos at;
    };
    struct Case {
        const char* what;
        std::vector<Send> sends;
        std::vector<std::vector<std::uint8_t>> heard;  // by a, b, c, d
        std::uint64_t collisions;
    };
    const Case cases[] = {
        {"b and c at once", {{Side::B, 0x55, 0}, {C, 0x0F, 0}}, {{0x05}, {}, {}, {0x05}}, 1},
        {"b, c and d at once", {{Side::B, 0x55, 0}, {C, 0x0F, 0}, {D, 0x33, 0}}, {{0x01}, {}, {}, {}}, 2},
        // c starts half-way through b's character: a and d read b's bits up to c's start and
        // then the line held low (0x05 with a framing error; no start after it); b hears c's
        // zero from its own end on (0xF8), c heard b's 0x55 up to its own start (0xF5).
        {"c half a character late", {{Side::B, 0x55, 0}, {C, 0x00, 520'833}}, {{0x05}, {0xF8}, {0xF5}, {0x05}}, 1},
        // One after the other: no collision, everybody else hears both.
        {"c after b", {{Side::B, 0x55, 0}, {C, 0x0F, 2 * kMillisecond}},
         {{0x55, 0x0F}, {0x0F}, {0x55}, {0x55, 0x0F}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Line line(mode("9600,N,8,1"), sides(4));
        for (const Send& s : c.sends)
            line.send(s.from, {s.byte}, s.at);
        line.run();
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ(line.bytesTo(sideAt(s)), c.heard[s]) << name(sideAt(s));
        EXPECT_EQ(line.model.stats().collisions, c.collisions);
    }
}

// A side's adapter pulled out and put back starts afresh: what it had decoded and not yet
// handed over is lost; it hears what comes after.
TEST(LineModel, AnAdapterPutBackLosesWhatItHadNotHandedOver)
{
    LineOptions options = sides(3);
    options.adapter[0] = {AdapterKind::Ftdi, 16 * kMillisecond};
    Line line(mode("9600,N,8,1"), options);
    line.send(C, {0x11, 0x22});
    line.run(5 * kMillisecond);
    EXPECT_TRUE(line.bytesTo(Side::A).empty());  // waiting for the latency timer
    line.model.resetAdapter(Side::A);
    line.send(C, {0x33}, 20 * kMillisecond);
    line.run();
    EXPECT_EQ(line.bytesTo(Side::A), (std::vector<std::uint8_t>{0x33}));
    EXPECT_EQ(line.bytesTo(Side::B), (std::vector<std::uint8_t>{0x11, 0x22, 0x33}));
}
