#pragma once

// One Modbus poll (or a series of them) through the library's CModBus, with the results
// printed for a person: raw registers, or, given a register file, converted values.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace host {
class PelmoraLibrary;
}
using host::PelmoraLibrary;

struct ModbusPollOptions {
    std::string port;                 // "COM1".."COM8" or a device path
    std::string mode = "9600,N,8,1";  // baud,parity,bits,stop
    bool ascii = false;               // the ASCII form instead of RTU
    std::vector<std::uint8_t> addresses{1};  // polled in turn, each poll
    std::string addressText = "1";    // as given, for the heading
    std::uint8_t function = 3;        // 3, 4 (read), 6, 16 (write)
    std::uint16_t start = 0;
    int count = 0;                    // registers to read; 0: as the register file needs, else 1
    std::vector<std::uint16_t> values;  // what functions 6 and 16 write
    std::string registerFile;
    int repeat = 1;                   // polls; 0 polls until interrupted
    int intervalMs = 1000;            // from the start of one poll to the next
    bool fixedPause = false;          // the fixed-pause receive instead of the frame-timed one
    int waitMs = -1;                  // fixed pause: before collecting; -1: the line time + 5 ms
    int timeoutMs = -1;               // frame-timed: for the reply to begin; -1: line time + 100 ms
    bool trace = false;               // print every frame sent and received
    bool echo = false;                // the adapter hears its own request: drop its echo
    int interCharacterMs = -1;        // frame-timed: longest pause within a reply; -1: the library's
    std::string rs485;                // --rs485: the kernel RS-485 mode; empty leaves the driver as it is
};

// Exit codes of the program.
enum PollExit : int {
    kExitOk = 0,
    kExitUsage = 1,
    kExitSetup = 2,      // library, port, mode string or register file
    kExitNoAnswer = 3,
    kExitBadReply = 4,   // CRC, LRC, framing, a reply too short for its fields or one that does not fit the request
    kExitException = 5,  // the slave answered with an exception
    kExitSomeAnswered = 6,  // of several slaves, some answered and some did not
    kExitInterrupted = 130,  // SIGINT or SIGTERM ended it
};

// Polls as the options say, printing to out (results) and err (problems). Returns the exit
// code of the last poll, or of the failed set-up; 2 at once when the port is lost (hung up
// or failed), 130 at once when SIGINT or SIGTERM came (see PollInterrupt.h). With several addresses the code of a poll
// is the worst outcome among its slaves: 4, then 5, then 3 when none answered, 6 when some
// did not; 0 when every slave answered with data.
int runModbusPoll(PelmoraLibrary& library, const ModbusPollOptions& options, std::ostream& out, std::ostream& err);

// The name of a Modbus exception code ("illegal data address"), or "" for an unknown one.
std::string exceptionName(int code);
