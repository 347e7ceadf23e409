#pragma once

// transducer-sim's IEC 60870-5-101 side: its command-line options and the loop that serves
// the controlled station on the master side of a pseudo-terminal.

#include <csignal>
#include <string>

#include "iec_station.h"

namespace transducersim {

// The options text for the usage message.
const char* iecUsage();

// Applies one option of the IEC station ("--iec-type", "10", ...). Returns the number of
// arguments it used (1 or 2), 0 when name is not an IEC option; sets error for a bad value.
int applyIecOption(IecStationConfig& config, const std::string& name, const char* value, std::string& error);

// Serves the station until stop is set: whatever the master side reads goes to the station,
// its answers go back after the configured line delay. With verbose, one line per answer
// on standard error.
void serveIec(int masterFd, IecStation& station, const volatile std::sig_atomic_t& stop, bool verbose);

}  // namespace transducersim
