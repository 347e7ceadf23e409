#pragma once

// The on-disk queue of polls on their way to the broker: SQLite in WAL mode, every change
// committed (synchronous=FULL) before the call returns. Rows keep the order they came in
// (ids only grow, also across restarts); each module's last poll number is kept beside them,
// so that a restarted gateway numbers on. The queue has a bound, in messages and in age:
// what falls off is the oldest, and it is counted. One process holds the file at a time
// (exclusive locking).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gateway/Config.h"

struct sqlite3;

namespace gateway {

class PollQueue {
public:
    struct Entry {
        std::int64_t id = 0;
        std::string topic;
        std::string payload;
        bool sentBefore = false;      // handed to a broker by an earlier run, not acknowledged
    };

    PollQueue() = default;
    ~PollQueue();
    PollQueue(const PollQueue&) = delete;
    PollQueue& operator=(const PollQueue&) = delete;

    // Opens (creating) the queue and applies the bound to what it holds. False with a
    // message naming the file and what to do.
    bool open(const QueueSettings& settings, std::string& error);
    void close();
    bool isOpen() const;

    // Adds a poll and records the module's number, in one transaction, then applies the
    // bound. `dropped` is how many of the oldest fell off. False with the reason.
    bool push(const std::string& line, const std::string& module, long sequence, const std::string& topic,
              const std::string& payload, long& dropped, std::string& error);
    // Applies the bound now (the age part matters for a queue nobody adds to); how many fell off.
    long prune();
    // Up to `limit` entries after the id `after`, in order.
    std::vector<Entry> after(std::int64_t after, int limit);
    // The broker acknowledged the entries (one transaction).
    void remove(const std::vector<std::int64_t>& ids);
    // Entries handed to the broker and not acknowledged when the gateway stopped: a later
    // run that sends them again counts them as possible duplicates.
    void markSent(const std::vector<std::int64_t>& ids);

    long depth() const;
    long lastSequence(const std::string& line, const std::string& module) const;

private:
    bool exec(const char* sql, std::string& error);
    long pruneLocked();
    mutable std::mutex mutex_;
    sqlite3* db_ = nullptr;
    QueueSettings settings_;
    long depth_ = 0;
};

}  // namespace gateway
