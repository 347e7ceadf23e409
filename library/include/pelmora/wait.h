#pragma once

/// @file
/// Ending the masters' waits from a signal, or one master's waits from the host.
///
/// The receives and the IEC operations wait on the port (for a reply, or for a fixed time
/// before reading one). A host that must stop at once on SIGINT or SIGTERM makes a pipe,
/// has its signal handler write a byte into it, and hands the pipe's read end to
/// SetWaitInterrupt(). From the moment the descriptor is readable every wait of the
/// library's masters ends at once, as though its time had passed: a receive returns what it
/// would return at its timeout (usually "nothing received"), so the host tells an interrupted
/// call by its own flag, not by the status. The library never reads the descriptor; while it
/// stays readable every later wait ends at once too.
///
/// The descriptor is one for the whole process: set it where the program routes its
/// signals, once, and leave it alone elsewhere. To end the waits of one master alone (one
/// line of several, polled on its own thread), hand that master a descriptor of its own with
/// CModBus::setWaitInterrupt() or CIEC::setWaitInterrupt(); each wait watches both.

#include "pelmora/export.h"

extern "C" {
/// Sets the descriptor every wait of the library's masters also watches, for the whole
/// process; -1 (the start) watches none.
PELMORA_API void SetWaitInterrupt(int fd);
}

/// Signature of SetWaitInterrupt for hosts that look it up with dlsym().
using SetWaitInterruptFunction = void (*)(int fd);
