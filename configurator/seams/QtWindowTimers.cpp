#include "seams/QtWindowTimers.h"

QtWindowTimers::~QtWindowTimers() = default;

void QtWindowTimers::arm(int id, int periodMs)
{
    auto& timer = m_timers[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, [this, id] {
            if (m_handler) m_handler(id);
        });
    }
    timer->start(periodMs);
}

void QtWindowTimers::stop(int id)
{
    auto it = m_timers.find(id);
    if (it != m_timers.end()) it->second->stop();
}

bool QtWindowTimers::isArmed(int id) const
{
    auto it = m_timers.find(id);
    return it != m_timers.end() && it->second->isActive();
}
