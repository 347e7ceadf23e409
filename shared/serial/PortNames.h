#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// How a port name becomes a device path.
//
// "COM<n>" (n from 1 to 256, "COM" in any letter case, as the Windows names are) is a
// numbered port. Its device path is, in this order:
//   1. the environment variable CORVANE_COM<n> (e.g. CORVANE_COM1=/dev/pts/5), when set and
//      not empty: scripts and tests point a port at a pseudo-terminal this way;
//   2. the override that the program installed with setPortOverride (the configurator
//      consults its per-user settings there), when it gives one;
//   3. /dev/ttyS<n-1> (COM1 is /dev/ttyS0).
// Any other name (a device path such as /dev/ttyUSB0 or /dev/pts/3) is taken as it is.

// 1..256 when the name is "COM<n>", else nullopt.
std::optional<int> comPortNumber(std::string_view name);

// "CORVANE_COM<n>".
std::string comPortEnvironmentVariable(int number);

// A second source of overrides, asked after the environment: given the port number, the
// device path to use, or nullopt. One per process; pass an empty function to remove it.
using PortOverride = std::function<std::optional<std::string>(int number)>;
void setPortOverride(PortOverride override);

// The device path to open for a port name.
std::string resolvePortName(std::string_view name);

// Where a port name's device path came from, for telling the user.
enum class PortSource {
    AsGiven,     // not a COM name: the name is the path
    Environment, // CORVANE_COM<n>
    Override,    // the installed override (the configurator's per-user settings)
    Default,     // /dev/ttyS<n-1>
};
struct ResolvedPort {
    std::string path;
    PortSource source;
};
// resolvePortName with the source of the answer.
ResolvedPort resolvePort(std::string_view name);
