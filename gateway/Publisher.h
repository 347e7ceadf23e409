#pragma once

// Hands each poll to the MQTT broker, through an on-disk queue so that nothing is lost while
// the broker is away or the gateway is stopped: a poll is written to the queue first and
// leaves it once the broker has acknowledged it (QoS 1).

#include <functional>
#include <memory>
#include <string>

#include "gateway/Config.h"
#include "gateway/PollStore.h"

namespace gateway {

class Publisher {
public:
    Publisher(MqttSettings mqtt, QueueSettings queue, PollStore& store);
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // Where the publisher's log lines go: a syslog priority (3 error, 4 warning, 6 info) and
    // one line of text. Default: standard error. Set before start().
    using LogSink = std::function<void(int priority, const std::string& text)>;
    void setLog(LogSink sink);

    // Opens the queue (creating it), reads the broker password, starts the client (which
    // connects and reconnects on its own, with the retained "online" and the last will
    // "offline" on <prefix>/status). False with a message naming what failed.
    bool start(std::string& error);
    // Publishes "offline", flushes what it can within a short bound, closes the queue.
    void stop();

    // The last poll number the queue has recorded for a module (0 for none, or before
    // start()): a restarted gateway numbers on from it.
    long lastSequence(const std::string& line, const std::string& module) const;

    // Queues a module's poll (the store's sequence and snapshot) and publishes it in order.
    void publishPoll(const ModulePoll& poll);
    // Publishes a line's statistics on <prefix>/<line>/status (retained, not queued).
    void publishLineStatus(const LineState& line);

private:
    struct State;
    std::unique_ptr<State> m;
};

}  // namespace gateway
