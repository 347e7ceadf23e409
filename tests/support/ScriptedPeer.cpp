#include "ScriptedPeer.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

ScriptedPeer::ScriptedPeer(PtyPair& pty, Script script, LineScript lineScript)
    : m_pty(pty)
    , m_script(std::move(script))
    , m_lineScript(std::move(lineScript))
{
    if (!m_pty.enableLineChangeEvents())
        throw std::runtime_error("pseudo-terminal refuses packet mode");
    if (::pipe2(m_stopPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    m_thread = std::thread([this] { run(); });
}

ScriptedPeer::~ScriptedPeer()
{
    const char stop = 1;
    [[maybe_unused]] auto n = ::write(m_stopPipe[1], &stop, 1);
    m_thread.join();
    ::close(m_stopPipe[0]);
    ::close(m_stopPipe[1]);
}

bool ScriptedPeer::raisePriority()
{
    sched_param param{};
    param.sched_priority = kPriority;
    return pthread_setschedparam(m_thread.native_handle(), SCHED_FIFO, &param) == 0;
}

void ScriptedPeer::setScript(Script script, LineScript lineScript)
{
    std::lock_guard lock(m_mutex);
    m_script = std::move(script);
    m_lineScript = std::move(lineScript);
}

bool ScriptedPeer::send(const std::vector<std::uint8_t>& bytes)
{
    return m_pty.send(bytes);
}

void ScriptedPeer::run()
{
    const int master = m_pty.masterFd();
    std::uint8_t buffer[4097];
    for (;;) {
        pollfd fds[2] = {{master, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0) {
            if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
                return;
            continue;
        }
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        const auto at = Clock::now();
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return; // the pair is gone (EIO): nothing more will come
        const DriverLine line = m_pty.line().value_or(DriverLine{});

        // The script runs and its reply goes out before the bytes are recorded, so a test
        // that waits for the record knows that the peer has also answered them.
        if (buffer[0] == TIOCPKT_DATA) {
            std::vector<Byte> chunk;
            for (ssize_t i = 1; i < n; ++i)
                chunk.push_back({buffer[i], at, line});
            if (chunk.empty())
                continue;
            Script script;
            {
                std::lock_guard lock(m_mutex);
                script = m_script;
            }
            if (script) {
                if (const auto reply = script(chunk); !reply.empty())
                    m_pty.send(reply);
            }
            {
                std::lock_guard lock(m_mutex);
                m_received.insert(m_received.end(), chunk.begin(), chunk.end());
            }
            m_changed.notify_all();
        } else if (buffer[0] & TIOCPKT_IOCTL) {
            const LineChange change{at, line};
            LineScript lineScript;
            {
                std::lock_guard lock(m_mutex);
                lineScript = m_lineScript;
            }
            if (lineScript) {
                if (const auto reply = lineScript(change); !reply.empty())
                    m_pty.send(reply);
            }
            {
                std::lock_guard lock(m_mutex);
                m_lineChanges.push_back(change);
            }
            m_changed.notify_all();
        }
    }
}

std::vector<ScriptedPeer::Byte> ScriptedPeer::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::vector<std::uint8_t> ScriptedPeer::receivedValues() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::uint8_t> values;
    for (const auto& b : m_received)
        values.push_back(b.value);
    return values;
}

std::vector<ScriptedPeer::LineChange> ScriptedPeer::lineChanges() const
{
    std::lock_guard lock(m_mutex);
    return m_lineChanges;
}

void ScriptedPeer::clear()
{
    std::lock_guard lock(m_mutex);
    m_received.clear();
    m_lineChanges.clear();
}

bool ScriptedPeer::waitForBytes(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_received.size() >= count; });
}

bool ScriptedPeer::waitForLineChanges(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_lineChanges.size() >= count; });
}
