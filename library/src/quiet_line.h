#pragma once

// The reply recovery's wait for a quiet line, which both masters run before a request that
// follows one without a good answer.

#include <algorithm>
#include <chrono>

#include "serial/Port.h"
#include "serial/TimeSource.h"

namespace pelmora_detail {

// Waits until the line has been quiet for `quiet`, counted from `quietFrom` and again from
// each drain that found bytes; gives up after ten such times on a line that never falls
// quiet, and at once when the port hangs up, fails or its wait is interrupted. Drains once
// more at the end. `drain()` reads and drops what waits and says whether it found any.
template <class Drain>
void waitForQuietLine(Port& port, TimeSource& time, std::chrono::microseconds quiet,
                      std::chrono::steady_clock::time_point quietFrom, Drain&& drain)
{
    const auto giveUp = time.now() + 10 * quiet;
    for (;;) {
        const auto now = time.now();
        if (now - quietFrom >= quiet || now >= giveUp)
            break;
        const auto limit = std::chrono::ceil<std::chrono::microseconds>(
            std::min<std::chrono::steady_clock::duration>(quiet - (now - quietFrom), giveUp - now));
        const Port::Wait wait = port.waitReadable(limit);
        if (wait == Port::Wait::TimedOut)
            continue;
        if (wait != Port::Wait::Readable)
            break;  // hung up, interrupted, or a port that cannot wait
        if (drain())
            quietFrom = time.now();
    }
    drain();
}

}  // namespace pelmora_detail
