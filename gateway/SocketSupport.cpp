/*
 * Gives the gateway's listeners a few small POSIX helpers. These format an endpoint, read the port
 * a socket is bound to and set its send timeout and keepalive. They also open a listening socket
 * on the first resolved address that takes it. WakePipe is a non-blocking pipe whose read end sits
 * in a poll set, and writing a byte to it wakes that poll.
 */
#include "gateway/SocketSupport.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gateway {

std::string endpointText(const Endpoint& e) {
    // Any colon marks an IPv6 literal, so "::1" with port 9105 becomes "[::1]:9105".
    const bool v6 = e.host.find(':') != std::string::npos;
    return (v6 ? "[" + e.host + "]" : e.host) + ":" + std::to_string(e.port);
}

int boundPort(int fd) {
    // Returns 0 when getsockname fails or the family is neither IPv4 nor IPv6. This is what
    // reveals the port chosen for a configured port 0.
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        return 0;
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
    return 0;
}

void setSendTimeout(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    // 2500 ms becomes 2 s and 500000 µs.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void setKeepAlive(int fd) {
    // Probes start after 60 s of silence and go every 10 s, and three unanswered probes drop the
    // connection. The setsockopt results are not checked.
    const int on = 1, idle = 60, interval = 10, count = 3;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

int listenOn(const Endpoint& e, const std::string& what, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With an empty host, AI_PASSIVE yields the wildcard addresses. AI_NUMERICSERV skips any
    // service lookup for the port.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(e.port);
    const int rc = getaddrinfo(e.host.empty() ? nullptr : e.host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        error = what + ": cannot resolve the address " + endpointText(e) + " (" + gai_strerror(rc)
                + "); correct its listen setting";
        return -1;
    }
    int saved = 0;
    // Each resolved address is tried in order, and the first that binds and listens is returned.
    // The error names the errno of the last failure.
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            saved = errno;
            continue;
        }
        const int on = 1;
        // Lets a restarted gateway bind again while old connections linger in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 16) == 0) {
            freeaddrinfo(found);
            return fd;
        }
        saved = errno;
        ::close(fd);
    }
    freeaddrinfo(found);
    error = what + ": cannot listen on " + endpointText(e) + " (" + std::strerror(saved)
            + "); choose a free port or an address of this machine in its listen setting";
    return -1;
}

bool WakePipe::open(std::string& error) {
    // Reopening closes any earlier pair first. On failure both ends stay -1.
    close();
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot create the listener's wake-up pipe: ") + std::strerror(errno);
        fds_[0] = fds_[1] = -1;
        return false;
    }
    return true;
}

void WakePipe::raise() {
    if (fds_[1] >= 0) {
        const char c = 1;
        // When the pipe is full the write fails, but the read end is already readable, so the wake
        // still happens.
        [[maybe_unused]] const ssize_t n = ::write(fds_[1], &c, 1);
    }
}

void WakePipe::close() {
    // Safe to call twice, since closed ends are set to -1.
    for (int& fd : fds_)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

}  // namespace gateway
