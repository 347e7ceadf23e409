#pragma once

// The gateway's listeners: Modbus TCP (each module's registers from its last poll) and HTTP
// (/metrics, /healthz). Each runs in a thread of its own, reads the PollStore only, and never
// reaches a line.

#include <memory>
#include <string>

#include "gateway/Config.h"
#include "gateway/PollStore.h"

namespace gateway {

class ModbusTcpServer {
public:
    ModbusTcpServer(const PollStore& store, ModbusTcpSettings settings);
    ~ModbusTcpServer();
    bool start(std::string& error);   // binds and listens; false with a message naming the address
    void stop();
    int port() const;                 // the bound port (for a configured port 0, the one chosen)

private:
    struct State;
    std::unique_ptr<State> m;
};

class HttpServer {
public:
    HttpServer(const PollStore& store, HttpSettings settings);
    ~HttpServer();
    bool start(std::string& error);
    void stop();
    int port() const;

private:
    struct State;
    std::unique_ptr<State> m;
};

}  // namespace gateway
