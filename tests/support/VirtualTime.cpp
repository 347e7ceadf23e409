#include "VirtualTime.h"

VirtualTime::VirtualTime(Utc::time_point utcStart)
    : m_start(Steady::time_point{} + std::chrono::hours(1))
    , m_now(m_start)
    , m_utcStart(utcStart)
{
}

void VirtualTime::sleep(std::chrono::microseconds duration)
{
    if (duration.count() < 0)
        duration = {};
    m_sleeps.push_back(duration);
    advance(duration);
}

void VirtualTime::advance(std::chrono::microseconds duration)
{
    const auto target = m_now + duration;
    while (!m_events.empty() && m_events.begin()->first <= target) {
        auto node = m_events.extract(m_events.begin());
        if (node.key() > m_now)
            m_now = node.key();
        node.mapped()();
    }
    m_now = target;
}

bool VirtualTime::advanceUntil(Steady::time_point deadline, const std::function<bool()>& done)
{
    while (!done()) {
        if (m_events.empty() || m_events.begin()->first > deadline) {
            if (deadline > m_now)
                m_now = deadline;
            return done();
        }
        auto node = m_events.extract(m_events.begin());
        if (node.key() > m_now)
            m_now = node.key();
        node.mapped()();
    }
    return true;
}

void VirtualTime::setUtc(Utc::time_point utc)
{
    m_utcStart = utc - (m_now - m_start);
}

void VirtualTime::at(Steady::time_point when, std::function<void()> event)
{
    m_events.emplace(when, std::move(event));
}
