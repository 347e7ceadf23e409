#pragma once

#include "seams/WindowTimers.h"

#include <QObject>
#include <QTimer>
#include <map>
#include <memory>

// Window timers on QTimer: one precise, repeating timer per id, ticking on the thread
// that owns this object.
class QtWindowTimers : public WindowTimers {
public:
    QtWindowTimers() = default;
    ~QtWindowTimers() override;

    void setHandler(Handler handler) override { m_handler = std::move(handler); }
    void arm(int id, int periodMs) override;
    void stop(int id) override;
    bool isArmed(int id) const override;

private:
    Handler m_handler;
    std::map<int, std::unique_ptr<QTimer>> m_timers;
};
