#pragma once

// One line's thread: its modules polled in turn through one host::Monitor on the line's port,
// each at its interval (or, at 0, as fast as the line allows); each poll into the PollStore
// and handed on; the line's state kept in the store. A port that cannot be opened or is lost
// (an adapter pulled out) is opened again by its name, with a growing pause between tries.
// Nothing a line meets stops another line.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "gateway/Plans.h"
#include "gateway/PollStore.h"
#include "host/Monitor.h"

namespace gateway {

struct LineHooks {
    // After a module's poll is in the store, with the store's copy (its sequence number).
    std::function<void(const ModulePoll&)> poll;
    // The line's state: when it starts or stops polling, and at most once a second beside.
    std::function<void(const LineState&)> lineState;
};

// The pauses between tries to open a port: from the first, doubled up to the last.
struct Backoff {
    std::chrono::milliseconds first{250};
    std::chrono::milliseconds last{10'000};
};

class LineRunner {
public:
    LineRunner(host::PelmoraLibrary& library, LinePlan plan, PollStore& store, LineHooks hooks, Backoff backoff = {});
    ~LineRunner();   // stop()
    LineRunner(const LineRunner&) = delete;
    LineRunner& operator=(const LineRunner&) = delete;

    void start();
    // Ends the poll or pause in progress at once and waits for the thread.
    void stop();
    const LinePlan& plan() const { return plan_; }

private:
    void run();
    void reportState(bool polling, const std::string& error, const host::LineStatistics& statistics, bool force);

    LinePlan plan_;
    PollStore& store_;
    LineHooks hooks_;
    Backoff backoff_;
    host::Monitor monitor_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    bool lastPolling_ = false;
    std::string lastError_;
    std::chrono::steady_clock::time_point lastReport_{};
};

}  // namespace gateway
