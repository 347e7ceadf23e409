/*
 * Turns a poll plan's protocol and serial mode into readable text and builds the advice shown when
 * a poll brings no value. The mode text feeds into the no-answer advice.
 */
#include "host/LineAdvice.h"

#include <sstream>
#include <vector>

namespace host {

const char* protocolName(LineProtocol protocol)
{
    switch (protocol) {
    case LineProtocol::ModbusRtu: return "Modbus RTU";
    case LineProtocol::ModbusAscii: return "Modbus ASCII";
    case LineProtocol::Iec101: return "IEC 60870-5-101";
    }
    // Reached only for a value outside the three enumerators; it yields an empty name.
    return "";
}

std::string modeDescription(const std::string& mode)
{
    std::vector<std::string> parts;
    // Splits on commas. "19200,E,8,1" gives four parts, and the parity part must be one character;
    // any other shape, such as "19200,E,8", is returned unchanged.
    std::stringstream in(mode);
    for (std::string part; std::getline(in, part, ',');)
        parts.push_back(part);
    if (parts.size() != 4 || parts[1].size() != 1)
        return mode;
    const char* parity = nullptr;
    switch (parts[1][0]) {
    case 'N': parity = "no parity"; break;
    case 'E': parity = "even parity"; break;
    case 'O': parity = "odd parity"; break;
    case 'M': parity = "mark parity"; break;
    case 'S': parity = "space parity"; break;
    default: return mode;
    }
    // Only "1" takes the singular, so "2" or "1.5" read as "stop bits".
    return parts[0] + " baud, " + parity + ", " + parts[2] + " data bits, " + parts[3] + (parts[3] == "1" ? " stop bit" : " stop bits");
}

std::string noValueAdvice(const PollPlan& plan, const Snapshot& snapshot, const std::string& port, const std::string& device)
{
    // Checked before the unanswered flag, so this advice wins even if another block of the same
    // poll went unanswered.
    if (snapshot.exceptionCode == 1) {
        return "the module answered exception 1 (illegal function): a module in its service period answers so; it lasts "
               + std::to_string(kModuleServicePeriod.count())
               + " s after a read, write, check or clock synchronisation of its configuration: wait that long and poll again";
    }
    // Checksum errors, wrong replies and other exceptions get no advice.
    if (!snapshot.unanswered)
        return {};
    // The device path is shown in parentheses only when it differs from the name the user gave.
    const std::string where = device == port ? port : port + " (" + device + ")";
    return "no answer on " + where + " at " + plan.mode + " (" + modeDescription(plan.mode) + "), " + protocolName(plan.protocol)
           + ", address " + std::to_string(plan.address)
           + ": compare these with the module's line settings and address (what the module holds: tarvik-cli read), "
             "and check the wiring and the line's termination";
}

}  // namespace host
