#pragma once

// The gateway's picture of its lines and modules: each module's last poll, each line's state.
// The line threads write it; the Modbus TCP server, the HTTP side (/metrics, /healthz) and the
// MQTT publisher read it. Every call takes one lock and copies, so a reader never sees a poll
// half written and never holds up a line.

#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/Snapshot.h"

namespace gateway {

// A module as the configuration declares it.
struct ModuleInfo {
    std::string line;                 // the [[line]]'s name
    std::string module;               // the [[line.module]]'s name
    int unit = 1;                     // Modbus TCP unit identifier, 1..247
    std::chrono::milliseconds interval{1000};
    host::PollPlan plan;              // from its configuration file
};

// How long a module's polls took since the gateway started: the counts of a Prometheus
// histogram (each bucket counts the polls that took at most its bound, as `le` does).
struct DurationHistogram {
    static constexpr std::array<double, 12> kBounds{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};
    std::array<long, kBounds.size()> buckets{};   // cumulative
    long count = 0;
    double sum = 0.0;
    void add(double seconds);
};

// A module's last poll.
struct ModulePoll {
    ModuleInfo info;
    long sequence = 0;                // the module's poll number, kept across restarts; 0: none yet
    std::optional<host::Snapshot> snapshot;   // the last poll (its readings keep the last values)
    std::chrono::steady_clock::time_point polledAt{};  // when that poll ended
    double durationSeconds = 0.0;     // how long that poll took
    DurationHistogram durations;      // every poll recorded since start
};

// A reading the servers may still hand on: read at least once, and no longer ago than three
// of its module's intervals. An older value (or none) is withheld: Modbus TCP answers
// exception 11 for it and /metrics leaves it out.
inline bool isFresh(const host::Reading& reading, std::chrono::milliseconds interval,
                    std::chrono::steady_clock::time_point now) {
    return reading.readAt != std::chrono::steady_clock::time_point{} && now - reading.readAt <= 3 * interval;
}

// A line as its thread reports it.
struct LineState {
    std::string name;
    std::string port;
    bool polling = false;             // the port is open and the last poll brought an answer
    std::string error;                // empty, or why the line does not poll
    host::LineStatistics statistics;
    std::chrono::steady_clock::time_point changedAt{};
};

// The on-disk queue and the broker link, as the publisher reports them.
struct QueueState {
    bool brokerConnected = false;
    long depth = 0;                   // polls queued, not yet acknowledged by the broker
    long published = 0;               // acknowledged since start
    long dropped = 0;                 // fell off the queue's bound since start (never silent)
    long duplicates = 0;              // sent again after a reconnect without an acknowledgement
};

class PollStore {
public:
    // Replaces a line's modules (at start and when a reload changes the line); a module that
    // keeps its line and name keeps its sequence and last poll.
    void declareLine(const std::string& line, const std::string& port,
                     const std::vector<ModuleInfo>& modules);
    void removeLine(const std::string& line);

    // A module's poll ended: stores it and gives it the next sequence number.
    // Returns that number (0 when the module is not declared).
    long recordPoll(const std::string& line, const std::string& module, const host::Snapshot& snapshot,
                    double durationSeconds, std::chrono::steady_clock::time_point at);
    // The sequence a module continues from (read back from the queue after a restart).
    void setSequence(const std::string& line, const std::string& module, long sequence);

    void setLineState(const std::string& line, bool polling, const std::string& error,
                      const host::LineStatistics& statistics);

    void setQueueState(const QueueState& state);
    QueueState queueState() const;

    std::optional<ModulePoll> byUnit(int unit) const;
    std::optional<ModulePoll> module(const std::string& line, const std::string& module) const;
    std::vector<ModulePoll> modules() const;   // by line, then in the configuration's order
    std::vector<LineState> lines() const;      // in the configuration's order

private:
    struct Line {
        LineState state;
        std::vector<ModulePoll> modules;
    };
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    QueueState queue_;
    Line* find(const std::string& line);
    const Line* find(const std::string& line) const;
};

}  // namespace gateway
