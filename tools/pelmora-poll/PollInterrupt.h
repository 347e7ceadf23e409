#pragma once

// Ctrl+C and SIGTERM during a poll: the signal lands in a pipe that the program's own
// waits and the library's port waits both watch, so every wait ends at once and the
// program says how far it got.

#include <chrono>
#include <string>

namespace host {
class PelmoraLibrary;
}
using host::PelmoraLibrary;

// Catches SIGINT and SIGTERM from now on and hands the pipe to the loaded library (when it
// exports SetWaitInterrupt).
void interruptOnSignals(const PelmoraLibrary& library);
// Whether SIGINT or SIGTERM came.
bool interrupted();
// Waits for the time to pass; false at once (or as soon as it comes) when interrupted.
bool waitUnlessInterrupted(std::chrono::milliseconds duration);
// "interrupted by SIGINT after 3 requests" (with the signal that came).
std::string interruptedAfter(long requests);
