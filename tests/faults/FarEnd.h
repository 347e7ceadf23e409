#pragma once

// The device's end of a pseudo-terminal for fault tests: it can answer slowly, answer with
// more than any buffer holds, or vanish (hangUp closes the master, as when a USB adapter is
// pulled or the device loses power) while the code under test still holds the line.

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class FarEnd {
public:
    using Bytes = std::vector<std::uint8_t>;

    FarEnd()
    {
        char name[128] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        m_path = name;
        termios raw{};
        ::tcgetattr(m_slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(m_slave, TCSANOW, &raw);
    }
    ~FarEnd() { hangUp(); }
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    const std::string& path() const { return m_path; }

    // Whatever the code wrote, once at least `count` bytes came or `limit` passed.
    Bytes read(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        Bytes out;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (out.size() < count && m_master >= 0 && std::chrono::steady_clock::now() < end) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN))
                continue;
            std::uint8_t buffer[4096];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0)
                out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }

    // Writes everything, waiting while the line is full.
    bool write(const Bytes& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size() && m_master >= 0) {
            const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done == bytes.size();
    }

    // One byte every `pause`.
    void trickle(const Bytes& bytes, std::chrono::milliseconds pause)
    {
        for (std::uint8_t b : bytes) {
            write({b});
            std::this_thread::sleep_for(pause);
        }
    }

    // The device is gone: both ends of the pair that this side holds are closed.
    void hangUp()
    {
        if (m_master >= 0)
            ::close(m_master);
        if (m_slave >= 0)
            ::close(m_slave);
        m_master = m_slave = -1;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};

// Runs `work` on a thread of its own and joins it at the end of the scope.
class Peer {
public:
    template <class F>
    explicit Peer(F work) : m_thread(std::move(work)) {}
    ~Peer() { m_thread.join(); }

private:
    std::thread m_thread;
};

// How long `call` took.
template <class F>
std::chrono::milliseconds timed(F call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}
