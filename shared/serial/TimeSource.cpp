/*
 * Implements the real time source and the scoped timing tightener declared in TimeSource.h.
 * realTime hands out one function-local RealTime whose sleep turns a duration into an absolute
 * monotonic deadline and sleeps to it. PreciseTiming changes the calling thread's timer slack and
 * scheduling policy in its constructor, and its destructor undoes only the changes that succeeded.
 * Both act on pthread_self(), so an object should be destroyed on the thread that made it.
 */
#include "serial/TimeSource.h"

#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

namespace {

// Sleeps to an absolute CLOCK_MONOTONIC deadline: an interrupted sleep resumes to the same
// deadline instead of starting over, so signals cannot stretch a wait. steady_clock is
// CLOCK_MONOTONIC on Linux, so the deadline and now() agree.
class RealTime final : public TimeSource {
public:
    void sleep(std::chrono::microseconds duration) override
    {
        if (duration.count() <= 0) {
            sched_yield();
            return;
        }
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        // Example: tv_nsec 900'000'000 plus 1'500'000 µs gives 2'400'000'000 ns, so tv_sec gains 2
        // and tv_nsec becomes 400'000'000; clock_nanosleep rejects a tv_nsec of a second or more.
        const long long ns = deadline.tv_nsec + static_cast<long long>(duration.count()) * 1000;
        deadline.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
        deadline.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        // Only EINTR retries; the deadline is absolute, so a retry does not lengthen the total
        // wait.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
    }

    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point utcNow() override { return std::chrono::system_clock::now(); }
};

} // namespace

TimeSource& realTime()
{
    static RealTime source;
    return source;
}

PreciseTiming::PreciseTiming()
{
    // The slack is saved only when it was readable and the new one was set, so the destructor
    // restores nothing it did not change.
    const int previous = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (previous > 0 && prctl(PR_SET_TIMERSLACK, kSlack.count(), 0, 0, 0) == 0)
        m_previousSlackNs = previous;

    sched_param param{};
    int policy = 0;
    // Only a SCHED_OTHER thread is promoted; one already under another policy keeps it and
    // m_restorePolicy stays false.
    if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 && policy == SCHED_OTHER) {
        sched_param realTime{};
        realTime.sched_priority = kPriority;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime) == 0) {
            m_restorePolicy = true;
            m_previousPolicy = policy;
            m_previousPriority = param.sched_priority;
        }
    }
}

PreciseTiming::~PreciseTiming()
{
    if (m_restorePolicy) {
        sched_param param{};
        param.sched_priority = m_previousPriority;
        pthread_setschedparam(pthread_self(), m_previousPolicy, &param);
    }
    if (m_previousSlackNs > 0)
        prctl(PR_SET_TIMERSLACK, m_previousSlackNs, 0, 0, 0);
}
