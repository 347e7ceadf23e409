/*
 * Keeps armed timers by id, each with a period, a due time on the virtual clock and an arming
 * number. nextDue picks the earliest due time, ties by that number; advance, fireNext and
 * runUntilIdle move the clock to it and call fire, which reschedules before the handler runs.
 */
#include "VirtualWindowTimers.h"

void VirtualWindowTimers::arm(int id, int periodMs)
{
    // A negative period counts as zero; arming an id again replaces its timer and its place in the
    // order.
    const std::int64_t period = periodMs > 0 ? periodMs : 0;
    m_timers[id] = Timer{period, m_now + period, m_arming++};
}

void VirtualWindowTimers::stop(int id) { m_timers.erase(id); }

int VirtualWindowTimers::periodOf(int id) const
{
    auto it = m_timers.find(id);
    return it == m_timers.end() ? -1 : static_cast<int>(it->second.period);
}

bool VirtualWindowTimers::nextDue(int& id, std::int64_t& due) const
{
    bool found = false;
    std::uint64_t order = 0;
    for (const auto& [tid, t] : m_timers) {
        if (!found || t.due < due || (t.due == due && t.order < order)) {
            found = true;
            id = tid;
            due = t.due;
            order = t.order;
        }
    }
    return found;
}

void VirtualWindowTimers::fire(int id)
{
    Timer& t = m_timers.at(id);
    // A zero period still moves on by one millisecond, so time always advances.
    t.due += t.period > 0 ? t.period : 1;
    // A fresh number puts a timer that has just fired behind others due at the same time.
    t.order = m_arming++;
    m_fired.push_back(id);
    if (m_handler) m_handler(id);
}

void VirtualWindowTimers::advance(std::int64_t ms)
{
    const std::int64_t end = m_now + ms;
    int id = 0;
    std::int64_t due = 0;
    while (nextDue(id, due) && due <= end) {
        m_now = due;
        fire(id);
    }
    m_now = end;
}

bool VirtualWindowTimers::fireNext()
{
    int id = 0;
    std::int64_t due = 0;
    if (!nextDue(id, due)) return false;
    m_now = due;
    fire(id);
    return true;
}

void VirtualWindowTimers::runUntilIdle(std::int64_t limitMs)
{
    const std::int64_t end = m_now + limitMs;
    int id = 0;
    std::int64_t due = 0;
    while (nextDue(id, due) && due <= end) {
        m_now = due;
        fire(id);
    }
}
