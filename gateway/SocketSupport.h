#pragma once

// Small POSIX socket helpers the gateway's listeners share.

#include <chrono>
#include <string>

#include "gateway/Config.h"

namespace gateway {

// "127.0.0.1:1502", "[::1]:9105".
std::string endpointText(const Endpoint& e);
// The port a listening socket is bound to.
int boundPort(int fd);
void setSendTimeout(int fd, std::chrono::milliseconds timeout);
// TCP keepalive probes after a minute of silence, so that a client that vanished (power cut,
// cable pulled) gives up its place within about two minutes; a live idle client keeps it.
void setKeepAlive(int fd);
// A listening TCP socket (non-blocking, close-on-exec) at `e`; -1 with a message naming the
// address and what to do.
int listenOn(const Endpoint& e, const std::string& what, std::string& error);

// Wakes a thread that polls its sockets, to stop it.
class WakePipe {
public:
    WakePipe() = default;
    ~WakePipe() { close(); }
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;
    bool open(std::string& error);
    void raise();
    void close();
    int readFd() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
};

}  // namespace gateway
