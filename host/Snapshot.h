#pragma once

// What the host-side poller hands its users (the measurement window, tarvik-cli monitor,
// pelmora-poll) after each poll: the plan it polls by, the values read, the wiring verdicts,
// the line statistics and the frames of the trace. Plain data, no Qt.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measure/RegisterCoding.h"

namespace host {

enum class LineProtocol { ModbusRtu, ModbusAscii, Iec101 };

// One register to poll and how to read it.
struct RegisterPlan {
    std::string name;                          // as the configuration names it (UTF-8)
    std::optional<measure::Quantity> quantity;  // what it measures; none: a plain register
    std::uint32_t address = 0;                 // Modbus register address / IEC object address
    int byteCount = 2;
    bool isSigned = false;
    double k1 = 0.0;        // code of the nominal value; for a plain register, the factor D/65536
    // The configuration's K1 text where it differs from k1 by more than the text's rounding
    // (the plan converts with the coefficient the module holds, see PollPlan::coefficients).
    std::optional<double> textK1;
    double ratio = 1.0;     // transformer ratio to primary values (1 for none)
    double unitScale = 1.0; // the prefix's multiple: the value shown is primary / unitScale
    std::string unit;       // with its prefix, e.g. "kW"; empty when the row has none
    std::optional<std::uint16_t> lowerLimit;  // "Уставка <", compared as setpointState() says
    std::optional<std::uint16_t> upperLimit;  // "Уставка >"
    int group = 1;
    int row = 0;            // row among the registers the module serves (tmd rows left out)
    bool hidden = false;    // the configuration holds it but its list does not show it
};

struct PollPlan {
    LineProtocol protocol = LineProtocol::ModbusRtu;
    int address = 1;             // Modbus slave address or IEC link and common address
    std::string mode = "9600,N,8,1";  // baud,parity,bits,stop as the library's mode string
    int asduAddressSize = 1;     // IEC field sizes
    int objectAddressSize = 2;
    int causeSize = 1;
    int asduType = 10;
    bool fourWire = true;        // the configuration's scheme: false for a 3-wire network
    // Where each register's k1 comes from: the module's image (after a read, write or check),
    // what a write of the configuration sends, or the rows' K1 texts (a plan made without
    // either).
    enum class CoefficientSource { Module, Write, RowText };
    CoefficientSource coefficients = CoefficientSource::RowText;
    std::vector<RegisterPlan> registers;
};

// What the engineer expects of the site, which the wiring verdicts rest on.
enum class PowerDirection { Import, Export };
struct WiringExpectation {
    PowerDirection direction = PowerDirection::Import;  // active power drawn from the network
    // The load's expected power factor: from laggingPowerFactor lagging (inductive) through 1
    // to leadingPowerFactor leading (capacitive). The defaults take in a lightly loaded motor
    // or an idle transformer (0.3 lagging) and an over-compensated load (0.8 leading); the
    // range must stay narrower than 120° of φ for a rotated phase to be told from a right one.
    double laggingPowerFactor = 0.3;
    double leadingPowerFactor = 0.8;
};

enum class SetpointState { NotSet, Below, Within, Above };

// One register's value from the last poll that read it.
struct Reading {
    bool valid = false;              // read in this poll (value and readAt stay from the last read)
    std::int64_t code = 0;           // as the register carried it
    double secondary = 0.0;          // at the transducer's inputs, base unit
    double value = 0.0;              // primary, in the row's unit (with its prefix)
    SetpointState setpoint = SetpointState::NotSet;
    std::chrono::steady_clock::time_point readAt{};
    // The quality descriptor an IEC 60870-5-101 station sent with the value (QDS bits below;
    // 0 for Modbus and for types without one). A value with any of them set is shown with its
    // flags but not judged.
    std::uint8_t quality = 0;
};

namespace quality {
inline constexpr std::uint8_t kOverflow = 0x01;     // OV: beyond the range of the value
inline constexpr std::uint8_t kBlocked = 0x10;      // BL
inline constexpr std::uint8_t kSubstituted = 0x20;  // SB: set by an operator, not measured
inline constexpr std::uint8_t kNotTopical = 0x40;   // NT: the last update failed
inline constexpr std::uint8_t kInvalid = 0x80;      // IV
inline constexpr std::uint8_t kAny = kOverflow | kBlocked | kSubstituted | kNotTopical | kInvalid;
}  // namespace quality

// "IV NT" for the flags set in a quality descriptor; empty for none.
std::string qualityText(std::uint8_t quality);
// Read in this poll and carrying no quality flag: a value the verdicts may judge.
inline bool judgeable(const Reading& r) { return r.valid && !(r.quality & quality::kAny); }

// Pass and Fail judge the wiring. NotChecked: the plan lacks a register the verdict needs
// (listed, neutral). NotApplicable: the verdict does not apply to the wiring scheme (a
// 3-wire network has no per-phase powers; listed, neutral). NotReceived: the plan has the
// registers but this poll did not bring them (the measurement is incomplete). CannotJudge:
// the load gives too little to judge (too little current, |P|/S or |Q|/S too small).
// Warning: worth an engineer's look (a low power factor, a large unbalance), never a wiring
// fault.
enum class VerdictResult { Pass, Fail, NotChecked, NotApplicable, NotReceived, CannotJudge, Warning };

struct Verdict {
    std::string check;    // what is checked, e.g. "current direction"
    std::string phase;    // "A", "B", "C" or "" for the whole network
    VerdictResult result = VerdictResult::NotChecked;
    std::string text;     // one line for a person: what was found, or what is missing
    std::vector<std::string> registers;  // the register names it used (or lacks)
    std::string assumption;  // what a finding rests on (a single fault, the expected direction)
};

// One phase of the phasor diagram; a field is empty when the map lacks its register.
struct Phasor {
    char phase = 'A';
    std::optional<double> voltage;   // primary, V
    std::optional<double> current;   // primary, A
    std::optional<double> angleDegrees;  // phi = atan2(Q, P)
};

struct LineStatistics {
    long requests = 0;
    long answers = 0;
    long timeouts = 0;
    long checksumErrors = 0;   // CRC, LRC or FT1.2 checksum
    long otherErrors = 0;      // exceptions, malformed answers
    long lateReplies = 0;      // bytes that came after a request's timeout (discarded)
    long wrongReplies = 0;     // a reply of the right slave and function that does not fit the request
    std::optional<double> responseMinMs, responseMedianMs, responseMaxMs;
};

struct TraceEntry {
    std::chrono::system_clock::time_point at{};
    bool sent = true;                  // true: host to device
    std::vector<std::uint8_t> bytes;
    std::string decoded;               // per protocol, one line
};

struct Snapshot {
    long poll = 0;                     // 1 for the first poll
    std::chrono::system_clock::time_point at{};
    std::vector<Reading> readings;     // one per plan register, same order
    std::vector<Phasor> phasors;       // A, B, C
    std::vector<Verdict> verdicts;
    LineStatistics statistics;
    std::vector<TraceEntry> trace;     // the frames of this poll, oldest first (see Monitor)
    std::string error;                 // empty, or what went wrong on the line this poll
    bool portLost = false;             // the port hung up or failed; the Monitor has closed it
    bool interrupted = false;          // interrupt() ended the poll; readings keep what came
    // What the line did this poll, for advice (host/LineAdvice.h): the last Modbus exception
    // code a slave answered with (0: none), and whether a request went unanswered.
    int exceptionCode = 0;
    bool unanswered = false;
};

}  // namespace host
