// pelmora-poll: polls a measuring transducer through libpelmora.so.

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ModbusPoll.h"
#include "cli/CommandLine.h"
#include "host/PelmoraLibrary.h"

using host::PelmoraLibrary;
#include "PollInterrupt.h"
#include "PollProtocol.h"
#include "Rs485Option.h"

namespace {

// Writes the whole help text to the given stream: first the fixed Modbus part, then one block for
// each entry of pollProtocols(). A protocol added there therefore shows up in --help without any
// change here.
void usage(std::ostream& out)
{
    // The --rs485 lines come from kRs485Help, inserted between two runs of adjacent string
    // literals. Each run joins into a single string, so the help reads as one text.
    out << "Usage: pelmora-poll --port PORT [options]\n"
           "       pelmora-poll --protocol NAME [protocol options]\n"
           "\n"
           "Polls a transducer by Modbus through libpelmora.so and prints what it read.\n"
           "\n"
           "  --port PORT        COM1..COM8 or a device path (/dev/ttyUSB0, /dev/pts/4). COM<n> is\n"
           "                     /dev/ttyS<n-1> unless the variable CORVANE_COM<n> names a device.\n"
           "  --mode MODE        line settings baud,parity,bits,stop (default 9600,N,8,1);\n"
           "                     parity N, E, O, M or S; stop 1, 1.5 or 2\n"
           "  --form rtu|ascii   Modbus RTU (default) or Modbus ASCII\n"
           "  --address LIST     slave address 1..247 (default 1), or a list with ranges such as\n"
           "                     1,5,9-12 or 1-247: each slave is polled in turn, one line each\n"
           "  --function F       3 read holding registers (default), 4 read input registers,\n"
           "                     6 write one register, 16 write registers\n"
           "  --start R          first register, decimal or 0x hex (default 0)\n"
           "  --count N          registers to read, 1..125 (default: what --registers needs, else 1)\n"
           "  --value V[,V...]   the value(s) that functions 6 and 16 write\n"
           "  --registers FILE   register description file: print converted values with names\n"
           "                     and units instead of raw registers (example: transducer.regs)\n"
           "  --repeat N         poll N times (default 1); 0 polls until Ctrl+C\n"
           "  --interval MS      time from one poll to the next (default 1000)\n"
           "  --timeout MS       how long a slave may take to begin its reply (default: the\n"
           "                     line time of request and reply at the baud rate, plus 100 ms);\n"
           "                     the reply is taken the moment it is complete; a reply later\n"
           "                     than that is dropped before the next request, which then\n"
           "                     waits until the line has been quiet for the timeout\n"
           "  --char-timeout MS  longest pause between two pieces of one reply (default 50, which\n"
           "                     covers USB adapters' latency timers); 0: 3.5 characters of\n"
           "                     silence end a reply, as on a bare UART\n"
           "  --fixed-pause      collect the reply with the fixed-pause receive instead: wait\n"
           "                     --wait MS, then read until a read 25 ms after the last finds\n"
           "                     nothing (for comparison; --timeout does not apply)\n"
           "  --wait MS          with --fixed-pause, the time between request and collecting the\n"
           "                     reply (default: the line time of both, plus 5 ms)\n"
           "  --trace            print every frame sent (->) and received (<-) in hex, with the\n"
           "                     time to the microsecond\n"
           "  --echo             the adapter hears its own transmission (a two-wire adapter\n"
           "                     without echo suppression): drop the request's echo before\n"
           "                     the reply\n"
           << kRs485Help <<
           "  --library PATH     libpelmora.so to load (default: $PELMORA_LIBRARY, else the\n"
           "                     build tree's or the installed library beside this program)\n"
           "  --help             this text\n"
           "  --version          the program's name and version\n"
           "\n"
           "Exit codes: 0 success (every slave answered with data), 1 usage, 2 library/port/\n"
           "mode/register file, or the port lost (hung up or failed) while polling, 3 no answer\n"
           "(from any slave), 4 CRC/LRC/framing error, a short reply or one that does not fit\n"
           "the request, 5 exception reply,\n"
           "6 some slaves answered and some did not, 130 interrupted (Ctrl+C or SIGTERM: it\n"
           "stops at once, even inside a wait, and says how many requests it sent). With several\n"
           "slaves the worst outcome of the last poll counts, in the order 4, 5, 3, 6, 0.\n"
           "\n"
           "Example, against transducer-sim:\n"
           "  build/bin/transducer-sim &                  # prints e.g. /dev/pts/4\n"
           "  build/bin/pelmora-poll --port /dev/pts/4 --registers tools/pelmora-poll/transducer.regs --repeat 5\n"
           "  build/bin/pelmora-poll --port /dev/pts/4 --address 1-32 --timeout 20   # which slaves answer\n";
    // Each protocol block opens with a blank line and "--protocol NAME: summary". p.help follows
    // exactly as it is, so it has to carry its own line breaks.
    for (const PollProtocol& p : pollProtocols())
        out << "\n--protocol " << p.name << ": " << p.summary << "\n" << p.help;
}

} // namespace

// Takes one of two paths. If the first argument is "--protocol NAME" and NAME matches a registered
// protocol, the remaining arguments go to that protocol's run. Otherwise, or with "--protocol
// modbus", the arguments are parsed into ModbusPollOptions and checked, and then runModbusPoll
// polls. Whatever either path returns becomes the process's exit code.
int main(int argc, char** argv)
{
    // The program name is left out, so args[0] is the first real argument.
    std::vector<std::string> args(argv + 1, argv + argc);
    // --help and --version answer wherever they stand, for every protocol.
    for (const std::string& arg : args) {
        // This scan runs before any parsing, so a help or version word counts even where a value
        // is expected, as in "--port --help".
        if (cmdline::isHelp(arg)) {
            usage(std::cout);
            return kExitOk;
        }
        // printVersion's result is returned directly as the exit code.
        if (cmdline::isVersion(arg))
            return cmdline::printVersion("pelmora-poll");
    }
    // --library is picked out before the protocol split because both paths load the library, and
    // the protocol path never reaches the option loop below. If --library appears twice, the last
    // one wins.
    std::string libraryPath;
    // Stopping at i + 1 < size makes sure a value follows. A trailing "--library" with nothing
    // after it is left for the option loop, which reports the missing value.
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--library")
            libraryPath = args[i + 1];

    // --protocol only counts as the very first argument. Anywhere else it is not in the valued
    // list, so the option loop rejects it as an unknown option.
    if (!args.empty() && args[0] == "--protocol") {
        if (args.size() < 2) {
            return cmdline::usageError("pelmora-poll", cmdline::missingValue("--protocol"), kExitUsage);
        }
        // Names are compared exactly. The library is loaded only after a match, so an unknown name
        // ends with exit 1 without the library being touched.
        for (const PollProtocol& p : pollProtocols()) {
            if (p.name == args[1]) {
                PelmoraLibrary library(libraryPath);
                if (!library.loaded()) {
                    std::cerr << "pelmora-poll: cannot load the library: " << library.error() << "\n";
                    return kExitSetup;
                }
                // Signal handling is set up with the loaded library before the protocol starts any
                // exchange.
                interruptOnSignals(library);
                // The protocol receives everything after its name, including any "--library PATH"
                // pair, which it must accept or skip.
                return p.run(library, std::vector<std::string>(args.begin() + 2, args.end()));
            }
        }
        // "modbus" is the built-in path and is not looked up in pollProtocols(). The error lists
        // it first and then each protocol, e.g. "modbus, A, B" for two protocols named A and B.
        if (args[1] != "modbus") {
            std::string names = "modbus";
            for (const PollProtocol& p : pollProtocols())
                names += ", " + p.name;
            return cmdline::usageError("pelmora-poll", cmdline::badValue("--protocol", args[1], names), kExitUsage);
        }
        // Dropping the two words lets "--protocol modbus --port COM1" parse exactly like "--port
        // COM1".
        args.erase(args.begin(), args.begin() + 2);
    }

    // Fields keep the defaults from ModbusPollOptions unless an option below overwrites them.
    ModbusPollOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--trace") {
            options.trace = true;
            continue;
        }
        if (arg == "--fixed-pause") {
            options.fixedPause = true;
            continue;
        }
        if (arg == "--echo") {
            options.echo = true;
            continue;
        }
        // Any word that is neither one of the three flags nor in this list is rejected here,
        // before a value would be taken for it.
        static const std::vector<std::string> valued{"--port", "--mode", "--form", "--address", "--function",
                                                     "--start", "--count", "--value", "--registers", "--repeat",
                                                     "--interval", "--timeout", "--wait", "--char-timeout",
                                                     "--rs485", "--library"};
        // rfind("-", 0) == 0 tests for a leading dash. Such a word is reported as an unknown
        // option, and any other word as an unexpected argument.
        if (std::find(valued.begin(), valued.end(), arg) == valued.end()) {
            return cmdline::usageError("pelmora-poll", arg.rfind("-", 0) == 0 ? cmdline::unknownOption(arg)
                                                                              : cmdline::unexpectedArgument(arg),
                                       kExitUsage);
        }
        // Catches a valued option given as the last argument.
        if (i + 1 >= args.size()) {
            return cmdline::usageError("pelmora-poll", cmdline::missingValue(arg), kExitUsage);
        }
        // The next argument is always taken as the value, even when it looks like an option:
        // "--port --trace" sets the port to "--trace".
        const std::string value = args[++i];
        long n = 0;
        // Builds the usage error from the option, its value and the expected form, and returns
        // exit code 1. "return bad(...)" therefore ends main.
        auto bad = [&](const char* what) {
            return cmdline::usageError("pelmora-poll", cmdline::badValue(arg, value, what), kExitUsage);
        };
        if (arg == "--port") {
            options.port = value;
        } else if (arg == "--mode") {
            options.mode = value;
        } else if (arg == "--form") {
            // The match is case-sensitive: "RTU" is rejected.
            if (value != "rtu" && value != "ascii")
                return bad("rtu or ascii");
            options.ascii = value == "ascii";
        } else if (arg == "--address") {
            std::vector<long> list;
            // Ranges are expanded into single addresses, e.g. "1,5,9-11" gives 1, 5, 9, 10, 11.
            if (!numberRanges(value, 0, 255, list))
                return bad("addresses 0..255, a list with ranges such as 1,5,9-12");
            // A repeated --address replaces the earlier list, and the text as given is kept in
            // addressText.
            options.addresses.assign(list.begin(), list.end());
            options.addressText = value;
        } else if (arg == "--function") {
            // The 0..255 check comes first, so the cast to uint8_t below cannot lose bits. After
            // that only the four supported function codes pass.
            if (!number(value, 0, 255, n) || (n != 3 && n != 4 && n != 6 && n != 16))
                return bad("3, 4, 6 or 16");
            options.function = static_cast<std::uint8_t>(n);
        } else if (arg == "--start") {
            if (!number(value, 0, 0xFFFF, n))
                return bad("0..65535");
            // The 0..0xFFFF check makes this cast lossless.
            options.start = static_cast<std::uint16_t>(n);
        } else if (arg == "--count") {
            if (!number(value, 1, 125, n))
                return bad("1..125");
            options.count = static_cast<int>(n);
        } else if (arg == "--value") {
            // Values are split at commas. A repeated --value appends rather than replaces, so
            // "--value 1 --value 2" yields two values.
            std::istringstream list(value);
            for (std::string item; std::getline(list, item, ',');) {
                if (!number(item, -32768, 0xFFFF, n))
                    return bad("numbers -32768..65535 separated by commas");
                // Negative values wrap into 16 bits: -1 becomes 65535 (0xFFFF) and -32768 becomes
                // 0x8000.
                options.values.push_back(static_cast<std::uint16_t>(n));
            }
        } else if (arg == "--registers") {
            options.registerFile = value;
        } else if (arg == "--repeat") {
            // 0 means poll without end. The upper bound keeps the value inside int.
            if (!number(value, 0, 1000000000, n))
                return bad("a count, 0 for endless");
            options.repeat = static_cast<int>(n);
        } else if (arg == "--interval") {
            // 86400000 ms is one day.
            if (!number(value, 0, 86400000, n))
                return bad("milliseconds");
            options.intervalMs = static_cast<int>(n);
        } else if (arg == "--timeout") {
            if (!number(value, 0, 60000, n))
                return bad("milliseconds 0..60000");
            options.timeoutMs = static_cast<int>(n);
        } else if (arg == "--wait") {
            if (!number(value, 0, 60000, n))
                return bad("milliseconds");
            options.waitMs = static_cast<int>(n);
        } else if (arg == "--char-timeout") {
            if (!number(value, 0, 60000, n))
                return bad("milliseconds 0..60000");
            // 0 is allowed here, and the help gives it its own meaning: 3.5 characters of silence
            // end a reply.
            options.interCharacterMs = static_cast<int>(n);
        } else if (arg == "--rs485") {
            // Kept as text; its form is not checked here.
            options.rs485 = value;
        } else if (arg == "--library") {
            // taken above
        } else {
            return cmdline::usageError("pelmora-poll", arg.rfind("-", 0) == 0 ? cmdline::unknownOption(arg)
                                                                              : cmdline::unexpectedArgument(arg),
                                       kExitUsage);
        }
    }
    // Checked after the loop, so a malformed option is reported before a missing port.
    if (options.port.empty())
        return cmdline::usageError("pelmora-poll", "which port? Give --port PORT", kExitUsage);
    // Function 6 writes a single register, so exactly one value is required.
    if (options.function == 6 && options.values.size() != 1)
        return cmdline::usageError("pelmora-poll", "function 6 writes one --value", kExitUsage);
    // Modbus caps a write-multiple-registers request at 123 registers.
    if (options.function == 16 && (options.values.empty() || options.values.size() > 123))
        return cmdline::usageError("pelmora-poll", "function 16 writes 1..123 values (--value V,V,...)", kExitUsage);

    // The library is loaded only after every argument check has passed, so usage errors leave with
    // exit 1 without loading it.
    PelmoraLibrary library(libraryPath);
    if (!library.loaded()) {
        std::cerr << "pelmora-poll: cannot load the library: " << library.error() << "\n";
        return kExitSetup;
    }
    interruptOnSignals(library);
    // runModbusPoll's result is the exit code.
    return runModbusPoll(library, options, std::cout, std::cerr);
}
