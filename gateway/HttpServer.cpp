// The HTTP listener: one thread polls the listening socket and every connection, non-blocking
// both ways, so a slow client never holds up another. What to answer is decided by
// http::handle over the PollStore.

#include "gateway/Servers.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "gateway/HttpExchange.h"
#include "gateway/SocketSupport.h"

namespace gateway {

namespace {
// A connection with a request begun, or an answer unsent, for longer than this is closed; an
// idle one after kIdleLimit.
constexpr auto kRequestLimit = std::chrono::seconds(10);
constexpr auto kIdleLimit = std::chrono::seconds(60);
}  // namespace

struct HttpServer::State {
    const PollStore& store;
    HttpSettings settings;
    int listenFd = -1;
    int port = 0;
    WakePipe wake;
    std::thread thread;

    struct Connection {
        int fd = -1;
        std::string received;
        std::string out;
        bool closeAfter = false;
        std::chrono::steady_clock::time_point since{};   // of the pending request or answer
        // This is the last time bytes moved either way; the idle limit counts from it.
        std::chrono::steady_clock::time_point active{};
    };
    std::vector<Connection> connections;

    State(const PollStore& s, HttpSettings t) : store(s), settings(std::move(t)) {}
    void run();
    bool readFrom(Connection& c);
    bool writeTo(Connection& c);
};

// Returns false when the connection should be dropped. That happens when the peer closed, a
// receive fails other than by would-block or interrupt, a request cannot parse, or unanswered
// bytes reach 2 × kMaxHead (16384 octets).
bool HttpServer::State::readFrom(Connection& c) {
    char buffer[4096];
    const ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0)
        return false;
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    const auto now = std::chrono::steady_clock::now();
    // since is set only when the buffer was empty, so a request trickling in is timed from its
    // first bytes.
    if (c.received.empty())
        c.since = now;
    c.active = now;
    c.received.append(buffer, static_cast<std::size_t>(n));
    // Requests are answered one at a time: the next is read once this answer is sent.
    while (c.out.empty() && !c.closeAfter) {
        const http::Exchange e = http::handle(c.received, store, std::chrono::steady_clock::now());
        if (e.kind == http::Exchange::Kind::Close)
            return false;
        if (e.kind == http::Exchange::Kind::NeedMore)
            return c.received.size() < 2 * http::kMaxHead;
        c.received.erase(0, e.consumed);
        c.out = e.reply;
        c.closeAfter = e.closeAfter;
        c.since = now;
        // Sending is tried at once. A partial send leaves the rest in out, which ends this loop
        // and makes run poll for POLLOUT.
        if (!writeTo(c))
            return false;
    }
    // While an answer is pending, pipelined bytes pile up unparsed; more than 2 × kMaxHead of them
    // drops the connection.
    return c.received.size() < 2 * http::kMaxHead;
}

// Sends until out is empty or the socket would block, returning true to keep the connection. After
// a full send, a close-after answer ends the connection. Otherwise a request already buffered is
// answered at once, recursing once per pipelined request.
bool HttpServer::State::writeTo(Connection& c) {
    while (!c.out.empty()) {
        const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        c.out.erase(0, static_cast<std::size_t>(n));
        c.active = std::chrono::steady_clock::now();
    }
    if (c.closeAfter)
        return false;
    // What came while the answer was going out waits for no more bytes.
    if (!c.received.empty()) {
        const http::Exchange e = http::handle(c.received, store, std::chrono::steady_clock::now());
        if (e.kind == http::Exchange::Kind::Close)
            return false;
        if (e.kind == http::Exchange::Kind::Reply) {
            c.received.erase(0, e.consumed);
            c.out = e.reply;
            c.closeAfter = e.closeAfter;
            c.since = std::chrono::steady_clock::now();
            return writeTo(c);
        }
    }
    return true;
}

// Each pass rebuilds the poll set: slot 0 is the wake pipe, slot 1 the listener, then one slot per
// connection, so revents at k + 2 belong to connections[k]. The one-second timeout lets the time
// limits be checked even when there is no traffic.
void HttpServer::State::run() {
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({wake.readFd(), POLLIN, 0});
        fds.push_back({listenFd, POLLIN, 0});
        for (const Connection& c : connections)
            fds.push_back({c.fd, static_cast<short>(c.out.empty() ? POLLIN : POLLOUT), 0});
        if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR)
            break;
        // Any event on the wake pipe, which stop raises, ends the thread.
        if (fds[0].revents)
            break;
        const auto now = std::chrono::steady_clock::now();
        std::vector<bool> drop(connections.size(), false);
        for (std::size_t k = 0; k < connections.size(); ++k) {
            Connection& c = connections[k];
            const short ev = fds[k + 2].revents;
            bool keep = true;
            if (ev & (POLLERR | POLLNVAL))
                keep = false;
            else if (ev & POLLOUT)
                keep = writeTo(c);
            else if (ev & (POLLIN | POLLHUP))
                keep = readFrom(c);
            const bool pending = !c.received.empty() || !c.out.empty();
            // Pending work is timed from since against the 10 s limit, and an idle connection from
            // active against the 60 s limit.
            if (pending ? now - c.since > kRequestLimit : now - c.active > kIdleLimit)
                keep = false;
            drop[k] = !keep;
        }
        // Erasing from the back keeps the lower indexes of drop valid.
        for (std::size_t k = connections.size(); k-- > 0;)
            if (drop[k]) {
                ::close(connections[k].fd);
                connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(k));
            }
        // Accepting comes after the drops, so freed slots count toward maxConnections. At most one
        // connection is accepted per pass.
        if (fds[1].revents & POLLIN) {
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                if (static_cast<int>(connections.size()) >= settings.maxConnections)
                    ::close(fd);   // beyond the limit: refused by closing at once
                else {
                    setKeepAlive(fd);
                    connections.push_back({fd, {}, {}, false, now, now});
                }
            }
        }
    }
}

HttpServer::HttpServer(const PollStore& store, HttpSettings settings)
    : m(std::make_unique<State>(store, std::move(settings))) {}

HttpServer::~HttpServer() {
    stop();
}

// A restart first closes whatever an earlier start left open. The bound port is read back from the
// socket.
bool HttpServer::start(std::string& error) {
    stop();
    m->listenFd = listenOn(m->settings.listen, "HTTP ([http] listen)", error);
    if (m->listenFd < 0)
        return false;
    m->port = boundPort(m->listenFd);
    if (!m->wake.open(error)) {
        stop();
        return false;
    }
    // The thread starts only after both the listening socket and the wake pipe are open.
    m->thread = std::thread([this] { m->run(); });
    return true;
}

// The thread is joined before its sockets are closed. This also works when the server was never
// started, since the thread is then not joinable and listenFd is -1.
void HttpServer::stop() {
    if (m->thread.joinable()) {
        m->wake.raise();
        m->thread.join();
    }
    for (const State::Connection& c : m->connections)
        ::close(c.fd);
    m->connections.clear();
    if (m->listenFd >= 0)
        ::close(m->listenFd);
    m->listenFd = -1;
    m->wake.close();
}

int HttpServer::port() const {
    return m->port;
}

}  // namespace gateway
