#pragma once

// Protocols of pelmora-poll beyond Modbus. A protocol registers itself by name
//
//   static const PollProtocolRegistrar r{"iec", "IEC 60870-5-101 master", help, run};
//
// and `pelmora-poll --protocol NAME ARGS...` hands it the loaded library and the remaining
// arguments; its exit code is the program's. Modbus (the default) is built in.

#include <functional>
#include <string>
#include <vector>

namespace host {
class PelmoraLibrary;
}
using host::PelmoraLibrary;

struct PollProtocol {
    std::string name;
    std::string summary;
    std::string help;  // the protocol's own options, shown by --help
    std::function<int(PelmoraLibrary& library, const std::vector<std::string>& args)> run;
};

std::vector<PollProtocol>& pollProtocols();

struct PollProtocolRegistrar {
    explicit PollProtocolRegistrar(PollProtocol protocol);
};

// Command-line numbers: decimal, or hexadecimal with 0x; true when the whole text is a
// number within low..high.
bool number(const std::string& text, long low, long high, long& value);
// A comma-separated list of such numbers; true when there is at least one and all are.
bool numbers(const std::string& text, long low, long high, std::vector<long>& out);
// A comma-separated list of such numbers and ranges "A-B" (A <= B), in the order given:
// "1,5,9-12" gives 1 5 9 10 11 12. True when there is at least one and all are within
// low..high.
bool numberRanges(const std::string& text, long low, long high, std::vector<long>& out);
