#pragma once

class QEventLoop;
class QSocketNotifier;

// Ctrl+C (SIGINT) and SIGTERM for a program on a Qt event loop: the signal only marks the
// request (and wakes the loop through a pipe); the exchange in progress ends at its next
// step, the port is closed and the outcome printed by the caller.
class Interrupt {
public:
    // The process's one instance; installs the handlers on first use (a QCoreApplication
    // must exist).
    static Interrupt& instance();

    bool raised() const;
    // The loop to leave when the signal comes (nullptr: none).
    void setLoop(QEventLoop* loop) { m_loop = loop; }
    // For tests: forget an earlier signal.
    void clear();

private:
    Interrupt();
    void onWake();

    QSocketNotifier* m_notifier = nullptr;
    QEventLoop* m_loop = nullptr;
};
