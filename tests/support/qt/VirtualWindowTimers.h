#pragma once

#include "seams/WindowTimers.h"

#include <cstdint>
#include <map>
#include <vector>

// Window timers on a virtual clock in milliseconds: advance() fires every tick that falls
// due, in order of due time (ties in order of arming), without sleeping. A handler may arm
// or stop timers, its own included; the clock reads the tick's due time inside it.
//
//   VirtualWindowTimers timers;
//   dlg.setTimers(timers);
//   ... press "Чтение" ...
//   timers.advance(3000);          // the answer timer fires
//   EXPECT_EQ(timers.fired(), (std::vector<int>{2, 2, ..., 1}));
class VirtualWindowTimers : public WindowTimers {
public:
    void setHandler(Handler handler) override { m_handler = std::move(handler); }
    void arm(int id, int periodMs) override;
    void stop(int id) override;
    bool isArmed(int id) const override { return m_timers.count(id) != 0; }

    // Moves the clock on by `ms`, firing what falls due.
    void advance(std::int64_t ms);
    // Moves the clock to the next due tick and fires it; false when nothing is armed.
    bool fireNext();
    // Fires ticks until nothing is armed or `limitMs` of virtual time has passed.
    void runUntilIdle(std::int64_t limitMs = 600'000);

    std::int64_t now() const { return m_now; }
    // Ids of the ticks fired so far, in order.
    const std::vector<int>& fired() const { return m_fired; }
    int periodOf(int id) const;

private:
    struct Timer {
        std::int64_t period;
        std::int64_t due;
        std::uint64_t order;
    };
    bool nextDue(int& id, std::int64_t& due) const;
    void fire(int id);

    Handler m_handler;
    std::map<int, Timer> m_timers;
    std::int64_t m_now = 0;
    std::uint64_t m_arming = 0;
    std::vector<int> m_fired;
};
