#pragma once

// From a register's code to what a person reads: the value at the transducer's inputs
// (measure::decode for a measured quantity, measure::decodePlain for a plain register), the
// primary value in the row's unit, and the setpoint state.
//
// Setpoints: "Уставка <" and "Уставка >" are unsigned 16-bit codes on the scale of the
// register's nominal code, 5000 at the nominal value (50000 for the frequency: the defaults
// 500/5500 and 49500/50500 are 10 % and 110 % of nominal, 49.5 and 50.5 Hz). A value is
// compared as m = |x| / Xnom * 5000 (* 50000 for f), x its secondary value: Below when
// m < lower, Above when m > upper, else Within. The magnitude counts, so a power flowing
// backwards is judged by its size as the limits carry no sign. Plain registers (no measured
// quantity) and registers without limits are NotSet.

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "host/Snapshot.h"

namespace host {

// The value at the transducer's inputs, base unit (NaN when k1 is 0).
double secondaryOf(const RegisterPlan& r, std::int64_t code);
// m above, for a register with a measured quantity.
double limitMeasure(const RegisterPlan& r, double secondary);
SetpointState setpointState(const RegisterPlan& r, double secondary);
// A valid reading of `code`.
Reading readingOf(const RegisterPlan& r, std::int64_t code, std::chrono::steady_clock::time_point at);
// The code a register carries in its bytes (big-endian, the last byteCount bytes of them).
std::int64_t codeOf(const RegisterPlan& r, std::span<const std::uint8_t> bytes);

// Modbus registers (16 bits) a register of byteCount bytes occupies.
int wordsOf(const RegisterPlan& r);

// One read request (function 3) and the plan registers it carries.
struct ReadBlock {
    std::uint16_t start = 0;
    int count = 0;                 // registers, 1..125
    std::vector<int> registers;    // indexes into the plan's registers
};
// The plan's registers grouped into as few read requests as the device allows: registers
// sorted by address, a block grows while it stays within 125 registers and the gap to the
// next register is at most `maxGap` registers. The module answers a read that touches an
// address no register row covers with exception 2, so the Monitor reads contiguous runs only
// (maxGap 0); a device that serves its gaps saves requests with a few registers of gap.
std::vector<ReadBlock> readBlocks(const PollPlan& plan, int maxGap = 0);

// 9600 from "9600,E,8,1", as the port reads the mode (parseMode); 9600 for a malformed mode,
// which no port opens with.
int baudOf(const std::string& mode);
// Bits a character takes on the line in `mode`: start, data, parity, stop bits (parseMode,
// bitsPerCharacter of the setting); 10 for a malformed mode.
int bitsPerCharacter(const std::string& mode);

}  // namespace host
