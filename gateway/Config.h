#pragma once

// The gateway's configuration as its TOML file gives it (see docs/pelmora-gateway.md).
// Parsing and checking live in Config.cpp; every part of the gateway reads these structures.

#include <chrono>
#include <string>
#include <vector>

namespace gateway {

struct Endpoint {
    std::string host = "127.0.0.1";   // loopback unless the file says otherwise
    int port = 0;
};

struct MqttSettings {
    bool enabled = false;             // a [mqtt] table is present
    std::string host = "127.0.0.1";
    int port = 1883;
    std::string prefix = "corvane";   // topics <prefix>/<line>/<module>/state, <prefix>/<line>/status, <prefix>/status
    std::string clientId = "pelmora-gateway";
    std::string username;             // empty: none
    std::string passwordFile;         // read at start; only its owner may read it
    bool tls = false;
    std::string caFile, certFile, keyFile;   // key file: only its owner may read it
    int keepaliveSeconds = 30;
    // Reconnecting: the first retry after this, each next one twice as late, up to the maximum.
    std::chrono::milliseconds reconnectMin{500};
    std::chrono::milliseconds reconnectMax{30000};
};

// The on-disk queue of polls not yet published (SQLite, WAL).
struct QueueSettings {
    std::string path;                 // default: <state_directory>/queue.sqlite
    long maxMessages = 1000000;       // beyond it the oldest fall off (counted, reported)
    std::chrono::seconds maxAge{7 * 24 * 3600};
};

struct ModbusTcpSettings {
    bool enabled = false;             // a [modbus_tcp] table is present
    Endpoint listen{"127.0.0.1", 1502};
    int maxConnections = 16;
};

struct HttpSettings {
    bool enabled = false;             // an [http] table is present
    Endpoint listen{"127.0.0.1", 9105};
    int maxConnections = 16;
};

struct ModuleConfig {
    std::string name;
    std::string configuration;        // the .dat file, relative to the configuration file's folder
    int unit = 0;                     // Modbus TCP unit identifier, 1..247
    int sourceLine = 0;               // where the file declares it, for messages
    std::chrono::milliseconds interval{-1};   // its own interval_ms; negative: the line's
};

struct LineConfig {
    std::string name;
    std::string port;                 // a device path or COMn
    std::chrono::milliseconds interval{1000};   // 0: as fast as the line allows
    std::chrono::milliseconds timeout{0};       // a reply's start; 0: the poller's own (line time + 200 ms)
    std::string rs485;                          // the kernel RS-485 mode; empty: the driver's as it is
    std::vector<ModuleConfig> modules;
    int sourceLine = 0;
};

struct GatewayConfig {
    std::string file;                 // the configuration file it was read from
    std::string stateDirectory = "/var/lib/pelmora-gateway";
    MqttSettings mqtt;
    QueueSettings queue;
    ModbusTcpSettings modbusTcp;
    HttpSettings http;
    std::vector<LineConfig> lines;
};

// A fault of the configuration, where the file has it (line and column from 1; 0: the file
// as a whole).
struct ConfigProblem {
    std::string file;
    int line = 0;
    int column = 0;
    std::string text;
    std::string message() const;      // "FILE:LINE:COLUMN: text"
};

// Reads the TOML file and checks what it says by itself: unknown keys, wrong types, values out
// of range, missing or repeated names and units. Paths of modules' configurations come back
// absolute (relative ones from the configuration file's folder). Every fault found goes to
// `problems`; the result is usable only when none was.
GatewayConfig readConfig(const std::string& path, std::vector<ConfigProblem>& problems);

}  // namespace gateway
