#pragma once

#include <cstdint>

class Port;
class TimeSource;

// The answer of enterServiceMode when the module did not answer.
constexpr std::uint16_t kNoServiceAnswer = 0xFFFF;

// Brings the module into service mode by zero bytes at odd speeds, and returns its two-byte
// answer (first byte high), or kNoServiceAnswer. Blocks about 1.2 s when the first attempt is
// answered and about 1.6 s when both run:
//   discard the input queue; wait 800 ms;
//   "76800,N,8,1": 00, wait 75 ms, 00, wait 200 ms, 00, wait 1 ms;
//   "19200,E,8,1", wait 100 ms, take the answer;
//   if none: "4800,N,8,1", yield; 00, wait 75 ms, 00, wait 200 ms, 00, wait 4 ms;
//            "19200,E,8,1", wait 100 ms, take the answer.
// The port is left at "19200,E,8,1" in every case. An answer of a single byte b is taken as
// b × 256 + 0xFF (the missing second byte reads as 0xFF), so a lone 0xFF is no answer.
// The waits go through `time`; with realTime() they hold to well under a millisecond (the
// thread's timer slack is lowered for the duration, see PreciseTiming).
std::uint16_t enterServiceMode(Port& port, TimeSource& time);
