#pragma once

#include "serial/ForwardingPort.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace host {
class Monitor;
}

namespace cli {

// --trace: every frame tarvik-cli exchanges, one line each on standard error, decoded by the
// host's decoders (host/FrameDecoder): "trace 12:04:05.123 -> RTU slave 1, function 100, ...".

// One service frame (RTU, or ASCII when it starts with ':'), decoded, with the password
// bytes of a write (function 101: the first five data bytes) or a password change (111: the
// ten after the first) shown as "**". `sent` true for tarvik-cli to the module.
std::string describeServiceFrame(std::span<const std::uint8_t> frame, bool sent);

// One line of the trace on `to`: its time, the direction and the text.
void printTraceLine(std::FILE* to, std::chrono::system_clock::time_point at, bool sent, const std::string& text);

// The polls of `monitor` traced on `to`: each frame as the host decodes it for its protocol.
void traceMonitor(host::Monitor& monitor, std::FILE* to);

// The service exchange's port, traced: a request as it is written, the answer as one frame
// once the next thing happens on the port (a request, a new mode, the close), the zeros of a
// service-mode entry as one line.
class TracingPort : public ForwardingPort {
public:
    TracingPort(Port& inner, std::FILE* to) : ForwardingPort(inner), m_to(to) {}
    ~TracingPort() override { flush(); }

    bool setMode(const std::string& mode) override;
    bool write(const std::uint8_t* data, std::size_t count) override;
    std::size_t readQueued(std::uint8_t* buffer, std::size_t capacity) override;
    void close() override;

    // Prints what is pending (the zeros of an entry, the bytes received).
    void flush();

private:
    std::FILE* m_to;
    std::string m_mode;
    int m_zeros = 0;
    bool m_afterEntry = false;  // no request since the last entry: what comes is its answer
    std::vector<std::uint8_t> m_received;
};

}  // namespace cli
