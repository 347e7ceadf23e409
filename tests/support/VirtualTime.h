#pragma once

#include "serial/TimeSource.h"

#include <chrono>
#include <functional>
#include <map>
#include <vector>

// A TimeSource whose clock only moves when someone sleeps on it (or calls advance): a
// procedure of seconds runs in microseconds, and every wait it makes is recorded.
//
//   VirtualTime time;                                   // UTC starts at 2024-01-01 00:00:00
//   time.at(time.now() + 900ms, [&] { port.inject({0x12, 0x34}); });  // a scheduled event
//   enterServiceMode(port, time);
//   EXPECT_EQ(time.sleeps()[0], 800ms);
//
// sleep(0) (a yield) records a zero wait and does not move the clock. Events scheduled with
// at() run, in time order, inside the sleep or advance that passes their time, with now()
// set to their time. Single-threaded, like the code it drives.
class VirtualTime : public TimeSource {
public:
    using Steady = std::chrono::steady_clock;
    using Utc = std::chrono::system_clock;

    explicit VirtualTime(Utc::time_point utcStart = Utc::time_point{std::chrono::sys_days{std::chrono::year{2024} / 1 / 1}});

    void sleep(std::chrono::microseconds duration) override;
    Steady::time_point now() override { return m_now; }
    Utc::time_point utcNow() override { return m_utcStart + (m_now - m_start); }

    // Moves the clock on, running the events that fall due.
    void advance(std::chrono::microseconds duration);
    // Moves the clock on event by event until `done` holds (checked first and after each
    // event) or the clock reaches `deadline`; what `done` says at the end. Not recorded as a
    // sleep: this is how a wait on a port (poll) passes virtual time.
    bool advanceUntil(Steady::time_point deadline, const std::function<bool()>& done);
    // Sets the UTC clock to read `utc` now (the steady clock is not touched).
    void setUtc(Utc::time_point utc);

    // Runs `event` when the clock reaches `when` (at once, on the next sleep, if it already has).
    void at(Steady::time_point when, std::function<void()> event);

    // Every wait asked for so far, in order (zero for a yield).
    const std::vector<std::chrono::microseconds>& sleeps() const { return m_sleeps; }
    // Time passed since construction.
    std::chrono::microseconds elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(m_now - m_start);
    }

private:
    Steady::time_point m_start;
    Steady::time_point m_now;
    Utc::time_point m_utcStart;
    std::vector<std::chrono::microseconds> m_sleeps;
    std::multimap<Steady::time_point, std::function<void()>> m_events;
};
