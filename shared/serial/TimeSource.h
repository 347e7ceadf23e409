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

// The process-wide real time source. A wait sleeps with clock_nanosleep to an absolute
// CLOCK_MONOTONIC deadline (no drift from interruptions); a zero wait is sched_yield().
// Linux has no global timer resolution to raise: its high-resolution timers wake a thread
// within the thread's timer slack (50 µs by default) of the deadline, plus scheduling delay.
TimeSource& realTime();

// For a procedure whose waits must hold tightly: lowers the calling thread's timer slack to
// 1 µs for the object's lifetime (prctl PR_SET_TIMERSLACK) and restores it afterwards. This
// is what "raising the timer resolution" amounts to on Linux. Harmless where it cannot.
class PreciseTiming {
public:
    static constexpr std::chrono::nanoseconds kSlack{1000};

    PreciseTiming();
    ~PreciseTiming();
    PreciseTiming(const PreciseTiming&) = delete;
    PreciseTiming& operator=(const PreciseTiming&) = delete;

private:
    long m_previousSlackNs = 0;
};
