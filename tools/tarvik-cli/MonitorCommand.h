#pragma once

#include "DeviceSession.h"
#include "Options.h"
#include "Outcome.h"

namespace cli {

// tarvik-cli monitor FILE.dat --port PORT: polls the module at work with the configuration of
// FILE.dat through the host-side poller (libpelmora loaded as a host loads it), prints each
// poll's values and wiring verdicts (or a JSON line with the run so far), logs them to --csv,
// and judges the polls as one run (host::RunJudgement) under --direction. Ok when the run
// passed or the load was too little to judge it (said); VerdictFailed for a wiring fault;
// Incomplete when the run is (a verdict's registers never came, a failure not yet decided);
// PortError when the port cannot be opened or is lost; NoModule when no poll brought a value;
// Interrupted on Ctrl+C or SIGTERM.
Outcome runMonitor(const Options& options, Streams streams);

}  // namespace cli
