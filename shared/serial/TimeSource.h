#pragma once

#include <chrono>

// The one clock the timed procedures use: fixed waits, the monotonic now, the UTC clock.
// The real source sleeps; tests hand in a virtual one that advances without sleeping.
class TimeSource {
public:
    virtual ~TimeSource() = default;

    // Waits the given time; a zero duration yields the processor once.
    virtual void sleep(std::chrono::microseconds duration) = 0;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual std::chrono::system_clock::time_point utcNow() = 0;
};

// The process-wide real time source (clock_nanosleep against CLOCK_MONOTONIC).
TimeSource& realTime();
