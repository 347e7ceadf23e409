// read-values: a host program of the installed Pelmora library. Opens a serial port, reads
// the 22 measured registers of a transducer by Modbus RTU (function 3 from register 0),
// converts them with the library's converter and prints each value with its name and unit.
//
// Built against the installed library, by pkg-config or by CMake:
//   c++ -std=c++20 main.cpp $(pkg-config --cflags --libs pelmora) -o read-values
//   cmake -S . -B build && cmake --build build        (find_package(Pelmora))

#include <pelmora.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace {

// The transducer's register map: one 16-bit register per quantity, in this order. The unit
// of the register codes is the "scale" of the quantity's kind (below).
struct Quantity {
    const char* name;
    const char* unit;
};
constexpr Quantity kQuantities[] = {
    {"Ua", "V"},   {"Ub", "V"},   {"Uc", "V"},   {"Uab", "V"},  {"Ubc", "V"},  {"Uca", "V"},
    {"Ia", "A"},   {"Ib", "A"},   {"Ic", "A"},   {"Pa", "W"},   {"Pb", "W"},   {"Pc", "W"},
    {"P", "W"},    {"Qa", "var"}, {"Qb", "var"}, {"Qc", "var"}, {"Q", "var"},  {"Sa", "VA"},
    {"Sb", "VA"},  {"Sc", "VA"},  {"S", "VA"},   {"f", "Hz"},
};
constexpr int kRegisters = sizeof kQuantities / sizeof kQuantities[0];

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void usage(std::ostream& out)
{
    out << "Usage: read-values --port PORT [--mode MODE] [--address N]\n"
           "\n"
           "Reads registers 0.." << kRegisters - 1
        << " of a measuring transducer by Modbus RTU through the Pelmora\n"
           "library and prints the measured values with their names and units.\n"
           "\n"
           "  --port PORT     COM1..COM8 or a device path (/dev/ttyUSB0, /dev/pts/4)\n"
           "  --mode MODE     line settings baud,parity,bits,stop (default 9600,N,8,1)\n"
           "  --address N     slave address 1..247 (default 1)\n"
           "  --help          this text\n"
           "\n"
           "Exit codes: 0 values printed, 1 port, mode or reply failure, 2 usage.\n";
}

// The converter finds each quantity by name in its description ("...(<name>)"). Names
// other than the frequency's carry a leading '(' so that a short name such as "P" is not
// found inside "(Pa)"; names beginning with 'f' are read unsigned.
std::string converterName(std::string_view name)
{
    return name.front() == 'f' ? std::string(name) : "(" + std::string(name);
}

int readValues(const std::string& port, const std::string& mode, std::uint8_t address)
{
    std::unique_ptr<CModBus> master{CreateMB()};
    std::unique_ptr<Pelmora> converter{CreatePelmora()};
    if (!master || !converter) {
        std::cerr << "read-values: the library could not create its objects\n";
        return kExitFailure;
    }
    if (!master->open(CString(port))) {
        std::cerr << "read-values: cannot open port \"" << port << "\"\n";
        return kExitFailure;
    }
    if (!master->setMode(CString(mode))) {
        std::cerr << "read-values: the port does not take the mode \"" << mode << "\"\n";
        return kExitFailure;
    }

    // Function 3 sends the start register itself; the data is the register count.
    master->sendRtu(address, 3, 0, CByteArray{0x00, static_cast<std::uint8_t>(kRegisters)});
    // The receive collects what has arrived: call it when the answer is due (request and
    // answer at 9600 baud take about 65 ms).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CByteArray reply;  // address, function, then the register bytes
    const std::uint8_t status = master->receiveRtu(reply);
    if (status != pelmora::modbus_status::kAccepted) {
        std::cerr << "read-values: no valid answer from slave " << int(address) << " (status " << int(status) << ")\n";
        return kExitFailure;
    }
    if (reply.GetSize() != 2 + 2 * kRegisters) {
        std::cerr << "read-values: the answer holds " << reply.GetSize() - 2 << " data bytes, not " << 2 * kRegisters
                  << "\n";
        return kExitFailure;
    }

    // Units of the register codes per kind of quantity.
    converter->phaseVoltageScale = 0.01;
    converter->lineVoltageScale = 0.02;
    converter->currentScale = 0.001;
    converter->phasePowerScale = 0.1;
    converter->totalPowerScale = 0.2;
    for (std::ptrdiff_t i = 2; i < reply.GetSize(); ++i)
        converter->rawBytes.Add(reply[i]);

    // Per register three descriptions (the text naming it, a free text, its byte count),
    // and per name a coefficient the code is divided by and a slot for the value.
    CStringArray descriptions, names, values, coefficients;
    for (const Quantity& q : kQuantities) {
        const std::string name = converterName(q.name);
        descriptions.Add(CString("(" + name + ")"));
        descriptions.Add(CString(q.name));
        descriptions.Add(CString("2"));
        names.Add(CString(name));
        values.Add(CString("-"));
        coefficients.Add(CString("1"));
    }
    converter->convert(descriptions, names, values, coefficients, true);

    for (int k = 0; k < kRegisters; ++k)
        std::printf("%-4s %10s %s\n", kQuantities[k].name, values[k].GetString(), kQuantities[k].unit);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string port;
    std::string mode = "9600,N,8,1";
    long address = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(std::cout);
            return 0;
        }
        if ((arg == "--port" || arg == "--mode" || arg == "--address") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--port") {
                port = value;
            } else if (arg == "--mode") {
                mode = value;
            } else {
                char* end = nullptr;
                address = std::strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || address < 1 || address > 247) {
                    std::cerr << "read-values: --address \"" << value << "\": expected 1..247\n";
                    usage(std::cerr);
                    return kExitUsage;
                }
            }
            continue;
        }
        std::cerr << "read-values: unknown argument or missing value: \"" << arg << "\"\n";
        usage(std::cerr);
        return kExitUsage;
    }
    if (port.empty()) {
        std::cerr << "read-values: which port? Give --port\n";
        usage(std::cerr);
        return kExitUsage;
    }
    try {
        return readValues(port, mode, static_cast<std::uint8_t>(address));
    } catch (const CInvalidArgException& e) {
        std::cerr << "read-values: the answer is shorter than its fields (" << e.what() << ")\n";
        return kExitFailure;
    }
}
