#pragma once

// An IEC 60870-5-101 controlled station in unbalanced transmission (FT 1.2 frames,
// IEC 60870-5-2 link procedures), as a protocol core: octets from the master go in, the
// station's answers come out. The pseudo-terminal program (iec_serve.h) and in-process
// tests drive it the same way.
//
// It answers reset of remote link, request status of link, send/confirm and request class 2
// data with frame count bit checking (a repeated frame gets the previous answer again). Its
// application layer knows station and group interrogation (C_IC_NA_1), read (C_RD_NA_1),
// clock synchronisation (C_CS_NA_1) and delay acquisition (C_CD_NA_1), and reports measured
// values as M_ME_NA_1 (9), M_ME_TA_1 (10), M_ME_ND_1 (21) or the private type 143. Anything
// else gets a negative confirmation with cause 44 to 47.
//
// By default every answer of the application layer waits in class 2 and no answer carries
// ACD or DFC. In standard mode (IEC 60870-5-2 as most stations use it) confirmations,
// interrogated values and terminations wait in class 1; every answer carries ACD while
// class 1 holds data and DFC while that queue is full, when a command is refused with a
// negative acknowledgement; class 2 brings cyclic values (cause 1) and spontaneous ones.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class TimeSource;

namespace simulation {

struct IecObject {
    std::uint32_t address = 0;
    std::int16_t value = 0;  // reported when the station has no value source
    std::uint8_t group = 1;  // 1..16: reported under cause 20 + group in a group interrogation
    std::size_t key = 0;     // what the value source knows the object by
};

// Where the single character 0xE5 stands in for a fixed frame (only while ACD and DFC are
// clear, since it carries neither).
enum SingleCharacter : std::uint8_t {
    kE5ForReset = 1,       // the ACK to reset of remote link (FC 0)
    kE5ForConfirm = 2,     // the ACK to send/confirm (FC 3)
    kE5ForNoData = 4,      // "no data" to a request of class 1 or 2 (FC 10, 11)
    kE5ForLinkStatus = 8,  // the status of link to its request (FC 9)
};

struct IecStationConfig {
    std::uint16_t linkAddress = 1;       // also the common address of the ASDU
    int addressSize = 1;                 // 1 or 2 octets (link and common address)
    int objectAddressSize = 2;           // 1, 2 or 3 octets
    int causeSize = 1;                   // 1, or 2 with the originator address
    std::uint8_t type = 9;               // 9, 10, 21 or 143
    bool sequence = true;                // objects in sequence (SQ = 1) or each with its address
    std::uint8_t singleCharacter = 0;    // SingleCharacter bits
    bool negativeBit = true;             // set P/N in negative confirmations (44..47)
    bool spontaneous = false;            // class 2 polls with nothing queued get a changed value
    std::chrono::milliseconds lineDelay{0};  // one-way delay the server adds to every answer
    bool standard = false;               // classes=standard: class 1, ACD and DFC (above)
    std::size_t class1Capacity = 4;      // standard mode: DFC while this many ASDUs wait
    std::chrono::milliseconds cycle{1000};  // standard mode: period of the cyclic values, 0 none
    std::uint8_t stuckBits = 0;          // ACD (0x20) and/or DFC (0x10) set in every answer
    std::vector<IecObject> objects;      // in sequence mode, consecutive addresses
    // Live values: the value of an object at the moment it is reported (none: its value).
    std::function<std::int16_t(const IecObject&)> valueOf;
    // The quality descriptor (QDS: IV 0x80, NT 0x40, SB 0x20, BL 0x10, OV 0x01) sent with an
    // object's value, by object address; an object not listed is good (0).
    std::map<std::uint32_t, std::uint8_t> quality;
};

// A station with 8 objects at addresses 1..8 (groups 1 and 2), values 1000, 2000, ...
IecStationConfig defaultIecStation();

class IecStation {
public:
    IecStation(IecStationConfig config, TimeSource& clock);

    // Takes octets the master wrote, in any chunking; returns what the station sends back.
    std::vector<std::uint8_t> receive(const std::uint8_t* octets, std::size_t count);
    std::vector<std::uint8_t> receive(const std::vector<std::uint8_t>& octets)
    {
        return receive(octets.data(), octets.size());
    }

    const IecStationConfig& config() const { return m_config; }
    // The station's clock, moved by clock synchronisation.
    std::chrono::system_clock::time_point stationTime();
    // Last delay the master transferred (C_CD_NA_1, spontaneous), if any.
    std::optional<std::uint16_t> transferredDelay() const { return m_transferredDelay; }
    // Counts for tests and the verbose log.
    int repeatedFrames() const { return m_repeated; }
    std::size_t queuedAsdus() const { return m_class2.size(); }
    std::size_t queuedClass1() const { return m_class1.size(); }

private:
    struct Asdu {
        std::vector<std::uint8_t> octets;
        bool delayConfirmation = false;  // time value filled in when it is sent
    };

    std::vector<std::uint8_t> handleFixed(std::uint8_t control);
    std::vector<std::uint8_t> handleVariable(std::uint8_t control, const std::uint8_t* asdu, std::size_t length);
    std::optional<std::vector<std::uint8_t>> checkRepetition(std::uint8_t control);
    std::vector<std::uint8_t> remember(std::vector<std::uint8_t> answer);

    std::vector<std::uint8_t> handleClass1(std::uint8_t control);
    std::vector<std::uint8_t> handleClass2(std::uint8_t control);
    std::uint8_t linkBits() const;
    std::vector<std::uint8_t> fixedFrame(std::uint8_t function) const;
    std::vector<std::uint8_t> ack(SingleCharacter when) const;
    std::vector<std::uint8_t> noData() const;
    std::vector<std::uint8_t> userData(const Asdu& asdu);

    // Application layer: queues (or, for a request of class 2 with an ASDU, returns) answers.
    void command(const std::uint8_t* asdu, std::size_t length, std::deque<Asdu>& out);
    void interrogation(std::uint8_t qualifier, std::deque<Asdu>& out);
    Asdu header(std::uint8_t type, std::uint8_t qualifier, std::uint8_t cause) const;
    void appendAddress(std::vector<std::uint8_t>& octets, std::uint32_t value, int size) const;
    void appendElement(std::vector<std::uint8_t>& octets, const IecObject& object, bool interrogationAnswer);
    void appendValues(std::deque<Asdu>& out, const std::vector<IecObject>& objects, std::uint8_t cause);
    Asdu negative(const std::uint8_t* asdu, std::size_t length, std::uint8_t cause) const;
    std::optional<Asdu> spontaneousValue();
    std::optional<Asdu> cyclicValues();

    IecStationConfig m_config;
    TimeSource& m_clock;
    std::vector<std::uint8_t> m_input;
    std::optional<bool> m_expectedFcb;  // none until reset: any FCB is new
    std::vector<std::uint8_t> m_lastAnswer;
    std::deque<Asdu> m_class2;
    std::deque<Asdu> m_class1;  // standard mode only
    std::optional<std::chrono::steady_clock::time_point> m_lastCycle;
    std::chrono::system_clock::duration m_clockOffset{};
    // Delay acquisition: the master's send time and when the command arrived.
    std::uint16_t m_delaySendTime = 0;
    std::chrono::steady_clock::time_point m_delayArrival{};
    std::optional<std::uint16_t> m_transferredDelay;
    std::size_t m_nextSpontaneous = 0;
    int m_repeated = 0;
};

}  // namespace simulation
