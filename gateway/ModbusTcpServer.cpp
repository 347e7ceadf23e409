// The Modbus TCP listener: libmodbus binds, accepts and builds the replies; one thread polls
// the listening socket and every connection. A request is framed by its header's length
// (not by its function code, as libmodbus's receive does), so an unknown function with data
// is answered with exception 1 instead of leaving its tail to be read as the next request,
// and a request that arrives in pieces never holds up the other connections. What to answer
// is decided by modbus_tcp::answer over the PollStore; nothing here reaches a line.

#include "gateway/Servers.h"

#include <modbus.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <thread>

#include "gateway/ModbusTcpAnswer.h"
#include "gateway/SocketSupport.h"

namespace gateway {

namespace {
// A request begun and not finished within this time closes its connection.
constexpr auto kPartialRequestLimit = std::chrono::seconds(10);
}  // namespace

struct ModbusTcpServer::State {
    const PollStore& store;
    ModbusTcpSettings settings;
    modbus_t* ctx = nullptr;
    int listenFd = -1;
    int port = 0;
    WakePipe wake;
    std::thread thread;

    struct Connection {
        int fd = -1;
        std::vector<std::uint8_t> received;
        std::chrono::steady_clock::time_point since{};   // when the pending bytes began
    };
    std::vector<Connection> connections;

    State(const PollStore& s, ModbusTcpSettings t) : store(s), settings(std::move(t)) {}
    void run();
    bool serve(Connection& c);   // false: close it
    bool reply(int fd, std::span<const std::uint8_t> request);
};

bool ModbusTcpServer::State::reply(int fd, std::span<const std::uint8_t> request) {
    const modbus_tcp::Answer a = modbus_tcp::answer(request, store, std::chrono::steady_clock::now());
    modbus_set_socket(ctx, fd);
    int rc = -1;
    switch (a.kind) {
    case modbus_tcp::Answer::Kind::Close:
        break;
    case modbus_tcp::Answer::Kind::Exception:
        rc = modbus_reply_exception(ctx, request.data(), a.exceptionCode);
        break;
    case modbus_tcp::Answer::Kind::Registers: {
        const int count = static_cast<int>(a.words.size());
        // A mapping of just the words read, at their addresses, for both read functions.
        modbus_mapping_t* map = modbus_mapping_new_start_address(0, 0, 0, 0, a.start, count, a.start, count);
        if (!map)
            break;
        std::copy(a.words.begin(), a.words.end(), map->tab_registers);
        std::copy(a.words.begin(), a.words.end(), map->tab_input_registers);
        rc = modbus_reply(ctx, request.data(), static_cast<int>(request.size()), map);
        modbus_mapping_free(map);
        break;
    }
    }
    modbus_set_socket(ctx, -1);
    return rc > 0;
}

bool ModbusTcpServer::State::serve(Connection& c) {
    std::uint8_t buffer[2 * modbus_tcp::kMaxAdu];
    const ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0)
        return false;
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (c.received.empty())
        c.since = std::chrono::steady_clock::now();
    c.received.insert(c.received.end(), buffer, buffer + n);
    for (;;) {
        const modbus_tcp::Frame f = modbus_tcp::frameOf(c.received);
        if (f.state == modbus_tcp::Frame::State::Close)
            return false;
        if (f.state == modbus_tcp::Frame::State::NeedMore)
            return true;
        if (!reply(c.fd, std::span(c.received).first(f.length)))
            return false;
        c.received.erase(c.received.begin(), c.received.begin() + static_cast<std::ptrdiff_t>(f.length));
        c.since = std::chrono::steady_clock::now();
    }
}

void ModbusTcpServer::State::run() {
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({wake.readFd(), POLLIN, 0});
        fds.push_back({listenFd, POLLIN, 0});
        for (const Connection& c : connections)
            fds.push_back({c.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
            break;
        const auto now = std::chrono::steady_clock::now();
        std::vector<bool> drop(connections.size(), false);
        for (std::size_t k = 0; k < connections.size(); ++k) {
            Connection& c = connections[k];
            const short ev = fds[k + 2].revents;
            if ((ev & (POLLIN | POLLHUP | POLLERR)) && !serve(c))
                drop[k] = true;
            else if (!c.received.empty() && now - c.since > kPartialRequestLimit)
                drop[k] = true;
        }
        for (std::size_t k = connections.size(); k-- > 0;)
            if (drop[k]) {
                ::close(connections[k].fd);
                connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(k));
            }
        if (fds[1].revents & POLLIN) {
            int s = listenFd;
            const int fd = modbus_tcp_pi_accept(ctx, &s);
            modbus_set_socket(ctx, -1);
            if (fd < 0 && s < 0) {
                listenFd = -1;   // libmodbus closed the listening socket on a failed accept
                break;
            }
            if (fd >= 0) {
                if (static_cast<int>(connections.size()) >= settings.maxConnections) {
                    ::close(fd);   // beyond the limit: refused by closing at once
                } else {
                    setSendTimeout(fd, std::chrono::seconds(2));
                    setKeepAlive(fd);
                    connections.push_back({fd, {}, {}});
                }
            }
        }
    }
}

ModbusTcpServer::ModbusTcpServer(const PollStore& store, ModbusTcpSettings settings)
    : m(std::make_unique<State>(store, std::move(settings))) {}

ModbusTcpServer::~ModbusTcpServer() {
    stop();
}

bool ModbusTcpServer::start(std::string& error) {
    stop();
    const std::string where = endpointText(m->settings.listen);
    const std::string service = std::to_string(m->settings.listen.port);
    m->ctx = modbus_new_tcp_pi(m->settings.listen.host.c_str(), service.c_str());
    if (!m->ctx) {
        error = "Modbus TCP: cannot use the address " + where + " (" + std::strerror(errno)
                + "); correct [modbus_tcp] listen";
        return false;
    }
    m->listenFd = modbus_tcp_pi_listen(m->ctx, 16);
    if (m->listenFd < 0) {
        error = "Modbus TCP: cannot listen on " + where + " (" + std::strerror(errno)
                + "); choose a free port or an address of this machine in [modbus_tcp] listen";
        modbus_free(m->ctx);
        m->ctx = nullptr;
        return false;
    }
    ::fcntl(m->listenFd, F_SETFL, ::fcntl(m->listenFd, F_GETFL) | O_NONBLOCK);
    m->port = boundPort(m->listenFd);
    if (!m->wake.open(error)) {
        stop();
        return false;
    }
    m->thread = std::thread([this] { m->run(); });
    return true;
}

void ModbusTcpServer::stop() {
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
    if (m->ctx) {
        modbus_set_socket(m->ctx, -1);
        modbus_free(m->ctx);
        m->ctx = nullptr;
    }
    m->wake.close();
}

int ModbusTcpServer::port() const {
    return m->port;
}

}  // namespace gateway
