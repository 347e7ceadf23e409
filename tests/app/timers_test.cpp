#include "QtTestApp.h"
#include "VirtualWindowTimers.h"
#include "seams/QtWindowTimers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

TEST(VirtualWindowTimers, FiresInOrderOfDueTimeWithoutSleeping)
{
    VirtualWindowTimers timers;
    std::vector<std::pair<int, std::int64_t>> ticks;
    timers.setHandler([&](int id) {
        ticks.emplace_back(id, timers.now());
        if (id == 2 && timers.now() >= 150) timers.stop(2);
        if (id == 1) timers.arm(3, 10); // a handler may arm another timer
        if (id == 3) timers.stop(3);
    });
    timers.arm(1, 120);
    timers.arm(2, 50);
    timers.advance(130); // a tick due at the end of the advance fires
    EXPECT_EQ(ticks, (std::vector<std::pair<int, std::int64_t>>{{2, 50}, {2, 100}, {1, 120}, {3, 130}}));
    EXPECT_EQ(timers.now(), 130);
    timers.stop(1);
    timers.runUntilIdle();
    EXPECT_EQ(ticks, (std::vector<std::pair<int, std::int64_t>>{{2, 50}, {2, 100}, {1, 120}, {3, 130}, {2, 150}}));
    EXPECT_FALSE(timers.isArmed(2));
    EXPECT_FALSE(timers.fireNext());
}

TEST(VirtualWindowTimers, RearmingRestartsThePeriodAndEqualDueTimesKeepArmingOrder)
{
    VirtualWindowTimers timers;
    std::vector<int> ids;
    timers.setHandler([&](int id) { ids.push_back(id); });
    timers.arm(2, 100);
    timers.advance(60);
    timers.arm(2, 100); // due at 160 now
    timers.arm(1, 100);
    timers.advance(99);
    EXPECT_TRUE(ids.empty());
    timers.advance(1);
    EXPECT_EQ(ids, (std::vector<int>{2, 1}));
    EXPECT_EQ(timers.periodOf(1), 100);
}

TEST(QtWindowTimers, RepeatingTicksReachTheHandlerUntilStopped)
{
    qtTestApp();
    QtWindowTimers timers;
    std::vector<int> ids;
    timers.setHandler([&](int id) {
        ids.push_back(id);
        if (ids.size() == 3) timers.stop(id);
    });
    timers.arm(2, 5);
    EXPECT_TRUE(timers.isArmed(2));
    EXPECT_FALSE(timers.isArmed(1));
    QElapsedTimer guard;
    guard.start();
    while (timers.isArmed(2) && guard.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(ids, (std::vector<int>{2, 2, 2}));
    EXPECT_FALSE(timers.isArmed(2));
}

} // namespace
