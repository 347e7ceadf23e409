#pragma once

// Counts the exchanges of one port and keeps their response times (measured by the host
// around the library's send and receive) for the minimum, median and maximum.

#include <chrono>
#include <deque>

#include "host/Snapshot.h"

namespace host {

class StatisticsCounter {
public:
    // WrongReply: the slave and function asked, but a reply that does not fit the request.
    enum class Outcome { Answer, Timeout, ChecksumError, OtherError, WrongReply };

    // One request and how it ended; `elapsed` counts for answers and errors with an answer.
    void record(Outcome outcome, std::chrono::steady_clock::duration elapsed);
    // Late replies the library dropped before requests (the growth of its lateReplies()).
    void addLateReplies(long count) { m_statistics.lateReplies += count; }
    void reset();
    const LineStatistics& statistics() const { return m_statistics; }

    // Response times kept for the median (the latest ones).
    static constexpr std::size_t kKept = 1000;

private:
    LineStatistics m_statistics;
    std::deque<double> m_times;
};

}  // namespace host
