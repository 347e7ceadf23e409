#pragma once

#include "DeviceSession.h"
#include "Options.h"
#include "Outcome.h"

namespace cli {

// tarvik-cli monitor FILE.dat --port PORT: polls the module at work with the configuration of
// FILE.dat through the host-side poller (libpelmora loaded as a host loads it), prints each
// poll's values and wiring verdicts (or a JSON line), logs them to --csv. Ok when every
// verdict of every poll passed or was not checked; VerdictFailed when one failed; PortError
// when the port cannot be opened or is lost; NoModule when no poll brought a value;
// Interrupted on Ctrl+C or SIGTERM.
Outcome runMonitor(const Options& options, Streams streams);

}  // namespace cli
