#include "serial/TimeSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(RealTime, WaitsHoldToWellUnderAMillisecond)
{
    // Loose bounds for a loaded test machine; bench/service_entry measures the real spread.
    TimeSource& time = realTime();
    const PreciseTiming precise;
    for (microseconds wait : {microseconds(1ms), microseconds(4ms), microseconds(20ms)}) {
        std::vector<microseconds> late;
        for (int i = 0; i < 10; ++i) {
            const auto start = time.now();
            time.sleep(wait);
            late.push_back(duration_cast<microseconds>(time.now() - start - wait));
        }
        std::sort(late.begin(), late.end());
        EXPECT_GE(late.front(), 0us) << "woke early";
        EXPECT_LT(late[late.size() / 2], 1ms) << "median lateness for " << wait.count() << " us";
    }
}

TEST(RealTime, ZeroWaitOnlyYields)
{
    // A yield at normal priority on a busy machine may hand over a whole time slice; under
    // the real-time policy it returns at once when no other real-time thread waits.
    const PreciseTiming precise;
    if (!precise.realTimePolicy())
        GTEST_SKIP() << "no permission for SCHED_FIFO";
    std::vector<nanoseconds> took;
    for (int i = 0; i < 50; ++i) {
        const auto start = realTime().now();
        realTime().sleep(0us);
        took.push_back(realTime().now() - start);
    }
    std::sort(took.begin(), took.end());
    EXPECT_LT(took[took.size() / 2], 100us);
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
