#pragma once

#include <string>

namespace simulation {

// Moves the calling process to the lowest real-time priority (SCHED_FIFO 1), so that a
// loaded machine does not wake a simulator late: a late wake-up joins two requests that
// came a frame silence apart into one frame. False, with the reason in `error`, where the
// system does not allow it (the simulator then runs on at its ordinary priority).
bool enterRealtimePriority(std::string& error);

}  // namespace simulation
