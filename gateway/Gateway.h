#pragma once

// The gateway's lines at work: one LineRunner per line of the configuration, started,
// reloaded and stopped together. A reload keeps every line whose settings, modules and
// module files did not change polling without a break, and restarts or adds or removes the
// others (the store keeps the sequence numbers of the modules that stay).

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gateway/LineRunner.h"
#include "gateway/Plans.h"
#include "gateway/PollStore.h"

namespace gateway {

struct GatewayHooks {
    LineHooks line;
    // The last poll number a module had before this run (the publisher's queue), 0 for none.
    std::function<long(const std::string& line, const std::string& module)> lastSequence;
};

class Gateway {
public:
    Gateway(host::PelmoraLibrary& library, PollStore& store, GatewayHooks hooks, Backoff backoff = {});
    ~Gateway();   // stop()
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    struct Changes {
        std::vector<std::string> kept, restarted, added, removed;
    };
    // Starts the lines (the first time) or applies a new configuration.
    Changes apply(const LoadedConfig& config);
    void stop();
    std::size_t lineCount() const { return runners_.size(); }

private:
    host::PelmoraLibrary& library_;
    PollStore& store_;
    GatewayHooks hooks_;
    Backoff backoff_;
    std::vector<std::unique_ptr<LineRunner>> runners_;   // in the configuration's order
};

}  // namespace gateway
