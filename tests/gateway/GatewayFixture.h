#pragma once

// What the gateway's tests share: a module's configuration written twice (a .dat for the
// gateway, a state file for module-sim at work), configuration files, and waiting for what
// the store shows.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <QTemporaryDir>

namespace gatewaytest {

enum class Protocol { Rtu, Ascii, Iec };

// 27 quantities from address 0 (IEC: 1), 19200 baud (`lineMode` 0xC7: even parity; ASCII
// 0x47), the given address.
struct ModuleFiles {
    std::string datPath, statePath;
    ModuleFiles(const QTemporaryDir& dir, const std::string& name, int address, Protocol protocol = Protocol::Rtu,
                std::uint8_t lineMode = 0xC7);
};

std::vector<std::string> moduleSimArgs(const ModuleFiles& m, std::vector<std::string> network = {});

std::string writeFile(const QTemporaryDir& dir, const std::string& name, const std::string& text);

// Calls `done` until it holds or `limit` passes; whether it held.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace gatewaytest
