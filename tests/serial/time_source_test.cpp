#include "serial/TimeSource.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(RealTime, WaitsNeverEndEarly)
{
    // How late the waits end is measured by bench/service_entry; here only that none ends
    // before its deadline.
    TimeSource& time = realTime();
    const PreciseTiming precise;
    for (microseconds wait : {microseconds(1ms), microseconds(4ms), microseconds(20ms)}) {
        for (int i = 0; i < 10; ++i) {
            const auto start = time.now();
            time.sleep(wait);
            EXPECT_GE(time.now() - start, wait) << "woke early from " << wait.count() << " us";
        }
    }
}

TEST(RealTime, ClocksAreTheSystemOnes)
{
    const auto utc = realTime().utcNow();
    EXPECT_LT(abs(utc - system_clock::now()), 1s);
    const auto now = realTime().now();
    EXPECT_LT(abs(now - steady_clock::now()), 1s);
}

TEST(PreciseTiming, LowersTheSlackAndRestoresIt)
{
    const int before = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    {
        const PreciseTiming precise;
        // A SCHED_FIFO thread has no slack at all; otherwise it is the lowered one.
        EXPECT_LE(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), PreciseTiming::kSlack.count());
        int policy = 0;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy, &param);
        EXPECT_EQ(policy == SCHED_FIFO, precise.realTimePolicy());
    }
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), before);
    int policy = -1;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    EXPECT_EQ(policy, SCHED_OTHER);
}

} // namespace
