#pragma once

// What to do when a module at work does not give its values: the advice tarvik-cli and
// pelmora-poll print beside the line's error.

#include "host/Snapshot.h"

#include <chrono>
#include <string>

namespace host {

// After a service exchange (a read, write, check or clock synchronisation of its
// configuration) the module takes service frames, not its line's requests, for this long:
// the configurator counts 9 s of it from the service-mode entry, the module keeps it up to
// 10 s. Meanwhile it answers a Modbus request with exception 1 (illegal function).
inline constexpr std::chrono::seconds kModuleServicePeriod{10};

// "Modbus RTU", "Modbus ASCII", "IEC 60870-5-101".
const char* protocolName(LineProtocol protocol);

// "19200 baud, even parity, 8 data bits, 1 stop bit" for the mode "19200,E,8,1"; the mode
// itself when it does not read as one.
std::string modeDescription(const std::string& mode);

// For a poll that brought no value: what the line did and what to compare or wait for, or
// empty when the poll says nothing a person can act on. `port` as the user named it,
// `device` the path it stands for (the same when it is a path).
std::string noValueAdvice(const PollPlan& plan, const Snapshot& snapshot, const std::string& port,
                          const std::string& device);

}  // namespace host
