/*
 * Implements the process-wide wait interrupt and the per-port InterruptPipe. The process
 * descriptor sits in an atomic, so any thread may set or read it. interruptWaitsOn makes one
 * process pipe: the signal handler writes to it, and its read end becomes that descriptor. Both
 * kinds of interrupt stay fired while a byte sits in the pipe, and readable() tests that with a
 * zero-timeout poll.
 */
#include "serial/WaitInterrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

std::atomic<int> g_interruptFd{-1};
int g_pipe[2] = {-1, -1};
// Holds the first signal only: later signals still write to the pipe but leave this unchanged.
volatile std::sig_atomic_t g_signal = 0;

void onSignal(int signal)
{
    // errno is restored so the interrupted code does not see the handler's write result.
    const int saved = errno;
    if (g_signal == 0)
        g_signal = signal;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // The pipe is non-blocking, so a full pipe makes this write fail instead of blocking the
    // handler.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

bool readable(int fd)
{
    // A negative descriptor counts as not fired, so -1 watches nothing.
    if (fd < 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

} // namespace

void setWaitInterrupt(int fd)
{
    g_interruptFd.store(fd);
}

int waitInterrupt()
{
    return g_interruptFd.load();
}

bool waitInterrupted()
{
    return readable(waitInterrupt());
}

int interruptWaitsOn(std::initializer_list<int> signalNumbers)
{
    // The pipe is made once; a later call reuses it but still installs handlers for its own
    // signals.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return -1;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Every wait watches the pipe, so a call the signal interrupts may as well go on: a
    // write to standard output is not cut short, a read of the port is not lost.
    action.sa_flags = SA_RESTART;
    for (int s : signalNumbers)
        ::sigaction(s, &action, nullptr);
    setWaitInterrupt(g_pipe[0]);
    return g_pipe[0];
}

int interruptingSignal()
{
    return g_signal;
}

InterruptPipe::InterruptPipe()
{
    if (::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0)
        m_fds[0] = m_fds[1] = -1;
}

InterruptPipe::~InterruptPipe()
{
    for (int fd : m_fds)
        if (fd >= 0)
            ::close(fd);
}

void InterruptPipe::raise()
{
    if (m_fds[1] < 0)
        return;
    const int saved = errno;
    const char byte = 1;
    // A full pipe is raised already.
    [[maybe_unused]] const ssize_t n = ::write(m_fds[1], &byte, 1);
    errno = saved;
}

bool InterruptPipe::raised() const
{
    return readable(m_fds[0]);
}

bool InterruptPipe::take()
{
    bool was = false;
    char sink[64];
    // Reads until the non-blocking pipe is empty (read fails with EAGAIN) or closed (0), retrying
    // after a signal.
    while (m_fds[0] >= 0) {
        const ssize_t n = ::read(m_fds[0], sink, sizeof sink);
        if (n > 0) {
            was = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    return was;
}
