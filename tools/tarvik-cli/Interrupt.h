#pragma once

#include <chrono>

class QEventLoop;
class QSocketNotifier;

// Ctrl+C (SIGINT) and SIGTERM for a program on a Qt event loop, on the process's wait
// interrupt (serial/WaitInterrupt.h): the signal lands in its pipe, which ends every wait of
// the program at once (the ports', the library's, the Monitor's, the password prompt's) and
// wakes the loop; the exchange in progress ends at its next step, the port is closed and the
// outcome printed by the caller.
class Interrupt {
public:
    // The process's one instance; installs the handlers on first use (a QCoreApplication
    // must exist).
    static Interrupt& instance();

    bool raised() const;
    // The loop to leave when the signal comes (nullptr: none).
    void setLoop(QEventLoop* loop) { m_loop = loop; }
    // Sleeps for `duration`, or less when the signal comes (at once when it has come);
    // false when it was cut short.
    bool sleep(std::chrono::microseconds duration);

private:
    Interrupt();
    void onWake();

    QSocketNotifier* m_notifier = nullptr;
    QEventLoop* m_loop = nullptr;
};

#include "serial/TimeSource.h"

// The real clock, whose waits end as soon as Ctrl+C or SIGTERM comes: the service-mode
// entry's fixed waits too, so that the program ends within a moment whatever it waits for.
class InterruptibleTime : public TimeSource {
public:
    void sleep(std::chrono::microseconds duration) override
    {
        if (!Interrupt::instance().sleep(duration))
            cut = true;
    }
    std::chrono::steady_clock::time_point now() override { return realTime().now(); }
    std::chrono::system_clock::time_point utcNow() override { return realTime().utcNow(); }
    bool cut = false;  // a wait was cut short
};
