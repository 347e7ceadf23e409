#pragma once

// The gateway's configuration with each module's poll plan, read from its configuration file
// as every other host reads one (files/, host/PlanFromConfiguration), and checked across the
// modules of a line: one protocol and one set of line settings per line, one address per
// module. This is the check the daemon runs at start and on a reload, and --check-config.

#include <optional>
#include <string>
#include <vector>

#include "gateway/Config.h"
#include "gateway/PollStore.h"

namespace gateway {

struct LinePlan {
    LineConfig config;
    std::vector<ModuleInfo> modules;      // in the configuration's order, each with its plan
    std::vector<std::string> fileBytes;   // each module's configuration file as read
    // The same line, modules and files: a reload keeps such a line polling.
    bool sameAs(const LinePlan& other) const;
};

struct LoadedConfig {
    GatewayConfig config;
    std::vector<LinePlan> lines;
};

// readConfig, then every module's plan and the checks across a line. Nothing when a fault
// was found (each in `problems`, with its place in the file).
std::optional<LoadedConfig> loadConfig(const std::string& path, std::vector<ConfigProblem>& problems);

}  // namespace gateway
