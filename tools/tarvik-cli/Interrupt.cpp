#include "Interrupt.h"

#include "serial/WaitInterrupt.h"

#include <QEventLoop>
#include <QSocketNotifier>

#include <csignal>
#include <poll.h>
#include <time.h>

Interrupt& Interrupt::instance()
{
    static Interrupt interrupt;
    return interrupt;
}

Interrupt::Interrupt()
{
    // The process's wait interrupt: the port's waits, the library's (host::PelmoraLibrary
    // hands it on), the Monitor's and the password prompt watch the same pipe.
    const int fd = interruptWaitsOn({SIGINT, SIGTERM});
    if (fd >= 0) {
        m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, [this] { onWake(); });
    }
}

bool Interrupt::raised() const { return interruptingSignal() != 0; }

bool Interrupt::sleep(std::chrono::microseconds duration)
{
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + duration;
    while (!raised()) {
        const auto left = deadline - clock::now();
        if (left <= clock::duration::zero())
            return true;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        pollfd p{waitInterrupt(), POLLIN, 0};
        ::ppoll(&p, 1, &timeout, nullptr);
    }
    return false;
}

void Interrupt::onWake()
{
    // The pipe is never emptied (every wait of the program goes on ending at once), so the
    // notifier would fire again and again: once is what the loop needs.
    m_notifier->setEnabled(false);
    if (m_loop)
        m_loop->quit();
}
