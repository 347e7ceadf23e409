#pragma once

#include "serial/LineMode.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

// An RS-485 line between two or more sides (a master and the devices on the same pair of
// wires: RS-485 is multi-drop), as a pure model: no device, no clock of its own. The
// program that runs it on pseudo-terminals hands in what each side wrote (with the side's
// settings and the time) and writes out what the model delivers when the time comes;
// tests do the same with made-up times.
//
// The wire. Every character a side sends becomes a waveform on the line: a start bit (low),
// the data bits from the lowest, the parity bit, the stop bits (high), each 1/baud long, at
// the sender's settings when it began. A side's characters follow one another without a
// gap; no side listens before it sends (nor does any Modbus or IEC master or device), so
// what several send at the same time overlaps: the line is low wherever any of them drives
// it low (a collision), and whoever hears it decodes garbage. Every side hears what every
// other side sends: a device hears the master's requests and the other devices' replies.
//
// The receivers. Each side's adapter has a UART that decodes the line as a 16550 does, at
// that side's own settings (asked for at each character): it waits for a falling edge,
// samples the start bit in its middle (high there: a glitch, hunt again), then every data
// bit, the parity bit and the first stop bit in theirs. A low stop bit is a framing error,
// a character that is low all through is a break; a parity bit that disagrees is a parity
// error. After a character the receiver hunts for the next falling edge from its stop
// sample, so a receiver at another speed than the sender's falls into the sender's bits and
// decodes other bytes, as a real one does. While a side sends, its receiver is off (a
// half-duplex adapter switches its transceiver to send), unless it echoes (--echo): then it
// hears itself, collisions included.
//
// What a reader gets. A terminal carries no error flags beside the bytes; what a Linux
// terminal hands its reader for a bad character depends on its input flags, and the model
// does what the line discipline does: without INPCK a character with a framing or parity
// error is read as the byte the UART assembled; with INPCK it is dropped (IGNPAR), marked
// as 0xFF 0x00 byte (PARMRK) or read as 0x00. A break is dropped with IGNBRK, read as
// 0xFF 0x00 0x00 with PARMRK, nothing with BRKINT (the terminal would raise a signal),
// and 0x00 otherwise.
//
// The adapters decide when decoded bytes reach the reader (see AdapterKind).
//
// Faults, drawn from one generator seeded by the caller, per character sent:
// drop (the character never reaches the line; its time passes all the same), flip (one data
// bit inverted on the line), noise (a glitch one bit long, one bit after the character:
// a spurious character, or a damaged one when the next follows at once).
namespace linesim {

// Nanoseconds since the line began.
using Nanos = std::int64_t;

constexpr Nanos kMillisecond = 1'000'000;

// A side of the line: a (the master, by custom), b, and further sides c, d, ... up to z,
// as sideAt(2), sideAt(3), ...
enum class Side : int { A = 0, B = 1 };
constexpr int kMaxSides = 26;
inline int index(Side s) { return static_cast<int>(s); }
inline Side sideAt(int i) { return static_cast<Side>(i); }
inline char name(Side s) { return static_cast<char>('a' + index(s)); }

// How a side's terminal treats bad characters (its input flags).
struct InputFlags {
    bool checkParity = false;  // INPCK
    bool ignoreErrors = false; // IGNPAR
    bool markErrors = false;   // PARMRK
    bool ignoreBreak = false;  // IGNBRK
    bool breakSignals = false; // BRKINT

    friend bool operator==(const InputFlags&, const InputFlags&) = default;
};

// A side's settings at one moment.
struct Framing {
    std::uint32_t baud = 9600;
    int dataBits = 8;
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    InputFlags input;

    // Start, data, parity and stop bits; 1.5 stop bits count as 1.5.
    double bitsPerCharacter() const;
    double bitNanos() const { return 1e9 / baud; }
    Nanos characterNanos() const;
    // "9600,E,8,1"
    std::string text() const;

    static Framing of(const LineMode& mode);
    friend bool operator==(const Framing&, const Framing&) = default;
};

// How an adapter hands what its UART decoded to the computer.
//  Ideal   every character the moment it is decoded.
//  Ftdi    FTDI FT232-style: a 64-byte USB packet holds 62 data bytes; a packet goes when
//          62 bytes wait, else at each expiry of the latency timer (1..255 ms, 16 by
//          default), which runs freely from the start, whatever arrives.
//  Cp210x  Silicon Labs CP210x-style: no latency timer; the bulk endpoint answers each
//          poll of the host, once per 1 ms USB frame, with what waits, at most 64 bytes.
//  Ch340   WCH CH340-style: 32-byte packets; a partial packet goes at the first 1 ms frame
//          after the line has been quiet for two characters' time.
//  Uart    a 16550A on the board: a 16-byte FIFO read when it holds the trigger level
//          (1, 4, 8 or 14; Linux sets 8), or when it holds anything and no character has
//          come for four characters' time (the character timeout).
enum class AdapterKind { Ideal, Ftdi, Cp210x, Ch340, Uart };

std::optional<AdapterKind> adapterNamed(const std::string& text);
const char* adapterName(AdapterKind kind);

struct AdapterSettings {
    AdapterKind kind = AdapterKind::Ideal;
    Nanos latency = 16 * kMillisecond;  // Ftdi
    int trigger = 8;                    // Uart
};

// One entry per side in `adapter` (its size is the number of sides, 2..kMaxSides); `echo`
// is read for as many sides (a side without an entry does not echo).
struct LineOptions {
    std::vector<AdapterSettings> adapter = std::vector<AdapterSettings>(2);
    std::vector<bool> echo = std::vector<bool>(2);
    double noiseRate = 0;
    double dropRate = 0;
    double flipRate = 0;
    std::uint64_t seed = 1;
};

// Bytes for a side's reader, due at a time.
struct Delivery {
    Side to;
    Nanos at;
    std::vector<std::uint8_t> bytes;
};

// One character, as the verbose log tells it.
struct CharacterEvent {
    enum class Kind { Sent, Received };
    Kind kind;
    Side side;       // who sent it, or who received it
    Nanos at;        // start bit on the line, or when the receiver decoded it
    Nanos gap;       // Sent: line quiet before it (from the last character's end, any side)
    Framing framing; // the sender's or the receiver's
    std::uint8_t byte;
    bool framingError = false;
    bool parityError = false;
    bool isBreak = false;
    bool collided = false;  // Sent: overlaps another side's
    bool dropped = false;   // Sent: lost before the line
    bool flipped = false;
    bool noise = false;     // Sent: followed by a glitch
};

struct LineStats {
    std::vector<std::uint64_t> sent;       // characters each side sent
    std::vector<std::uint64_t> received;   // characters each side's UART decoded
    std::vector<std::uint64_t> delivered;  // bytes each side's reader was given
    std::uint64_t collisions = 0;  // characters that overlapped one of another side
    std::uint64_t framingErrors = 0;
    std::uint64_t parityErrors = 0;
    std::uint64_t breaks = 0;
    std::uint64_t drops = 0;
    std::uint64_t flips = 0;
    std::uint64_t noise = 0;
};

class Adapter;

class LineModel {
public:
    // Asked for a side's settings when its UART decodes a character.
    using SettingsOf = std::function<Framing(Side)>;

    // The line has options.adapter.size() sides.
    LineModel(const LineOptions& options, SettingsOf receiverSettings);
    ~LineModel();
    LineModel(const LineModel&) = delete;
    LineModel& operator=(const LineModel&) = delete;

    // A side's program wrote these bytes at `now`, its terminal set to `framing`. They go
    // on the line after what the side sent before.
    void send(Side from, std::span<const std::uint8_t> bytes, const Framing& framing, Nanos now);

    // Runs the line up to `now`: decodes what has completed, lets the adapters hand it over,
    // returns what is due by `now`, in time order.
    std::vector<Delivery> advance(Nanos now);

    // When advance next has something to do (a character decoded or bytes due); nullopt
    // when the line is quiet and nothing waits.
    std::optional<Nanos> nextEvent() const;

    // When the side's last character leaves the line (its transmitter is free).
    Nanos transmitterFreeAt(Side side) const { return m_txFree[index(side)]; }

    int sides() const { return static_cast<int>(m_adapters.size()); }

    // The side's adapter is pulled out (or put back): what its UART had decoded and not yet
    // handed over is lost, and it starts afresh, as a newly plugged adapter does. What the
    // side had written and is still on the line goes on.
    void resetAdapter(Side side);

    const LineStats& stats() const { return m_stats; }
    std::function<void(const CharacterEvent&)> onCharacter;

private:
    struct Transmission;
    struct Receiver {
        Nanos huntFrom = -1;  // the UART looks for a start edge after this
    };
    struct Decoded {
        Nanos at;
        Nanos stopSample;
        std::uint8_t byte;
        bool framingError, parityError, isBreak;
        Framing framing;
    };

    // The waveforms that overlap [from, to]: all that decide the levels in that span.
    using Window = std::vector<const Transmission*>;
    Window overlapping(Nanos from, Nanos to) const;
    int levelOf(const Transmission& t, Nanos at) const;
    int lineLevel(const Window& w, Nanos at) const;
    int receiverLevel(const Window& w, Side side, Nanos at) const;
    bool sending(const Window& w, Side side, Nanos at) const;
    std::optional<Nanos> nextFallingEdge(Side side, Nanos after) const;
    std::optional<Decoded> decodeNext(Side side, const Framing& framing) const;
    std::optional<Nanos> nextDecodeAt(Side side) const;
    std::vector<std::uint8_t> asRead(const Decoded& d) const;
    void prune();

    LineOptions m_options;
    SettingsOf m_settingsOf;
    std::deque<Transmission> m_line;  // every waveform still of interest, by start time
    std::vector<Receiver> m_receivers;
    std::vector<std::unique_ptr<Adapter>> m_adapters;
    std::vector<Nanos> m_txFree;
    Nanos m_lastEnd = 0;
    Nanos m_ranTo = 0;  // the latest time advance ran the line to
    std::mt19937_64 m_random;
    LineStats m_stats;
};

}  // namespace linesim
