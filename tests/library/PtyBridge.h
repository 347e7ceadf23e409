#pragma once

// Two pseudo-terminals joined back to back: what a program writes on one slave side comes
// out of the other. Peers that open a serial port by path (libmodbus, pymodbus) sit on one
// side, the code under test on the other.

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "PtyPair.h"

class PtyBridge {
public:
    PtyBridge() : m_relay([this] { relay(); }) {}
    ~PtyBridge()
    {
        m_stop = true;
        m_relay.join();
    }

    const std::string& peerPath() const { return m_peer.slavePath(); }
    const std::string& hostPath() const { return m_host.slavePath(); }

private:
    void relay()
    {
        pollfd fds[2] = {{m_peer.masterFd(), POLLIN, 0}, {m_host.masterFd(), POLLIN, 0}};
        std::uint8_t buffer[4096];
        while (!m_stop) {
            if (::poll(fds, 2, 20) <= 0)
                continue;
            for (int k = 0; k < 2; ++k) {
                if (!(fds[k].revents & POLLIN))
                    continue;
                const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
                for (ssize_t done = 0; n > 0 && done < n;) {
                    const ssize_t w = ::write(fds[1 - k].fd, buffer + done, static_cast<std::size_t>(n - done));
                    if (w > 0)
                        done += w;
                    else
                        ::usleep(200);
                }
            }
        }
    }

    PtyPair m_peer;
    PtyPair m_host;
    std::atomic<bool> m_stop{false};
    std::thread m_relay;
};
