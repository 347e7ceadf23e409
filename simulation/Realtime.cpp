/*
 * Moves the calling process to SCHED_FIFO at its lowest priority, or returns errno's text on
 * refusal.
 */
#include "Realtime.h"

#include <sched.h>

#include <cerrno>
#include <cstring>

namespace simulation {

bool enterRealtimePriority(std::string& error)
{
    const sched_param lowest{sched_get_priority_min(SCHED_FIFO)};
    if (sched_setscheduler(0, SCHED_FIFO, &lowest) == 0)
        return true;
    error = std::strerror(errno);
    return false;
}

}  // namespace simulation
