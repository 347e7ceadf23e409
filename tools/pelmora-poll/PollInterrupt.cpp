#include "PollInterrupt.h"

#include <poll.h>

#include <csignal>
#include <cstring>

#include "host/PelmoraLibrary.h"

using host::PelmoraLibrary;
#include "serial/WaitInterrupt.h"

void interruptOnSignals(const PelmoraLibrary& library)
{
    const int fd = interruptWaitsOn({SIGINT, SIGTERM});
    if (const auto hand = library.function<SetWaitInterruptFunction>("SetWaitInterrupt"))
        hand(fd);
}

bool interrupted()
{
    return interruptingSignal() != 0;
}

bool waitUnlessInterrupted(std::chrono::milliseconds duration)
{
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        if (interrupted())
            return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        pollfd p{waitInterrupt(), POLLIN, 0};
        // A signal wakes poll with EINTR, the pipe with POLLIN; either way the flag says.
        ::poll(&p, p.fd >= 0 ? 1 : 0, static_cast<int>(left.count()));
    }
}

std::string interruptedAfter(long requests)
{
    const int signal = interruptingSignal();
    const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal";
    return std::string("interrupted by ") + name + " after " + std::to_string(requests)
           + (requests == 1 ? " request" : " requests");
}
