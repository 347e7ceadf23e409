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

// For a procedure whose waits must hold tightly, on the calling thread, for the object's
// lifetime; everything is restored afterwards. Linux has no global timer resolution to raise;
// what decides how late a thread wakes is its timer slack (50 µs by default) and, on a busy
// machine, whether it gets a processor at once. So this
//  - lowers the thread's timer slack to 1 µs (prctl PR_SET_TIMERSLACK), and
//  - where the process may (root, CAP_SYS_NICE or an RLIMIT_RTPRIO allowance), runs the
//    thread under SCHED_FIFO at priority kPriority, so compiler jobs and other busy
//    processes cannot delay its wake-ups. The thread sleeps almost all of the time, so it
//    takes nothing from them. Without the permission it keeps its normal policy.
// It does not spin out the end of a wait on the processor: a running real-time thread keeps
// the kernel's per-processor worker from running, and that worker is what carries written
// bytes on to a pseudo-terminal's other end (and on some USB adapters); spinning made the
// last zero byte of the entry arrive only after the following speed change.
class PreciseTiming {
public:
    static constexpr std::chrono::nanoseconds kSlack{1000};
    static constexpr int kPriority = 5;

    PreciseTiming();
    ~PreciseTiming();
    PreciseTiming(const PreciseTiming&) = delete;
    PreciseTiming& operator=(const PreciseTiming&) = delete;

    // Whether the real-time policy could be taken.
    bool realTimePolicy() const { return m_restorePolicy; }

private:
    long m_previousSlackNs = 0;
    bool m_restorePolicy = false;
    int m_previousPolicy = 0;
    int m_previousPriority = 0;
};
